/*
 * A reference compressor and expander for a bit-level sliding-window format. referenceCompress
 * finds matches in a 1024-byte window through a binary search tree holding the string that starts
 * at each window position. referenceExpand decodes the same stream. Each token is a flag bit
 * followed by either an 8-bit literal (flag 1) or a 10-bit window position and a 4-bit length less
 * 2 (flag 0); a position of 0 ends the stream. Both sides start at window position 1 over a zeroed
 * window, so their windows stay in step, and bits are packed most significant first.
 */
#include "tests/hostdata/text_codec_reference.h"

namespace hostdata {
namespace {

constexpr int REF_WINDOW = 1024;
// Longest match: 4 length bits hold 0 to 15, stored as the length less 2, so matches run from 2 to
// 17 bytes.
constexpr int REF_LOOK_AHEAD = 17;
// The root sits in the extra slot after the 1024 window nodes, and its larger link holds the whole
// tree.
constexpr int REF_TREE_ROOT = 1024;
// Node 0 doubles as the empty-link marker and position 0 as the end-of-stream marker, which is why
// window position 0 is never added to the tree.
constexpr int REF_UNUSED = 0;
constexpr int REF_END_OF_STREAM = 0;

int modWindow(int position) {
  return position % REF_WINDOW;
}

// Gathers bits most significant first into rack_ and pushes each byte once all 8 bits are set.
class BitSink {
 public:
  void putBit(int bit) {
    if (bit != 0) {
      rack_ |= mask_;
    }
    mask_ >>= 1;
    if (mask_ == 0) {
      bytes_.push_back(static_cast<std::uint8_t>(rack_));
      rack_ = 0;
      mask_ = 0x80;
    }
  }

  void putBits(unsigned value, int count) {
    for (unsigned mask = 1u << (count - 1); mask != 0; mask >>= 1) {
      putBit((value & mask) != 0 ? 1 : 0);
    }
  }

  std::vector<std::uint8_t> finish() {
    // A partly filled last byte is pushed with its low bits zero.
    if (mask_ != 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(rack_));
    }
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  unsigned rack_ = 0;
  unsigned mask_ = 0x80;
};

class BitSource {
 public:
  BitSource(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

  // False once the data is exhausted.
  bool getBit(int& bit) {
    // A new byte is loaded only when one is started, so a bit is refused only at a byte boundary
    // with no bytes left.
    if (mask_ == 0x80) {
      if (next_ == length_) {
        return false;
      }
      rack_ = data_[next_++];
    }
    bit = (rack_ & mask_) != 0 ? 1 : 0;
    mask_ >>= 1;
    if (mask_ == 0) {
      mask_ = 0x80;
    }
    return true;
  }

  // Builds value most significant bit first; when bits run out it returns false with only the bits
  // read so far in value.
  bool getBits(int count, unsigned& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      int bit = 0;
      if (!getBit(bit)) {
        return false;
      }
      value = (value << 1) | static_cast<unsigned>(bit);
    }
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t length_;
  std::size_t next_ = 0;
  unsigned rack_ = 0;
  unsigned mask_ = 0x80;
};

// Links of one window position's node; a parent of REF_UNUSED marks a node that is not in the
// tree.
struct RefNode {
  int parent = REF_UNUSED;
  int smaller = REF_UNUSED;
  int larger = REF_UNUSED;
};

class ReferenceCompressor {
 public:
  ReferenceCompressor(const std::uint8_t* source, std::size_t length, ReferenceOptions options)
      : source_(source), length_(length), options_(options) {}

