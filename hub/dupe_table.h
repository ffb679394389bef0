// The duplicate-message table of one account (..\<packetBaseName>.CRC): a
// ring of the CRC-32 keys of the last 5000 message texts that passed between
// the hub and the account, in either direction. The door refuses a reply whose
// text is in it and the builder leaves such a message out, so a text never
// travels back to where it came from.
//
// Per account: loadDupeTable, sortDupeSnapshot, any number of checkAndRecord,
// saveDupeTable. Look-ups use the sorted snapshot taken after the load, so two
// equal texts within one import or build are both taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostdata/byte_order.h"

namespace hub {

struct DupeTable {
  static constexpr std::size_t SLOTS = 5000;
  static constexpr std::size_t SIZE = 4 + SLOTS * 4;
  std::array<std::uint8_t, SIZE> bytes{};

  // The slot (0 to 4999) the next key goes to.
  std::uint32_t nextSlot() const { return hostdata::getU32(&bytes[0]); }
  void setNextSlot(std::uint32_t v) { hostdata::putU32(&bytes[0], v); }
  // Slot i; 0 marks a slot never written.
  std::uint32_t value(std::size_t i) const { return hostdata::getU32(&bytes[4 + 4 * i]); }
  void setValue(std::size_t i, std::uint32_t v) { hostdata::putU32(&bytes[4 + 4 * i], v); }
  // Stores a key in the next slot and moves the slot on, round the ring.
  void record(std::uint32_t key);
};

// Reads the table from `fileName` ("..\\<packetBaseName>.CRC"). A missing file
// starts an empty table, stored at once. A file shorter than the table reads
// as zero for what is missing, and a next slot outside the ring as 0. Returns
// false when an existing file cannot be read or a new one cannot be stored:
// the caller reports "Disk write error: DUPES.CRC!\n\n" and ends the program.
bool loadDupeTable(const std::string& fileName);
// Stores the table under the name it was loaded from. The file is read again
// while this process holds it deny-write, and the keys recorded since the load
// are added to what it holds then, so a door and a builder that work on one
// account at once keep each other's keys. The whole table is written under a
// temporary name and renamed into place. False when that fails (the caller
// reports it as above).
bool saveDupeTable();
// Copies the table into the snapshot and sorts its keys (unsigned, ascending).
void sortDupeSnapshot();
// A slot of the snapshot holding `value`, or -1.
int findInSnapshot(std::uint32_t value);
// `text` is a message in the stored line form (lines each ended by a NUL).
// Hashes it up to its first line that begins with "---" and returns true when
// the snapshot holds the key; otherwise records the key and returns false.
bool checkAndRecord(const std::uint8_t* text, std::size_t length);

// The table as it stands in memory.
const DupeTable& dupeTable();

}  // namespace hub
