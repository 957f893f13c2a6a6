#include "match.h"

namespace keblo {

bool OccursAtIgnoringAsciiCase(ByteView word, size_t position, ByteView fragment) {
  if (position > word.size || fragment.size > word.size - position) return false;
  for (size_t i = 0; i < fragment.size; ++i) {
    if (FoldAsciiCase(word.data[position + i]) != FoldAsciiCase(fragment.data[i])) return false;
  }
  return true;
}

bool ContainsIgnoringAsciiCase(ByteView word, ByteView fragment) {
  for (size_t position = 0; position < word.size; ++position) {
    if (OccursAtIgnoringAsciiCase(word, position, fragment)) return true;
  }
  return false;
}

bool EqualsIgnoringAsciiCase(ByteView word, ByteView entry) {
  return word.size == entry.size && OccursAtIgnoringAsciiCase(word, 0, entry);
}

// The suffix automaton of the folded word: each state stands for a set of
// substrings, and an entry occurs in the word exactly when it can be walked
// from the root, one transition per byte. It is built on-line, a byte at a
// time (Blumer et al.; the usual construction with suffix links and
// clones), each state's transitions in a list kept in byte order. Then each
// state is laid out as one record, so that a step of the walk reads one or
// two cache lines: a short scan or a binary search over its bytes, then its
// target. The root's transitions, every entry's first step, are a table of
// all 256 bytes.
FragmentIndex::FragmentIndex(ByteView word, unsigned char* memory, bool dense) : word_empty_(word.size == 0) {
  const uint32_t kNone = 0xFFFFFFFFu;
  const size_t max_states = MaxStates(word.size), max_edges = MaxEdges(word.size);
  const uintptr_t at = reinterpret_cast<uintptr_t>(memory);
  uint32_t* root = reinterpret_cast<uint32_t*>(memory + (kAlignment - at % kAlignment) % kAlignment);
  uint32_t* records = root + 256;
  uint32_t* length = records + max_states + 2 * max_edges + 3;
  uint32_t* link = length + max_states;
  uint32_t* first = link + max_states;
  uint32_t* edge_next = first + max_states;
  uint32_t* edge_target = edge_next + max_edges;
  unsigned char* edge_byte = reinterpret_cast<unsigned char*>(edge_target + max_edges);

  for (unsigned c = 0; c < 256; ++c) root[c] = 0;  // no transition leads back to the root
  uint32_t states = 1, edges = 0;
  length[0] = 0;
  link[0] = kNone;
  first[0] = kNone;

  // Where in the list of `state` (not the root) the edge for `c` is, or
  // would go.
  auto slot = [&](uint32_t state, unsigned char c) {
    uint32_t* place = &first[state];
    while (*place != kNone && edge_byte[*place] < c) place = &edge_next[*place];
    return place;
  };
  auto has = [&](const uint32_t* place, unsigned char c) { return *place != kNone && edge_byte[*place] == c; };
  // The state that `state` leads to on `c`, or 0; `place` is set to where
  // that transition is or would go.
  auto target = [&](uint32_t state, unsigned char c, uint32_t** place) {
    if (state == 0) return root[c];
    *place = slot(state, c);
    return has(*place, c) ? edge_target[**place] : 0;
  };
  auto set = [&](uint32_t state, unsigned char c, uint32_t to, uint32_t* place) {
    if (state == 0) {
      root[c] = to;
    } else if (has(place, c)) {
      edge_target[*place] = to;
    } else {
      edge_byte[edges] = c;
      edge_target[edges] = to;
      edge_next[edges] = *place;
      *place = edges++;
    }
  };

  uint32_t last = 0;
  for (size_t i = 0; i < word.size; ++i) {
    const unsigned char c = FoldAsciiCase(word.data[i]);
    const uint32_t current = states++;
    length[current] = length[last] + 1;
    first[current] = kNone;
    uint32_t p = last;
    uint32_t* place = nullptr;
    uint32_t q = 0;
    for (; p != kNone && (q = target(p, c, &place)) == 0; p = link[p]) set(p, c, current, place);
    if (p == kNone) {
      link[current] = 0;
    } else if (length[p] + 1 == length[q]) {
      link[current] = q;
    } else {
      const uint32_t clone = states++;
      length[clone] = length[p] + 1;
      link[clone] = link[q];
      // The clone gets q's transitions, in the same order.
      uint32_t* tail = &first[clone];
      for (uint32_t e = first[q]; e != kNone; e = edge_next[e]) {
        edge_byte[edges] = edge_byte[e];
        edge_target[edges] = edge_target[e];
        *tail = edges;
        tail = &edge_next[edges++];
      }
      *tail = kNone;
      for (; p != kNone && target(p, c, &place) == q; p = link[p]) set(p, c, clone, place);
      link[q] = link[current] = clone;
    }
    last = current;
  }
  if (dense && word.size <= kDenseLongest &&
      LayOutDense(word, states, root, first, edge_next, edge_target, edge_byte, edge_byte + max_edges)) {
    return;
  }

  if (KEBLO_PIECES && word.size >= kPiece) {
    unsigned char* const after = edge_byte + max_edges + (word.size <= kDenseLongest ? DenseSize(word.size) : 0);
    const uintptr_t end = reinterpret_cast<uintptr_t>(after);
    const size_t pad = (sizeof(uint64_t) - end % sizeof(uint64_t)) % sizeof(uint64_t);
    uint64_t* bits = reinterpret_cast<uint64_t*>(after + pad);
    const size_t words = size_t{1} << PieceWordBits(word.size);
    for (size_t i = 0; i < words; ++i) bits[i] = 0;
    pieces_ = bits;
    piece_shift_ = 64 - PieceWordBits(word.size);
    for (size_t i = 0; i + kPiece <= word.size; ++i) {
      size_t in;
      const uint64_t piece = PieceBits(word.data + i, &in);
      bits[in] |= piece;
    }
  }

  // Each state's record, in breadth-first order from the root so that the
  // states most walks pass through lie close together. A transition leads
  // to a state's link: its record's place, shifted, with its number of
  // transitions in the low bits; no link is 0. `length` holds the links
  // (it is no longer needed), `link` the queue.
  uint32_t* const to = length;
  uint32_t* const queue = link;
  for (uint32_t s = 0; s < states; ++s) to[s] = 0;
  uint32_t queued = 0, used = 1;
  auto enqueue = [&](uint32_t s) {
    if (to[s] != 0) return;
    uint32_t count = 0;
    for (uint32_t e = first[s]; e != kNone; e = edge_next[e]) ++count;
    to[s] = used << kCountBits | count;
    used += (count + 3) / 4 + count;
    queue[queued++] = s;
  };
  for (unsigned c = 0; c < 256; ++c) {
    if (root[c] != 0) enqueue(root[c]);
  }
  for (uint32_t next = 0; next < queued; ++next) {
    for (uint32_t e = first[queue[next]]; e != kNone; e = edge_next[e]) enqueue(edge_target[e]);
  }
  for (uint32_t s = 1; s < states; ++s) {
    uint32_t* record = records + (to[s] >> kCountBits);
    const uint32_t count = to[s] & kCountMask;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record);
    uint32_t i = 0;
    for (uint32_t e = first[s]; e != kNone; e = edge_next[e]) bytes[i++] = edge_byte[e];
    for (; i % 4 != 0; ++i) bytes[i] = 0;
    uint32_t* targets = record + (count + 3) / 4;
    for (uint32_t e = first[s]; e != kNone; e = edge_next[e]) *targets++ = to[edge_target[e]];
  }
  // Both cases of a letter lead where the small one does.
  for (unsigned c = 0; c < 256; ++c) {
    if (root[c] != 0) root[c] = to[root[c]];
  }
  for (unsigned c = 'A'; c <= 'Z'; ++c) root[c] = root[c + ('a' - 'A')];
  records[used] = records[used + 1] = 0;
  root_ = root;
  records_ = records;
}