  // Preloads up to 17 bytes at positions 1 to 17 and makes node 1 the only tree node; matchLength
  // starts at 0, so the first token is always a literal.
  std::vector<std::uint8_t> run() {
    int current = 1;
    int lookAhead = 0;
    for (; lookAhead < REF_LOOK_AHEAD; ++lookAhead) {
      int c = 0;
      if (!nextByte(c)) {
        break;
      }
      window_[current + lookAhead] = static_cast<std::uint8_t>(c);
    }
    tree_[REF_TREE_ROOT].larger = current;
    tree_[current].parent = REF_TREE_ROOT;
    tree_[current].smaller = REF_UNUSED;
    tree_[current].larger = REF_UNUSED;

    int matchLength = 0;
    int matchPosition = 0;
    while (lookAhead > 0) {
      // Near the end of input a match can reach past the bytes left, so it is cut to the
      // look-ahead.
      if (matchLength > lookAhead) {
        matchLength = lookAhead;
      }
      int replaceCount = 0;
      // Matches of 0 or 1 byte go out as a 9-bit literal, and only 2 or more use the 15-bit form.
      // For example, a 5-byte match at 300 is bit 0, then 300 in 10 bits, then 3 in 4 bits.
      if (matchLength <= 1) {
        out_.putBit(1);
        out_.putBits(window_[current], 8);
        replaceCount = 1;
      } else {
        out_.putBit(0);
        out_.putBits(static_cast<unsigned>(matchPosition), 10);
        out_.putBits(static_cast<unsigned>(matchLength - 2), 4);
        replaceCount = matchLength;
      }
      // For each byte consumed, the string at current + 17 leaves the tree before its slot takes
      // the next input byte; once input ends, lookAhead shrinks instead. The match from the last
      // position added is the one the next token uses.
      for (int i = 0; i < replaceCount; ++i) {
        deleteString(modWindow(current + REF_LOOK_AHEAD));
        int c = 0;
        if (!nextByte(c)) {
          --lookAhead;
        } else {
          window_[modWindow(current + REF_LOOK_AHEAD)] = static_cast<std::uint8_t>(c);
        }
        current = modWindow(current + 1);
        if (lookAhead != 0) {
          matchLength = addString(current, matchPosition);
        }
      }
    }
    out_.putBit(0);
    out_.putBits(REF_END_OF_STREAM, 10);
    return out_.finish();
  }

 private:
  bool nextByte(int& c) {
    if (next_ == length_) {
      return false;
    }
    c = source_[next_++];
    return true;
  }

  void setParent(int node, int parent) {
    // By default node 0 means no child, so its parent is not written; with nodeZeroIsOrdinary the
    // write goes to tree_[0] like any other node.
    if (node == REF_UNUSED && !options_.nodeZeroIsOrdinary) {
      return;
    }
    tree_[node].parent = parent;
  }

  // Splices out a node with at most one child by hanging that child from the node's parent.
  void contractNode(int oldNode, int newNode) {
    setParent(newNode, tree_[oldNode].parent);
    if (tree_[tree_[oldNode].parent].larger == oldNode) {
      tree_[tree_[oldNode].parent].larger = newNode;
    } else {
      tree_[tree_[oldNode].parent].smaller = newNode;
    }
    tree_[oldNode].parent = REF_UNUSED;
  }

  // Puts newNode in oldNode's place, taking over its parent link, both children and their parent
  // links.
  void replaceNode(int oldNode, int newNode) {
    int parent = tree_[oldNode].parent;
    if (tree_[parent].smaller == oldNode) {
      tree_[parent].smaller = newNode;
    } else {
      tree_[parent].larger = newNode;
    }
    tree_[newNode] = tree_[oldNode];
    setParent(tree_[newNode].smaller, newNode);
    setParent(tree_[newNode].larger, newNode);
    tree_[oldNode].parent = REF_UNUSED;
  }

  // Returns the rightmost node of the smaller subtree, the largest string below node; it is called
  // only for nodes with two children.
  int findNextNode(int node) {
    int next = tree_[node].smaller;
    while (tree_[next].larger != REF_UNUSED) {
      next = tree_[next].larger;
    }
    return next;
  }

