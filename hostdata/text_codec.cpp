#include "hostdata/text_codec.h"

#include <bit>
#include <cstring>

namespace hostdata {
namespace {

__extension__ typedef unsigned __int128 Key128;

constexpr unsigned POSITION_MASK = WINDOW - 1;
constexpr unsigned POSITION_BITS = 10;
constexpr unsigned LENGTH_BITS = 4;
constexpr unsigned MIN_MATCH = BREAK_EVEN + 1;
constexpr unsigned ROOT = TREE_ROOT;
constexpr unsigned NO_NODE = 0;
constexpr unsigned SMALLER = 0;
constexpr unsigned LARGER = 1;
// The walk starts at the highest node sharing the first 2 bytes with the new
// string, or failing that the first byte (see MatchTree).
constexpr unsigned PREFIX_LEVELS = 2;
// How often a damaged tree (see MatchTree) is checked for being whole again.
constexpr unsigned REPAIR_CHECK_INTERVAL = 512;

static_assert(std::has_single_bit(WINDOW) && WINDOW == (std::size_t{1} << POSITION_BITS));
static_assert(LOOK_AHEAD == (1u << LENGTH_BITS) - 1 + MIN_MATCH);
static_assert(LOOK_AHEAD == 8 + 8 + 1, "strings are compared as 8 + 8 + 1 bytes");
static_assert(std::has_single_bit(CodecWorkArea::TOP_SLOTS));

// The 8 bytes at `p` as one number whose most significant byte is p[0], so
// that comparing two such numbers orders the bytes as memcmp would.
std::uint64_t loadBigEndian64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::little) {
    value = __builtin_bswap64(value);
  }
  return value;
}

void storeBigEndian32(std::uint8_t* p, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    value = __builtin_bswap32(value);
  }
  std::memcpy(p, &value, sizeof value);
}

std::uint16_t u16(unsigned value) {
  return static_cast<std::uint16_t>(value);
}

// Collects fields MSB first in a 64-bit accumulator and stores them 32 bits at
// a time. Past the capacity it keeps counting without storing, so the caller
// learns the length the whole stream needs.
class BitWriter {
 public:
  BitWriter(std::uint8_t* dest, std::size_t capacity) : dest_(dest), capacity_(capacity) {}

  // `value` must fit in `count` bits; count <= 32.
  void put(std::uint32_t value, unsigned count) {
    bits_ |= std::uint64_t{value} << (64 - used_ - count);
    used_ += count;
    if (used_ >= 32) {
      storeWord(static_cast<std::uint32_t>(bits_ >> 32));
      bits_ <<= 32;
      used_ -= 32;
    }
  }

  // Stores the last, partly filled bytes (low bits 0) and returns the length.
  std::size_t finish() {
    while (used_ > 0) {
      storeByte(static_cast<std::uint8_t>(bits_ >> 56));
      bits_ <<= 8;
      used_ = used_ > 8 ? used_ - 8 : 0;
    }
    return length_;
  }

 private:
  void storeWord(std::uint32_t value) {
    if (length_ <= capacity_ && capacity_ - length_ >= 4) {
      storeBigEndian32(dest_ + length_, value);
      length_ += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      storeByte(static_cast<std::uint8_t>(value >> shift));
    }
  }

  void storeByte(std::uint8_t value) {
    if (length_ < capacity_) {
      dest_[length_] = value;
    }
    ++length_;
  }

  std::uint8_t* dest_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  std::uint64_t bits_ = 0;
  unsigned used_ = 0;
};