// State s of the automaton is row s + 1, and is held as that row's start;
// row 0, no state, leads nowhere, and so does column 0, the class of the
// bytes the word does not hold.
bool FragmentIndex::LayOutDense(ByteView word, uint32_t states, const uint32_t* root, const uint32_t* first,
                                const uint32_t* edge_next, const uint32_t* edge_target, const unsigned char* edge_byte,
                                unsigned char* memory) {
  const uint32_t kNone = 0xFFFFFFFFu;
  unsigned char* byte_class = memory;
  for (unsigned c = 0; c < 256; ++c) byte_class[c] = 0;
  uint32_t classes = 1;
  for (size_t i = 0; i < word.size; ++i) {
    const unsigned char c = FoldAsciiCase(word.data[i]);
    if (byte_class[c] == 0) byte_class[c] = static_cast<unsigned char>(classes++);
  }
  const size_t width = RowWidth(classes);
  if ((states + size_t{1}) * width > 0x10000) return false;
  for (unsigned c = 'A'; c <= 'Z'; ++c) byte_class[c] = byte_class[c + ('a' - 'A')];
  const uintptr_t at = reinterpret_cast<uintptr_t>(memory + 256);
  uint16_t* table = reinterpret_cast<uint16_t*>(memory + 256 + at % 2);
  for (size_t i = 0; i < (states + size_t{1}) * width; ++i) table[i] = 0;
  auto row = [&](uint32_t state) { return static_cast<uint16_t>((state + 1) * width); };
  for (unsigned c = 0; c < 256; ++c) {
    if (root[c] != 0 && c == FoldAsciiCase(static_cast<unsigned char>(c))) table[row(0) + byte_class[c]] = row(root[c]);
  }
  for (uint32_t s = 1; s < states; ++s) {
    for (uint32_t e = first[s]; e != kNone; e = edge_next[e]) {
      table[row(s) + byte_class[edge_byte[e]]] = row(edge_target[e]);
    }
  }
  class_ = byte_class;
  dense_ = table;
  dense_root_ = row(0);
  return true;
}

