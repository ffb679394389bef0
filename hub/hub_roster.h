// VARNOK.DAT, the hub roster: the host's main directory, the packet
// identifier and up to 200 account names for which the builder makes packets.
// The file is exactly its 6290 bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/byte_order.h"

namespace hub {

struct HubRoster {
  static constexpr std::size_t SIZE = 6290;
  static constexpr std::size_t DIRECTORY_WIDTH = 81;
  static constexpr std::size_t PACKET_ID_WIDTH = 9;
  static constexpr std::size_t ACCOUNT_COUNT = 200;
  static constexpr std::size_t ACCOUNT_WIDTH = 31;
  static constexpr std::size_t ACCOUNTS_OFFSET = 90;
  std::array<std::uint8_t, SIZE> bytes{};

  std::string mainDirectory() const { return hostdata::getText(&bytes[0], DIRECTORY_WIDTH); }
  void setMainDirectory(std::string_view v) { hostdata::putText(&bytes[0], DIRECTORY_WIDTH, v); }
  std::string packetId() const { return hostdata::getText(&bytes[81], PACKET_ID_WIDTH); }
  void setPacketId(std::string_view v) { hostdata::putText(&bytes[81], PACKET_ID_WIDTH, v); }

  // Slot i (0 to 199); an empty name is an empty slot.
  std::string accountName(std::size_t i) const {
    return hostdata::getText(&bytes[ACCOUNTS_OFFSET + i * ACCOUNT_WIDTH], ACCOUNT_WIDTH);
  }
  // Clears the slot first, so no byte of a longer old name is left behind.
  void setAccountName(std::size_t i, std::string_view v) {
    std::uint8_t* slot = &bytes[ACCOUNTS_OFFSET + i * ACCOUNT_WIDTH];
    std::fill(slot, slot + ACCOUNT_WIDTH, 0);
    hostdata::putText(slot, ACCOUNT_WIDTH, v);
  }
};

// Reads VARNOK.DAT from the current directory, creating an empty roster (6290
// zero bytes) when there is none. A roster that cannot be opened, read whole or
// created ends the program with its message (exit code 1).
void readHubRoster();
HubRoster& hubRoster();

}  // namespace hub