// The match search: a binary tree over the LOOK_AHEAD-byte strings at the
// window positions, each node keyed by its own position. Its shape decides
// which of several equally long matches is reported, so the stored format
// depends on each of these updates: every insertion walks down from the root, ties
// going to the larger side, and a full-length match takes over the matched
// node's place; deletion contracts a node with at most one child, and
// replaces any other by the largest string below its smaller child.
//
// Node 0 is never added (position 0 marks the end of the stream) and a link
// of 0 means "none", but contracting into a link of 0 and copying a link of 0
// still write node 0's parent field, and deleting the string at position 0
// acts on that field. Mostly that changes nothing; when the recorded parent
// has two children, though, its smaller subtree is cut off. Those strings keep
// their parent fields, and deleting them later rewrites links of nodes that no
// longer lead to them, which can leave the tree out of order for a while.
//
// Walking from the root costs one dependent load and compare per level, about
// 16 levels for text. While the tree is whole (a proper search tree in which
// every node with a parent is reachable), three facts allow a shortcut that
// gives the same result:
// - All strings starting with a given prefix lie below the highest of them,
//   and the walk for any string with that prefix passes through it. The
//   nodes above it share fewer leading bytes with the new string than it
//   does, so none of them can be the best match: the walk may start there.
//   `tops` remembers that node for 2-byte and 1-byte prefixes (when known),
//   every change of the tree keeps it exact, and the walk starts at the
//   longer one known.
// - The largest string below a node's smaller child is its predecessor in
//   string order, kept in a linked list, so deletion does not search for it.
// - The cut described above is the only way a whole tree becomes damaged, and
//   it is seen when it happens. From then on every operation runs in full, as
//   defined, until a periodic check finds the tree whole again and rebuilds
//   the list.
class MatchTree {
 public:
  explicit MatchTree(CodecWorkArea& work)
      : window_(work.window.data()),
        nodes_(work.nodes.data()),
        keys_(work.keys.data()),
        previous_(work.previous.data()),
        next_(work.next.data()),
        tops_(work.tops.data()) {}

  void start(unsigned position) {
    setKey(position);
    nodes_[ROOT].child[LARGER] = u16(position);
    nodes_[position] = {u16(ROOT), {u16(NO_NODE), u16(NO_NODE)}, 0};
    previous_[NO_NODE] = next_[NO_NODE] = u16(position);
    previous_[position] = next_[position] = u16(NO_NODE);
  }

  // Looks up where the walk for the string at `n` can start, ahead of the
  // deletion that precedes its addition: the loads then overlap that work.
  // Its answer stands unless the deletion changes `tops_`.
  void prepareAdd(unsigned n) {
    const std::uint64_t head =
        (std::uint64_t{window_[n]} << 56) | (std::uint64_t{window_[n + 1]} << 48);
    preparedLevel_ = 0;
    preparedTop_ = NO_NODE;
    for (unsigned level = PREFIX_LEVELS; level > 0; --level) {
      const unsigned node = knownTop(level, prefixOfKey(head, level));
      if (node != NO_NODE) {
        preparedLevel_ = level;
        preparedTop_ = node;
        break;
      }
    }
    preparedVersion_ = topsVersion_;
  }

  // Adds the string at `n` and returns the length of the longest match with a
  // string already in the tree, setting `matchPosition` to where it is. Among
  // equally long matches the one met last on the way down wins. Call
  // prepareAdd(n) first.
  unsigned add(unsigned n, unsigned& matchPosition) {
    if (n == 0) {
      return 0;
    }
    setKey(n);
    // Prefix lengths above `startLevel` get their highest node learnt on the
    // way down; 0 starts at the root.
    unsigned startLevel = PREFIX_LEVELS;
    unsigned test = NO_NODE;
    if (whole_) {
      if (preparedVersion_ != topsVersion_) {
        prepareAdd(n);
      }
      startLevel = preparedLevel_;
      test = preparedTop_;
    }
    if (test == NO_NODE) {
      test = nodes_[ROOT].child[LARGER];
    }

    const Key128 key = (Key128{keys_[n]} << 64) | loadBigEndian64(window_ + n + 8);
    const unsigned keyLast = window_[n + 16];
    unsigned best = 0;
    unsigned bestPosition = matchPosition;
    // The first node met sharing 1 and 2 leading bytes.
    unsigned first[PREFIX_LEVELS + 1] = {};
    for (;;) {
      const Key128 other = (Key128{keys_[test]} << 64) | loadBigEndian64(window_ + test + 8);
      const unsigned smaller = nodes_[test].child[SMALLER];
      const unsigned larger = nodes_[test].child[LARGER];
      const Key128 differing = key ^ other;
      if (differing == 0) [[unlikely]] {
        // The first 16 bytes are equal; the last one decides.
        const unsigned otherLast = window_[test + 16];
        for (unsigned level = 1; level <= PREFIX_LEVELS; ++level) {
          first[level] = first[level] == NO_NODE ? test : first[level];
        }
        if (keyLast == otherLast) {
          matchPosition = test;
          takeOver(test, n, startLevel, first);
          return LOOK_AHEAD;
        }
        best = 16;
        bestPosition = test;
        const unsigned side = keyLast > otherLast ? LARGER : SMALLER;
        const unsigned link = nodes_[test].child[side];
        if (link == NO_NODE) {
          return finishAdd(test, side, n, startLevel, first, bestPosition, matchPosition, best);
        }
        test = link;
        continue;
      }
      // Count the equal leading bytes without branching on the data.
      const auto high = static_cast<std::uint64_t>(differing >> 64);
      const auto low = static_cast<std::uint64_t>(differing);
      const std::uint64_t highEqual = 0 - static_cast<std::uint64_t>(high == 0);
      const std::uint64_t firstWord = (low & highEqual) | (high & ~highEqual);
      const unsigned equal = (static_cast<unsigned>(std::countl_zero(firstWord)) +
                              (static_cast<unsigned>(highEqual) & 64)) >>
                             3;
      const bool better = equal >= best;
      best = better ? equal : best;
      bestPosition = better ? test : bestPosition;
      for (unsigned level = 1; level <= PREFIX_LEVELS; ++level) {
        first[level] = (first[level] == NO_NODE && equal >= level) ? test : first[level];
      }
      const unsigned link =
          __builtin_expect_with_probability(key > other, true, 0.5) ? larger : smaller;
      if (link == NO_NODE) {
        return finishAdd(test, key > other ? LARGER : SMALLER, n, startLevel, first, bestPosition,
                         matchPosition, best);
      }
      test = link;
    }
  }