#if KEBLO_PIECES
// The word is the hash's top bits (at least 2, at most 19 of them for a
// word of kPiece to kLongestWord bytes), the two bits lower ones.
uint64_t FragmentIndex::PieceBits(const unsigned char* bytes, size_t* word) const {
  uint64_t x = 0;
  for (size_t i = 0; i < kPiece; ++i) x |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  const uint64_t hash = FoldAsciiCaseEach(x) * 0x9E3779B97F4A7C15u;
  *word = static_cast<size_t>(hash >> piece_shift_);
  return uint64_t{1} << ((hash >> 32) & 63) | uint64_t{1} << ((hash >> 38) & 63);
}
#endif

// Halving without branches narrows a state's bytes to eight; those are
// compared at once as one 64-bit word, in which the byte sought becomes the
// lowest zero byte (found with the usual borrow trick). A record's bytes may
// be read a little past their end: its targets, or the padding, follow.
uint32_t FragmentIndex::Next(uint32_t state, unsigned char folded) const {
  const uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const uint32_t count = state & kCountMask;
  const uint32_t* record = records_ + (state >> kCountBits);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
  uint32_t low = 0, left = count;
  while (left > 8) {
    const uint32_t half = left / 2;
    low = bytes[low + half] <= folded ? low + half : low;
    left -= half;
  }
  const unsigned char* const eight = bytes + low;
  uint64_t group = 0;
  for (unsigned i = 0; i < 8; ++i) group |= static_cast<uint64_t>(eight[i]) << (8 * i);
  const uint64_t x = group ^ (kOnes * folded);
  const uint64_t zeros = (x - kOnes) & ~x & kHighs;
  if (zeros == 0) return 0;
  const uint32_t found = static_cast<uint32_t>(__builtin_ctzll(zeros)) / 8;
  return found < left ? record[(count + 3) / 4 + low + found] : 0;
}

bool FragmentIndex::Contains(ByteView entry) const {
  if (entry.size == 0) return !word_empty_;
  if (dense_ != nullptr) {
    uint32_t state = dense_root_;
    for (size_t i = 0; i < entry.size; ++i) {
      state = dense_[state | class_[entry.data[i]]];
      if (state == 0) return false;
    }
    return true;
  }
  if (KEBLO_PIECES && pieces_ != nullptr) {
    for (size_t i = entry.size; i >= kPiece; --i) {
      if (!HasPiece(entry.data + i - kPiece)) return false;
    }
  }
  uint32_t state = root_[entry.data[0]];
  for (size_t i = 1; state != 0 && i < entry.size; ++i) state = Next(state, FoldAsciiCase(entry.data[i]));
  return state != 0;
}

}  // namespace keblo
