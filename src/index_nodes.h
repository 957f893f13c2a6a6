#ifndef KEBLO_INDEX_NODES_H_
#define KEBLO_INDEX_NODES_H_

// The index's nodes, each kind's encoding beside its decoding: the builder
// (keblo-list index) encodes, keblo and keblo-list decode. A node is read
// backwards from its address: its head byte there, the rest at lower
// addresses. A head byte that no folded entry can hold (NUL, LF, A-Z) says
// what kind of node it is; any other head byte is itself the label of the
// node's one edge, to the node just below it, and the node is not final.
// docs/index-format.md describes them.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace keblo {
namespace list_index {

// Node addresses count from the file's start; the node area follows the
// header.
constexpr size_t kHeaderSize = 128;

namespace node {

constexpr unsigned char kFinalLeaf = 'G';     // final, no edges
constexpr unsigned char kEmpty = 'H';         // not final, no edges: the root of an empty set
constexpr unsigned char kFinalNext = 'B';     // final; label; one edge to the node just below
constexpr unsigned char kOneBelow = 'C';      // label, then varint d: one edge to (lowest byte - d)
constexpr unsigned char kFinalOneBelow = 'D';
constexpr unsigned char kOneFrom = 'I';       // label, then varint d: one edge to (node area start + d)
constexpr unsigned char kFinalOneFrom = 'J';
constexpr unsigned char kMany = 'E';          // varint n, width w, n labels ascending, n deltas of w bytes
constexpr unsigned char kFinalMany = 'F';
inline bool IsHead(unsigned char c) { return c == 0 || c == '\n' || (c >= 'A' && c <= 'Z'); }

struct Edge {
  unsigned char label;
  uint64_t target;  // the address of the node it leads to
};

// The most bytes a node takes: a head, a count, a width and 256 edges of a
// label and 8 bytes each.
constexpr size_t kLongest = 16 + 256 * 9;

// Writes `value` as little-endian base 128, 7 bits a byte, the top bit set
// on all but the last; gives the bytes written (at most 10).
inline size_t PutVarint(uint64_t value, unsigned char* out) {
  size_t n = 0;
  do {
    out[n] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value != 0) out[n] |= 0x80;
    ++n;
  } while (value != 0);
  return n;
}

// The node for a state, its bytes in `out` head first (the order they are
// read in, from the address down); gives how many. The node's lowest byte
// goes at address `base`; an edge to the node that ends right under it
// (at base - 1) needs no delta. The edges' labels ascend, none is a head
// byte, and every target is below `base`.
inline size_t Encode(bool final, const Edge* edges, size_t count, uint64_t base, unsigned char* out) {
  size_t size = 0;
  if (count == 0) {
    out[size++] = final ? kFinalLeaf : kEmpty;
  } else if (count == 1 && edges[0].target == base - 1) {
    if (final) out[size++] = kFinalNext;
    out[size++] = edges[0].label;
  } else if (count == 1) {
    // Whichever delta is shorter: down from the node, or up from the area's start.
    unsigned char below[10], from[10];
    const size_t below_size = PutVarint(base - edges[0].target, below);
    const size_t from_size = PutVarint(edges[0].target - kHeaderSize, from);
    const bool use_from = from_size < below_size;
    out[size++] = use_from ? (final ? kFinalOneFrom : kOneFrom) : (final ? kFinalOneBelow : kOneBelow);
    out[size++] = edges[0].label;
    memcpy(out + size, use_from ? from : below, use_from ? from_size : below_size);
    size += use_from ? from_size : below_size;
  } else {
    uint64_t widest = 0;
    for (size_t i = 0; i < count; ++i) widest = widest > base - edges[i].target ? widest : base - edges[i].target;
    unsigned width = 1;
    while (width < 8 && (widest >> (8 * width)) != 0) ++width;
    out[size++] = final ? kFinalMany : kMany;
    size += PutVarint(count, out + size);
    out[size++] = static_cast<unsigned char>(width);
    for (size_t i = 0; i < count; ++i) out[size++] = edges[i].label;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t delta = base - edges[i].target;
      for (unsigned b = 0; b < width; ++b) out[size++] = static_cast<unsigned char>(delta >> (8 * b));
    }
  }
  return size;
}

// One node, decoded from its address: byte i is at address - i, and no
// byte below the node area is ever read. `Area` gives the area's bytes:
// bool Get(uint64_t address, unsigned char* out), false when it cannot.
template <typename Area>
class Node {
 public:
  Node() = default;
  Node(Area* area, uint64_t address) : area_(area), at_(address) {}

