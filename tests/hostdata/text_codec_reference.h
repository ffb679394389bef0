// Slow, literal model of the text codec: one bit at a time, one byte at a time
// in the match search, every window position reduced modulo the window size.
// The tests hold the fast codec to it byte for byte, and the benchmark runs it
// beside the fast codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostdata {

struct ReferenceOptions {
  // Node 0 is an ordinary entry of the node table: contracting into a child
  // link of 0 or copying a child link of 0 writes its parent field, and the
  // string at position 0 is deleted whenever that field is set. Turning this
  // off skips those writes and that deletion. The streams stay valid, but some
  // texts then compress differently; the tests use it to show that their texts
  // reach that path.
  bool nodeZeroIsOrdinary = true;
};

std::vector<std::uint8_t> referenceCompress(const std::uint8_t* source, std::size_t sourceLength,
                                            ReferenceOptions options = {});

// Same stopping rules as expandText: the end token, a full destination
// (`capacity` bytes), or a source that runs out in the middle of a token.
std::vector<std::uint8_t> referenceExpand(const std::uint8_t* source, std::size_t sourceLength,
                                          std::size_t capacity);

}  // namespace hostdata