  unsigned finishAdd(unsigned parent, unsigned side, unsigned n, unsigned startLevel,
                     const unsigned* first, unsigned bestPosition, unsigned& matchPosition,
                     unsigned best) {
    insertLeaf(parent, side, n);
    for (unsigned level = startLevel + 1; level <= PREFIX_LEVELS; ++level) {
      setTop(level, prefixOf(n, level), first[level] == NO_NODE ? n : first[level]);
    }
    matchPosition = bestPosition;
    return best;
  }

  // Deletes the string at position `p`, if it is in the tree.
  void remove(unsigned p) {
    if (p == 0) {
      if (whole_ && cutsSubtree()) {
        whole_ = false;
        sinceCheck_ = 0;
      }
      removeInFull(p);
      return;
    }
    if (!whole_) {
      if (++sinceCheck_ >= REPAIR_CHECK_INTERVAL) {
        sinceCheck_ = 0;
        whole_ = checkWholeAndRelist();
        if (whole_) {
          std::memset(tops_, 0, sizeof(CodecWorkArea::tops));
          ++topsVersion_;
        }
      }
      if (!whole_) {
        removeInFull(p);
        return;
      }
    }

    const unsigned parent = nodes_[p].parent;
    if (parent == NO_NODE) {
      return;
    }
    const unsigned smaller = nodes_[p].child[SMALLER];
    const unsigned larger = nodes_[p].child[LARGER];
    unlist(p);
    if (smaller == NO_NODE || larger == NO_NODE) {
      const unsigned child = smaller | larger;
      contract(p, child);
      for (unsigned level = 1; level <= PREFIX_LEVELS; ++level) {
        const unsigned prefix = prefixOf(p, level);
        if (tops_[slotOf(level, prefix)] == p) {
          setTop(level, prefix, highestWithPrefix(child, level, prefix));
        }
      }
      return;
    }

    // The largest string below the smaller child is the predecessor.
    const unsigned next = previous_[p];
    for (unsigned level = 1; level <= PREFIX_LEVELS; ++level) {
      const unsigned nextPrefix = prefixOf(next, level);
      if (nextPrefix == prefixOf(p, level)) {
        continue;
      }
      // `next` moves up to p's place. If the highest string with its prefix
      // was between the two, `next` is now above it.
      const unsigned top = knownTop(level, nextPrefix);
      if (top != NO_NODE && top != next) {
        for (unsigned up = nodes_[next].parent; up != p && up != ROOT && up != NO_NODE;
             up = nodes_[up].parent) {
          if (up == top) {
            setTop(level, nextPrefix, next);
            break;
          }
        }
      }
    }
    contract(next, nodes_[next].child[SMALLER]);
    replace(p, next);
    for (unsigned level = 1; level <= PREFIX_LEVELS; ++level) {
      const unsigned prefix = prefixOf(p, level);
      if (tops_[slotOf(level, prefix)] == p) {
        // Any other string with p's prefix is below p: below the smaller
        // child only if `next` has the prefix too (strings with one prefix
        // are adjacent in order), else below the larger child.
        setTop(level, prefix,
               prefixOf(next, level) == prefix
                   ? next
                   : highestWithPrefix(nodes_[next].child[LARGER], level, prefix));
      }
    }
  }

