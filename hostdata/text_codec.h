// LZSS codec of the host's stored message texts.
//
// The stream format is fixed to the bit, because the host board, the door and
// the packet builder all read and write the same text records: literals are a
// 1 bit and 8 data bits, matches a 0 bit, a 10-bit window position (1 to 1023)
// and a 4-bit length (2 to 17 bytes), and the stream ends with a 0 bit and ten
// 0 bits. The compressor's match search (a binary tree of the 17-byte strings
// in a 1024-byte window, ties going to the node visited later) is part of the
// format too: the same text must always give the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hostdata {

inline constexpr std::size_t WINDOW = 1024;
inline constexpr int BREAK_EVEN = 1;
inline constexpr std::size_t LOOK_AHEAD = 17;
inline constexpr std::size_t TREE_ROOT = WINDOW;
inline constexpr std::size_t END_OF_STREAM = 0;

// Scratch memory for one codec call: the window and the match tree. The caller
// owns it (allocate it once, e.g. with std::make_unique, and reuse it); every
// call starts by resetting the parts it uses, so no result depends on an
// earlier call.
struct CodecWorkArea {
  static constexpr std::size_t TOP_SLOTS = 4096;

  // One node per window position, plus TREE_ROOT. A link of 0 means "no node",
  // yet node 0's parent field is still written and read like any other (see
  // text_codec.cpp).
  struct Node {
    std::uint16_t parent;
    std::uint16_t child[2];  // [0] smaller strings, [1] larger or equal ones
    std::uint16_t unused;
  };

  // Positions 0 to LOOK_AHEAD - 1 are mirrored after the end, so the string
  // at any position can be read as LOOK_AHEAD contiguous bytes.
  std::array<std::uint8_t, WINDOW + LOOK_AHEAD> window;
  std::array<Node, WINDOW + 1> nodes;
  // The first 8 bytes of each node's string as a big-endian number.
  std::array<std::uint64_t, WINDOW + 1> keys;
  // The nodes of the tree in string order, as a circular list through node 0.
  std::array<std::uint16_t, WINDOW + 1> previous;
  std::array<std::uint16_t, WINDOW + 1> next;
  // For a prefix of 1 or 2 bytes, the highest node of the tree whose string
  // starts with it, or 0 when not known: 256 entries indexed by the byte, then
  // TOP_SLOTS indexed by a hash of 2 bytes.
  std::array<std::uint16_t, 256 + TOP_SLOTS> tops;
};

// Largest stream compressText can produce for a text of `textLength` bytes:
// every byte a 9-bit literal, plus the 11-bit end token, rounded up to bytes.
std::size_t compressedBound(std::size_t textLength);

// Compresses `sourceLength` bytes into `dest`. Returns the length of the whole
// stream. At most `destCapacity` bytes are written; a result greater than
// `destCapacity` means the stream did not fit (what was written is a prefix).
std::size_t compressText(CodecWorkArea& work, const std::uint8_t* source, std::size_t sourceLength,
                         std::uint8_t* dest, std::size_t destCapacity);

// Expands a stream into `dest`, writing at most `destCapacity` bytes, and
// returns the number of bytes written. It stops at the end token, when the
// destination is full, or when the source runs out (a truncated stream gives
// the bytes decoded so far; it never reads past `sourceLength`). Bytes of
// `dest` past the returned length, within the capacity, may be overwritten.
std::size_t expandText(CodecWorkArea& work, const std::uint8_t* source, std::size_t sourceLength,
                       std::uint8_t* dest, std::size_t destCapacity);

}  // namespace hostdata