  // Nodes not in the tree are skipped. A node with two children is replaced by that largest
  // smaller node, which is first unlinked from its own spot, so the order holds.
  void deleteString(int p) {
    if (p == REF_UNUSED && !options_.nodeZeroIsOrdinary) {
      return;
    }
    if (tree_[p].parent == REF_UNUSED) {
      return;
    }
    if (tree_[p].larger == REF_UNUSED) {
      contractNode(p, tree_[p].smaller);
    } else if (tree_[p].smaller == REF_UNUSED) {
      contractNode(p, tree_[p].larger);
    } else {
      int replacement = findNextNode(p);
      deleteString(replacement);
      replaceNode(p, replacement);
    }
  }

  // Walks down from the root comparing up to 17 bytes, where i is the shared prefix length. The
  // longest prefix sets matchPosition, and on equal lengths the node met later wins.
  int addString(int newNode, int& matchPosition) {
    if (newNode == REF_END_OF_STREAM) {
      return 0;
    }
    int testNode = tree_[REF_TREE_ROOT].larger;
    int matchLength = 0;
    for (;;) {
      int i = 0;
      int delta = 0;
      for (; i < REF_LOOK_AHEAD; ++i) {
        delta = window_[modWindow(newNode + i)] - window_[modWindow(testNode + i)];
        if (delta != 0) {
          break;
        }
      }
      if (i >= matchLength) {
        matchLength = i;
        matchPosition = testNode;
        // A full 17-byte match means the old node holds the same string, so the newer position
        // takes its place in the tree.
        if (matchLength >= REF_LOOK_AHEAD) {
          replaceNode(testNode, newNode);
          return matchLength;
        }
      }
      // Equal or greater bytes go to the larger side; the new node is linked in at the first empty
      // link.
      int* child = delta >= 0 ? &tree_[testNode].larger : &tree_[testNode].smaller;
      if (*child == REF_UNUSED) {
        *child = newNode;
        tree_[newNode].parent = testNode;
        tree_[newNode].larger = REF_UNUSED;
        tree_[newNode].smaller = REF_UNUSED;
        return matchLength;
      }
      testNode = *child;
    }
  }

  const std::uint8_t* source_;
  std::size_t length_;
  std::size_t next_ = 0;
  ReferenceOptions options_;
  std::uint8_t window_[REF_WINDOW] = {};
  RefNode tree_[REF_WINDOW + 1];
  BitSink out_;
};

}  // namespace

std::vector<std::uint8_t> referenceCompress(const std::uint8_t* source, std::size_t sourceLength,
                                            ReferenceOptions options) {
  return ReferenceCompressor(source, sourceLength, options).run();
}

// Output stops at capacity, even in the middle of a match, and also when the bits run out or the
// end marker is read.
std::vector<std::uint8_t> referenceExpand(const std::uint8_t* source, std::size_t sourceLength,
                                          std::size_t capacity) {
  std::vector<std::uint8_t> out;
  std::uint8_t window[REF_WINDOW] = {};
  BitSource in(source, sourceLength);
  int current = 1;
  for (;;) {
    int flag = 0;
    if (!in.getBit(flag)) {
      return out;
    }
    if (flag == 1) {
      unsigned c = 0;
      if (!in.getBits(8, c) || out.size() == capacity) {
        return out;
      }
      out.push_back(static_cast<std::uint8_t>(c));
      window[current] = static_cast<std::uint8_t>(c);
      current = modWindow(current + 1);
    } else {
      unsigned position = 0;
      if (!in.getBits(10, position) || position == REF_END_OF_STREAM) {
        return out;
      }
      unsigned length = 0;
      if (!in.getBits(4, length)) {
        return out;
      }
      // A stored length n copies n + 2 bytes, and each copied byte is also written at current. A
      // match just behind current therefore repeats its own output: position current - 1 with
      // length 3 repeats one byte 5 times.
      for (unsigned i = 0; i <= length + 1; ++i) {
        if (out.size() == capacity) {
          return out;
        }
        std::uint8_t c = window[modWindow(static_cast<int>(position + i))];
        out.push_back(c);
        window[current] = c;
        current = modWindow(current + 1);
      }
    }
  }
}

}  // namespace hostdata