 private:
  void setKey(unsigned n) { keys_[n] = loadBigEndian64(window_ + n); }
  static unsigned prefixOfKey(std::uint64_t key, unsigned level) {
    return static_cast<unsigned>(key >> (64 - 8 * level));
  }
  unsigned prefixOf(unsigned node, unsigned level) const { return prefixOfKey(keys_[node], level); }

  // Single bytes have a slot each; 2-byte prefixes share slots and evict each
  // other, which only costs a longer walk.
  static unsigned slotOf(unsigned level, unsigned prefix) {
    if (level == 1) {
      return prefix;
    }
    return 256 + (((prefix * 0x9E3779B1u) >> 20) & (CodecWorkArea::TOP_SLOTS - 1));
  }
  unsigned knownTop(unsigned level, unsigned prefix) const {
    const unsigned node = tops_[slotOf(level, prefix)];
    return node != NO_NODE && prefixOf(node, level) == prefix ? node : NO_NODE;
  }
  void setTop(unsigned level, unsigned prefix, unsigned node) {
    tops_[slotOf(level, prefix)] = u16(node);
    ++topsVersion_;
  }

  // The highest node with `prefix` in the subtree at `node`, or 0.
  unsigned highestWithPrefix(unsigned node, unsigned level, unsigned prefix) const {
    while (node != NO_NODE) {
      const unsigned own = prefixOf(node, level);
      if (own == prefix) {
        return node;
      }
      node = nodes_[node].child[prefix > own ? LARGER : SMALLER];
    }
    return NO_NODE;
  }

  void insertLeaf(unsigned parent, unsigned side, unsigned n) {
    nodes_[parent].child[side] = u16(n);
    nodes_[n] = {u16(parent), {u16(NO_NODE), u16(NO_NODE)}, 0};
    if (whole_) {
      const unsigned before = side == LARGER ? parent : previous_[parent];
      const unsigned after = next_[before];
      previous_[n] = u16(before);
      next_[n] = u16(after);
      next_[before] = u16(n);
      previous_[after] = u16(n);
    }
  }

  // `n` holds the same string as `old` and takes its place in the tree.
  void takeOver(unsigned old, unsigned n, unsigned startLevel, const unsigned* first) {
    replace(old, n);
    if (!whole_) {
      return;
    }
    const unsigned before = previous_[old];
    const unsigned after = next_[old];
    previous_[n] = u16(before);
    next_[n] = u16(after);
    next_[before] = u16(n);
    previous_[after] = u16(n);
    for (unsigned level = 1; level <= PREFIX_LEVELS; ++level) {
      const unsigned prefix = prefixOf(n, level);
      if (level > startLevel) {
        setTop(level, prefix, first[level] == old ? n : first[level]);
      } else if (tops_[slotOf(level, prefix)] == old) {
        setTop(level, prefix, n);
      }
    }
  }

  void unlist(unsigned p) {
    const unsigned before = previous_[p];
    const unsigned after = next_[p];
    next_[before] = u16(after);
    previous_[after] = u16(before);
  }

  // True when deleting the string at position 0 now would cut a subtree off a
  // whole tree: node 0's parent field names a node of the tree with two
  // children, whose smaller link the deletion clears.
  bool cutsSubtree() const {
    const unsigned parent = nodes_[0].parent;
    return parent != NO_NODE && parent != ROOT && nodes_[parent].parent != NO_NODE &&
           nodes_[parent].child[SMALLER] != NO_NODE && nodes_[parent].child[LARGER] != NO_NODE;
  }

  // Deletion as defined, for any state of the tree.
  void removeInFull(unsigned p) {
    CodecWorkArea::Node& node = nodes_[p];
    if (node.parent == NO_NODE) {
      return;
    }
    if (node.child[LARGER] == NO_NODE) {
      contract(p, node.child[SMALLER]);
    } else if (node.child[SMALLER] == NO_NODE) {
      contract(p, node.child[LARGER]);
    } else {
      unsigned next = node.child[SMALLER];
      while (nodes_[next].child[LARGER] != NO_NODE) {
        next = nodes_[next].child[LARGER];
      }
      // `next` has no larger child, so deleting it is a contraction.
      if (nodes_[next].parent != NO_NODE) {
        contract(next, nodes_[next].child[SMALLER]);
      }
      replace(p, next);
    }
  }