  // Decodes the node; false when it is malformed.
  bool Decode() {
    if (!Byte(0, &head_)) return false;
    size_t next = 1;
    if (!IsHead(head_)) {  // one edge, labelled by the head, to the node below
      label_ = head_;
      count_ = 1;
      return Below(1, 1);
    }
    switch (head_) {
      case kFinalLeaf:
        final_ = true;
        [[fallthrough]];
      case kEmpty:
        count_ = 0;
        return true;
      case kFinalNext:
        final_ = true;
        count_ = 1;
        return Byte(1, &label_) && Below(2, 1);
      case kFinalOneBelow:
      case kFinalOneFrom:
        final_ = true;
        [[fallthrough]];
      case kOneBelow:
      case kOneFrom: {
        uint64_t delta;
        count_ = 1;
        next = 2;
        if (!Byte(1, &label_) || !Varint(&next, &delta)) return false;
        if (head_ == kOneBelow || head_ == kFinalOneBelow) return Below(next, delta);
        single_ = kHeaderSize + delta;
        return delta < Base(next) - kHeaderSize;
      }
      case kFinalMany:
        final_ = true;
        [[fallthrough]];
      case kMany: {
        uint64_t count;
        unsigned char width;
        if (!Varint(&next, &count) || count < 1 || count > 256 || !Byte(next, &width) || width < 1 || width > 8) {
          return false;
        }
        count_ = static_cast<unsigned>(count);
        width_ = width;
        labels_ = next + 1;
        size_ = labels_ + count_ * (1 + width_);
        return size_ - 1 <= at_ - kHeaderSize;  // the whole node lies in the area
      }
      default:
        return false;
    }
  }

  bool Final() const { return final_; }

  // The node's edge number `i`, in label order: 1 with *label and *target
  // set, 0 when there are fewer edges, -1 when the node cannot be read.
  int Edge(unsigned i, unsigned char* label, uint64_t* target) const {
    if (i >= count_) return 0;
    if (width_ == 0) {
      *label = label_;
      *target = single_;
      return 1;
    }
    if (!Byte(labels_ + i, label)) return -1;
    return Target(i, target);
  }

  // The edge labelled `label`: 1 with *target set, 0 when there is none,
  // -1 when the node cannot be read.
  int Find(unsigned char label, uint64_t* target) const {
    if (count_ == 0) return 0;
    if (width_ == 0) {
      if (label != label_) return 0;
      *target = single_;
      return 1;
    }
    for (unsigned i = 0; i < count_; ++i) {
      unsigned char here;
      if (!Byte(labels_ + i, &here)) return -1;
      if (here < label) continue;
      if (here > label) return 0;
      return Target(i, target);
    }
    return 0;
  }

 private:
  // Where edge `i` of a node of many leads: 1 with *target set, -1 when its
  // delta cannot be read or leaves the node area.
  int Target(unsigned i, uint64_t* target) const {
    uint64_t delta = 0;
    for (unsigned b = 0; b < width_; ++b) {
      unsigned char c;
      if (!Byte(labels_ + count_ + i * width_ + b, &c)) return -1;
      delta |= static_cast<uint64_t>(c) << (8 * b);
    }
    return Down(size_, delta, target) ? 1 : -1;
  }
  bool Byte(size_t i, unsigned char* out) const { return i <= at_ - kHeaderSize && area_->Get(at_ - i, out); }
  // A varint (PutVarint's) from byte *i on.
  bool Varint(size_t* i, uint64_t* value) const {
    *value = 0;
    for (int shift = 0; shift < 63; shift += 7) {
      unsigned char c;
      if (!Byte((*i)++, &c)) return false;
      *value |= static_cast<uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  }
  // The address of the lowest byte of a node of `size` bytes.
  uint64_t Base(size_t size) const { return at_ - (size - 1); }
  // The address `delta` below the lowest byte of a node of `size` bytes;
  // false when that is not in the node area.
  bool Down(size_t size, uint64_t delta, uint64_t* target) const {
    const uint64_t base = Base(size);
    if (delta < 1 || delta > base - kHeaderSize) return false;
    *target = base - delta;
    return true;
  }
  // The node's one edge leads there.
  bool Below(size_t size, uint64_t delta) { return Down(size, delta, &single_); }

  Area* area_ = nullptr;
  uint64_t at_ = 0;
  unsigned char head_ = 0, label_ = 0;
  bool final_ = false;
  unsigned count_ = 0, width_ = 0;
  size_t labels_ = 0, size_ = 0;
  uint64_t single_ = 0;
};

}  // namespace node
}  // namespace list_index
}  // namespace keblo

#endif  // KEBLO_INDEX_NODES_H_