  // Puts `newNode`, a child of `oldNode` or 0, in the place of `oldNode`.
  void contract(unsigned oldNode, unsigned newNode) {
    nodes_[newNode].parent = nodes_[oldNode].parent;
    CodecWorkArea::Node& parent = nodes_[nodes_[oldNode].parent];
    parent.child[parent.child[LARGER] == oldNode ? LARGER : SMALLER] = u16(newNode);
    nodes_[oldNode].parent = u16(NO_NODE);
  }

  // Gives `newNode` the place, parent and children of `oldNode`.
  void replace(unsigned oldNode, unsigned newNode) {
    CodecWorkArea::Node& parent = nodes_[nodes_[oldNode].parent];
    parent.child[parent.child[SMALLER] == oldNode ? SMALLER : LARGER] = u16(newNode);
    nodes_[newNode] = nodes_[oldNode];
    nodes_[nodes_[newNode].child[SMALLER]].parent = u16(newNode);
    nodes_[nodes_[newNode].child[LARGER]].parent = u16(newNode);
    nodes_[oldNode].parent = u16(NO_NODE);
  }

  // Checks that the tree is whole again: a proper search tree, parent fields
  // matching the links, every node with a parent reachable, and no stray link
  // on the root or node 0. Relists the nodes in order on the way.
  bool checkWholeAndRelist() {
    const unsigned top = nodes_[ROOT].child[LARGER];
    if (top == NO_NODE || nodes_[top].parent != ROOT || nodes_[ROOT].child[SMALLER] != NO_NODE ||
        nodes_[0].child[SMALLER] != NO_NODE || nodes_[0].child[LARGER] != NO_NODE) {
      return false;
    }
    std::uint16_t pending[WINDOW];
    unsigned depth = 0;
    unsigned visited = 0;
    unsigned last = NO_NODE;
    unsigned node = top;
    for (;;) {
      while (node != NO_NODE) {
        if (node == ROOT || visited == WINDOW - 1) {
          return false;
        }
        ++visited;
        pending[depth++] = u16(node);
        const unsigned child = nodes_[node].child[SMALLER];
        if (child != NO_NODE && nodes_[child].parent != node) {
          return false;
        }
        node = child;
      }
      if (depth == 0) {
        break;
      }
      node = pending[--depth];
      if (last != NO_NODE && std::memcmp(window_ + last, window_ + node, LOOK_AHEAD) >= 0) {
        return false;
      }
      previous_[node] = u16(last);
      next_[last] = u16(node);
      last = node;
      const unsigned child = nodes_[node].child[LARGER];
      if (child != NO_NODE && nodes_[child].parent != node) {
        return false;
      }
      node = child;
    }
    next_[last] = u16(NO_NODE);
    previous_[NO_NODE] = u16(last);
    unsigned withParent = 0;
    for (unsigned i = 1; i < WINDOW; ++i) {
      withParent += nodes_[i].parent != NO_NODE ? 1 : 0;
    }
    return withParent == visited;
  }

  const std::uint8_t* window_;
  CodecWorkArea::Node* nodes_;
  std::uint64_t* keys_;
  std::uint16_t* previous_;
  std::uint16_t* next_;
  std::uint16_t* tops_;
  bool whole_ = true;
  unsigned sinceCheck_ = 0;
  unsigned topsVersion_ = 0;
  unsigned preparedVersion_ = 0;
  unsigned preparedTop_ = NO_NODE;
  unsigned preparedLevel_ = 0;
};

}  // namespace

std::size_t compressedBound(std::size_t textLength) {
  // ceil((9n + 11) / 8) == n + floor((n + 18) / 8), without overflowing 9n.
  return textLength + (textLength + 18) / 8;
}

std::size_t compressText(CodecWorkArea& work, const std::uint8_t* source, std::size_t sourceLength,
                         std::uint8_t* dest, std::size_t destCapacity) {
  std::uint8_t* window = work.window.data();
  std::memset(window, 0, sizeof work.window);
  std::memset(work.nodes.data(), 0, sizeof work.nodes);
  std::memset(work.tops.data(), 0, sizeof work.tops);
  MatchTree tree(work);
  BitWriter out(dest, destCapacity);

  const std::uint8_t* next = source;
  const std::uint8_t* const end = source + sourceLength;
  unsigned current = 1;
  unsigned lookAhead = sourceLength < LOOK_AHEAD ? static_cast<unsigned>(sourceLength)
                                                 : static_cast<unsigned>(LOOK_AHEAD);
  if (lookAhead > 0) {
    std::memcpy(window + current, next, lookAhead);
    next += lookAhead;
  }
  std::memcpy(window + WINDOW, window, LOOK_AHEAD);
  tree.start(current);

  unsigned matchLength = 0;
  unsigned matchPosition = 0;
  while (lookAhead > 0) {
    if (matchLength > lookAhead) {
      matchLength = lookAhead;
    }
    unsigned replaceCount;
    if (matchLength < MIN_MATCH) {
      out.put(0x100u | window[current], 1 + 8);
      replaceCount = 1;
    } else {
      out.put((matchPosition << LENGTH_BITS) | (matchLength - MIN_MATCH),
              1 + POSITION_BITS + LENGTH_BITS);
      replaceCount = matchLength;
    }
    for (unsigned i = 0; i < replaceCount; ++i) {
      const unsigned incoming = (current + LOOK_AHEAD) & POSITION_MASK;
      tree.prepareAdd((current + 1) & POSITION_MASK);
      tree.remove(incoming);
      if (next != end) {
        const std::uint8_t c = *next++;
        window[incoming] = c;
        if (incoming < LOOK_AHEAD) {
          window[incoming + WINDOW] = c;
        }
      } else {
        --lookAhead;
      }
      current = (current + 1) & POSITION_MASK;
      if (lookAhead != 0) {
        matchLength = tree.add(current, matchPosition);
      }
    }
  }
  out.put(static_cast<std::uint32_t>(END_OF_STREAM), 1 + POSITION_BITS);
  return out.finish();
}

std::size_t expandText(CodecWorkArea& /*work*/, const std::uint8_t* source,
                       std::size_t sourceLength, std::uint8_t* dest, std::size_t destCapacity) {
  // The destination is the window: output byte k went to window position
  // (k + 1) mod WINDOW, so window position p, read when byte k is due, holds
  // byte k - d, where d = (k + 1 - p) mod WINDOW, or WINDOW when that is 0.
  // Before anything was written there it holds the initial 0.
  const std::uint8_t* in = source;
  const std::uint8_t* const inEnd = source + sourceLength;
  std::uint64_t bits = 0;  // the next `available` stream bits, MSB first
  unsigned available = 0;
  std::size_t k = 0;

  for (;;) {
    if (available < 1 + POSITION_BITS + LENGTH_BITS) {
      if (inEnd - in >= 8) {
        // Loads 8 bytes but counts only the whole ones that fit; the bits of
        // the rest are the stream's own and get loaded again, unchanged.
        bits |= loadBigEndian64(in) >> available;
        in += (63 - available) >> 3;
        available |= 56;
      } else {
        while (available <= 56 && in != inEnd) {
          bits |= std::uint64_t{*in++} << (56 - available);
          available += 8;
        }
      }
    }
    if ((bits >> 63) != 0) {
      if (available < 1 + 8 || k == destCapacity) {
        return k;
      }
      dest[k++] = static_cast<std::uint8_t>(bits >> 55);
      bits <<= 1 + 8;
      available -= 1 + 8;
      continue;
    }
    if (available < 1 + POSITION_BITS) {
      return k;
    }
    const unsigned position = static_cast<unsigned>(bits >> (63 - POSITION_BITS)) & POSITION_MASK;
    if (position == END_OF_STREAM || available < 1 + POSITION_BITS + LENGTH_BITS) {
      return k;
    }
    const std::size_t length =
        MIN_MATCH + (static_cast<unsigned>(bits >> (63 - POSITION_BITS - LENGTH_BITS)) &
                     ((1u << LENGTH_BITS) - 1));
    bits <<= 1 + POSITION_BITS + LENGTH_BITS;
    available -= 1 + POSITION_BITS + LENGTH_BITS;

    const unsigned back = (static_cast<unsigned>(k) + 1 - position) & POSITION_MASK;
    const std::size_t distance = back == 0 ? WINDOW : back;
    if (distance >= 16 && distance <= k && destCapacity - k >= LOOK_AHEAD) {
      // The 16 source bytes end before the copy starts; the 17th may be the
      // first one copied, which is what a byte-by-byte copy would read too.
      std::uint8_t* to = dest + k;
      const std::uint8_t* from = to - distance;
      std::memcpy(to, from, 16);
      to[16] = from[16];
      k += length;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (k == destCapacity) {
        return k;
      }
      dest[k] = k >= distance ? dest[k - distance] : 0;
      ++k;
    }
  }
}

}  // namespace hostdata
