#include "match.h"

#if KEBLO_PIECES && defined(__x86_64__) && defined(__SSE2__)
#define KEBLO_SSE2_FOLD 1
#include <emmintrin.h>
#endif

namespace keblo {

#ifdef KEBLO_SSE2_FOLD
namespace {

// The 16 bytes at `bytes`, folded.
inline __m128i FoldedSixteen(const unsigned char* bytes) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i upper =
      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
  return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8('a' - 'A')));
}

}  // namespace
#endif

bool OccursAtIgnoringAsciiCase(ByteView word, size_t position, ByteView fragment) {
  if (position > word.size || fragment.size > word.size - position) return false;
  const unsigned char* const at = word.data + position;
  size_t i = 0;
#ifdef KEBLO_SSE2_FOLD
  for (; i + 16 <= fragment.size; i += 16) {
    const __m128i same = _mm_cmpeq_epi8(FoldedSixteen(at + i), FoldedSixteen(fragment.data + i));
    if (_mm_movemask_epi8(same) != 0xFFFF) return false;
  }
#endif
  // Eight bytes at a time where that is cheap (not the DOS build's 16 bits).
  if (KEBLO_PIECES) {
    for (; i + 8 <= fragment.size; i += 8) {
      if (FoldedEight(at + i) != FoldedEight(fragment.data + i)) return false;
    }
  }
  for (; i < fragment.size; ++i) {
    if (FoldAsciiCase(at[i]) != FoldAsciiCase(fragment.data[i])) return false;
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

FragmentIndex::Places FragmentIndex::PlacesIn(unsigned char* memory, size_t n) {
  const Layout l = LayoutOf(n);
  const uintptr_t from = reinterpret_cast<uintptr_t>(memory);
  unsigned char* const base = memory + (sizeof(uint64_t) - from % sizeof(uint64_t)) % sizeof(uint64_t);
  const auto words = [base](size_t at) { return reinterpret_cast<uint32_t*>(base + at); };
  Places at;
  at.root = words(l.root);
  at.records = words(l.records);
  at.record_words = l.record_words;
  at.length = words(l.length);
  at.link = words(l.link);
  at.first = words(l.first);
  at.first_end = words(l.first_end);
  at.to = words(l.to);
  at.prefix = words(l.prefix);
  at.edge_next = words(l.edge_next);
  at.edge_target = words(l.edge_target);
  at.edge_byte = base + l.edge_byte;
  at.degree = base + l.degree;
  at.folded = base + l.folded;
  at.dense_room = base + l.dense_room;
  at.bitmap = base + l.bitmap;
  at.long_bitmap = base + l.long_bitmap;
  at.short_bitmap = base + l.short_bitmap;
  at.starts = words(l.starts);
  at.short_starts = words(l.short_starts);
  return at;
}

// A long word's pieces first, and the automaton now or later; a short
// one's automaton at once, as a dense table when it fits.
FragmentIndex::FragmentIndex(ByteView word, unsigned char* memory, bool dense, bool at_once)
    : word_empty_(word.size == 0), memory_(memory), word_size_(word.size) {
  if (KEBLO_PIECES && word.size >= PieceFilter::kPiece && (!dense || word.size > kDenseLongest)) {
    MakePieces(word);
    if (at_once) {
      MakeShortPieces();
      Complete();
    }
    return;
  }
  Build(word, dense);
  if (at_once) MakeSubstrings(word);
}

// The suffix automaton of the folded word: each state stands for a set of
// substrings, and an entry occurs in the word exactly when it can be walked
// from the root, one transition per byte. It is built on-line, a byte at a
// time (Blumer et al.; the usual construction with suffix links and
// clones). While it is built, each state's transitions are a list in no
// order; a state with more than kListedMost of them is also found in a hash
// table of (state, byte), in the memory the records take later. Then each
// state is laid out as one record, its bytes in order, so that a step of
// the walk reads one or two cache lines: a short scan or a binary search
// over its bytes, then its target. The root's transitions, every entry's
// first step, are a table of all 256 bytes.
//
// Most states have one or two transitions, and a long word's table would
// take more memory than the rest of the build: so the table holds only
// those of the states with more, and it is filled in only once a state
// needs it (a word of few distinct bytes, as a long run, never does).
namespace {
constexpr uint32_t kNone = 0xFFFFFFFFu;  // no edge, no state
}  // namespace

// The automaton under construction, in the places the index's memory
// gives it: each state's length, suffix link and list of edges, and the
// hash table of (state, byte) for the states with many.
class FragmentIndex::Automaton {
 public:
  Automaton(const Places& at, size_t n)
      : root_(at.root), length_(at.length), link_(at.link), first_(at.first), first_end_(at.first_end),
        prefix_(at.prefix), edge_next_(at.edge_next), edge_target_(at.edge_target), edge_byte_(at.edge_byte),
        degree_(at.degree), table_(at.records), slots_(static_cast<uint32_t>(2 * n + 3)) {
    for (unsigned c = 0; c < 256; ++c) root_[c] = 0;  // no transition leads back to the root
    length_[0] = 0;
    link_[0] = kNone;
    first_[0] = kNone;
  }

  uint32_t States() const { return states_; }

  // Adds the word's byte `c` (folded), its `i`th: the usual step with
  // suffix links and clones.
  void Extend(unsigned char c, size_t i) {
    const uint32_t current = states_++;
    length_[current] = length_[last_] + 1;
    first_[current] = kNone;
    degree_[current] = 0;
    if (kHeadWords > 0) {
      first_end_[current] = static_cast<uint32_t>(i);
      prefix_[i] = current;
    }
    uint32_t p = last_;
    uint32_t place = 0;
    uint32_t q = 0;
    for (; p != kNone && (q = Target(p, c, &place)) == 0; p = link_[p]) Set(p, c, current, place);
    if (p == kNone) {
      link_[current] = 0;
    } else if (length_[p] + 1 == length_[q]) {
      link_[current] = q;
    } else {
      const uint32_t clone = states_++;
      length_[clone] = length_[p] + 1;
      link_[clone] = link_[q];
      if (kHeadWords > 0) first_end_[clone] = first_end_[q];
      // The clone gets q's transitions.
      first_[clone] = kNone;
      degree_[clone] = 0;
      for (uint32_t e = first_[q]; e != kNone; e = edge_next_[e]) Add(clone, edge_byte_[e], edge_target_[e]);
      for (; p != kNone && Target(p, c, &place) == q; p = link_[p]) Set(p, c, clone, place);
      link_[q] = link_[current] = clone;
    }
    last_ = current;
  }

 private:
  // The hash table: pairs of words, the key (state << 8 | byte) and the
  // edge. The transitions of states with more than kListedMost number at
  // most (kListedMost + 1) / kListedMost * (n - 1), as the automaton has at
  // most n - 1 more transitions than states with any; 2n + 3 slots keep it
  // less than two thirds full, so that a search always ends soon.
  // The slot of (state, c): where it is, or the free one where it would go.
  uint32_t Slot(uint32_t state, unsigned char c) const {
    const uint32_t key = state << 8 | c;
    uint32_t i = static_cast<uint32_t>((static_cast<uint64_t>(key * 0x9E3779B1u) * slots_) >> 32);
    while (table_[2 * i] != kNone && table_[2 * i] != key) i = i + 1 == slots_ ? 0 : i + 1;
    return i;
  }
  void Enter(uint32_t state, uint32_t edge) {
    const uint32_t i = Slot(state, edge_byte_[edge]);
    table_[2 * i] = state << 8 | edge_byte_[edge];
    table_[2 * i + 1] = edge;
  }
  // The edge of `state` on `c`, or kNone.
  uint32_t EdgeOf(uint32_t state, unsigned char c) const {
    if (degree_[state] > kListedMost) {
      const uint32_t i = Slot(state, c);
      return table_[2 * i] != kNone ? table_[2 * i + 1] : kNone;
    }
    uint32_t e = first_[state];
    while (e != kNone && edge_byte_[e] != c) e = edge_next_[e];
    return e;
  }
  // The state that `state` leads to on `c`, or 0; `place` is set to the
  // transition's edge, or kNone.
  uint32_t Target(uint32_t state, unsigned char c, uint32_t* place) const {
    if (state == 0) return root_[c];
    *place = EdgeOf(state, c);
    return *place != kNone ? edge_target_[*place] : 0;
  }
  void Add(uint32_t state, unsigned char c, uint32_t goal) {
    edge_byte_[edges_] = c;
    edge_target_[edges_] = goal;
    edge_next_[edges_] = first_[state];
    first_[state] = edges_;
    if (degree_[state] > kListedMost) {
      Enter(state, edges_);
    } else if (++degree_[state] > kListedMost) {
      if (!table_ready_) {
        for (uint32_t i = 0; i < slots_; ++i) table_[2 * i] = kNone;
        table_ready_ = true;
      }
      for (uint32_t e = first_[state]; e != kNone; e = edge_next_[e]) Enter(state, e);
    }
    ++edges_;
  }
  void Set(uint32_t state, unsigned char c, uint32_t goal, uint32_t place) {
    if (state == 0) {
      root_[c] = goal;
    } else if (place != kNone) {
      edge_target_[place] = goal;
    } else {
      Add(state, c, goal);
    }
  }

  uint32_t* const root_;
  uint32_t* const length_;
  uint32_t* const link_;
  uint32_t* const first_;
  uint32_t* const first_end_;
  uint32_t* const prefix_;
  uint32_t* const edge_next_;
  uint32_t* const edge_target_;
  unsigned char* const edge_byte_;
  unsigned char* const degree_;  // up to kListedMost + 1: in the table
  uint32_t* const table_;        // in the records' room, until they are laid out
  const uint32_t slots_;
  bool table_ready_ = false;
  uint32_t states_ = 1, edges_ = 0, last_ = 0;
};

void FragmentIndex::Build(ByteView word, bool dense) {
  // A record's place, shifted past the count, must fit a link: the records
  // take at most kHeadWords + 3/4 words a state and 5/4 a transition, and 3
  // more. (Past that, as for a word of 800,000 bytes a, b..b, c, walks
  // would go to the wrong records.)
  static_assert(((4 * kHeadWords + 3) * MaxStates(kLongestWord) + 5 * MaxEdges(kLongestWord)) / 4 + 3 <
                    (size_t{1} << (32 - kCountBits)),
                "a link cannot tell the places of the longest word's records");
  const Places at = PlacesIn(memory_, word.size);
  Automaton automaton(at, word.size);
  for (size_t i = 0; i < word.size; ++i) automaton.Extend(FoldAsciiCase(word.data[i]), i);
  const uint32_t states = automaton.States();
  if (dense && word.size <= kDenseLongest &&
      LayOutDense(word, states, at.root, at.first, at.edge_next, at.edge_target, at.edge_byte, at.dense_room)) {
    return;
  }
  if (KEBLO_PIECES && word.size >= PieceFilter::kPiece && !pieces_.Made()) MakePieces(word);
  LayOutRecords(at, states, word.size);
}

// Each state's record, in breadth-first order from the root so that the
// states most walks pass through lie close together. A transition leads
// to a state's link: its record's place, shifted, with its number of
// transitions in the low bits; no link is 0. `to` holds the links (where
// records have no heads, in `length`, which is then no longer needed), the
// records' room the queue.
void FragmentIndex::LayOutRecords(const Places& at, uint32_t states, size_t n) {
  uint32_t* const root = at.root;
  uint32_t* const records = at.records;
  const uint32_t* const length = at.length;
  const uint32_t* const link = at.link;
  const uint32_t* const first = at.first;
  const uint32_t* const first_end = at.first_end;
  uint32_t* const to = kHeadWords == 0 ? at.length : at.to;
  uint32_t* const prefix = at.prefix;
  const uint32_t* const edge_next = at.edge_next;
  const uint32_t* const edge_target = at.edge_target;
  const unsigned char* const edge_byte = at.edge_byte;
  uint32_t* const queue = records;
  for (uint32_t s = 0; s < states; ++s) to[s] = 0;
  uint32_t queued = 0, used = 1;
  auto enqueue = [&](uint32_t s) {
    if (to[s] != 0) return;
    uint32_t count = 0;
    for (uint32_t e = first[s]; e != kNone; e = edge_next[e]) ++count;
    to[s] = used << kCountBits | count;
    used += static_cast<uint32_t>(kHeadWords) + (count + 3) / 4 + count;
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
    if (kHeadWords > 0) {
      record[0] = length[s];
      record[1] = link[s] == 0 ? 0 : to[link[s]];
      record[2] = first_end[s];
      record += kHeadWords;
    }
    const uint32_t count = to[s] & kCountMask;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record);
    uint32_t* const targets = record + (count + 3) / 4;
    // In byte order: an insertion sort, as most states have one or two.
    uint32_t m = 0;
    for (uint32_t e = first[s]; e != kNone; e = edge_next[e], ++m) {
      uint32_t j = m;
      for (; j > 0 && bytes[j - 1] > edge_byte[e]; --j) {
        bytes[j] = bytes[j - 1];
        targets[j] = targets[j - 1];
      }
      bytes[j] = edge_byte[e];
      targets[j] = to[edge_target[e]];
    }
    for (; m % 4 != 0; ++m) bytes[m] = 0;
  }
  // Both cases of a letter lead where the small one does.
  for (unsigned c = 0; c < 256; ++c) {
    if (root[c] != 0) root[c] = to[root[c]];
  }
  for (unsigned c = 'A'; c <= 'Z'; ++c) root[c] = root[c + ('a' - 'A')];
  records[used] = records[used + 1] = 0;
  root_ = root;
  records_ = records;
  if (kHeadWords > 0) {
    for (size_t i = 0; i < n; ++i) prefix[i] = to[prefix[i]];
    prefix_ = prefix;
  }
}

#if KEBLO_PIECES
// The starts by a counting sort on the bitmap's word (PlaceStarts).
void FragmentIndex::MakePieces(ByteView word) {
  const Places at = PlacesIn(memory_, word.size);
  for (size_t i = 0; i < word.size; ++i) at.folded[i] = FoldAsciiCase(word.data[i]);
  folded_ = at.folded;
  pieces_.Make(at.folded, word.size, at.bitmap, at.long_bitmap, at.starts);
}

void FragmentIndex::MakeShortPieces() {
  if (!pieces_.Made()) return;
  const Places at = PlacesIn(memory_, word_size_);
  pieces_.MakeShort(at.short_bitmap, at.short_starts);
}

namespace {

// The end of a counting sort of `count` places by their bitmap word
// (word_of(i), below `words`), each word's count already in starts[0,
// words): turns those into where each word's run of places begins, with
// one more for the end, and puts each place in its run, the runs in order.
// Returns where the places lie: just after the starts.
template <typename WordOf>
uint32_t* PlaceStarts(uint32_t* starts, size_t words, size_t count, WordOf word_of) {
  for (size_t i = 1; i < words; ++i) starts[i] += starts[i - 1];
  starts[words] = static_cast<uint32_t>(count);
  uint32_t* const places = starts + words + 1;
  for (size_t i = count; i-- > 0;) places[--starts[word_of(i)]] = static_cast<uint32_t>(i);
  return places;
}

}  // namespace

// The starts of the runs of kShortLeast bytes as the pieces' ones: a
// counting sort on their word.
void PieceFilter::MakeShort(unsigned char* bitmap, uint32_t* starts) {
  if (short_pieces_ != nullptr) return;
  const unsigned char* const folded = folded_;
  const size_t n = n_;
  uint64_t* const bits = reinterpret_cast<uint64_t*>(bitmap);
  const size_t words = size_t{1} << ShortWordBits(n);
  for (size_t i = 0; i < words; ++i) bits[i] = 0;
  for (size_t i = 0; i <= words; ++i) starts[i] = 0;
  short_shift_ = 64 - ShortWordBits(n);
  auto head_at = [folded](size_t i) {
    uint32_t head;
    __builtin_memcpy(&head, folded + i, sizeof head);
    return head;
  };
  auto word_of_run = [&](size_t i) { return ShortRunWord(head_at(i)); };
  const size_t runs = n - kShortLeast + 1;
  for (size_t i = 0; i < runs; ++i) {
    const uint32_t head = head_at(i);
    for (size_t size = kShortLeast; size < kPiece && i + size <= n; ++size) {
      const uint64_t hash = ShortPieceHash(head, head_at(i + size - kShortLeast), size);
      bits[hash >> short_shift_] |= BitsOf(hash);
    }
    ++starts[ShortRunWord(head)];
  }
  short_piece_starts_ = PlaceStarts(starts, words, runs, word_of_run);
  short_starts_ = starts;
  short_pieces_ = bits;
}

bool PieceFilter::TellShort(ByteView entry, bool* occurs) const {
  uint32_t head, tail;
  __builtin_memcpy(&head, entry.data, sizeof head);
  __builtin_memcpy(&tail, entry.data + entry.size - sizeof tail, sizeof tail);
  const uint64_t hash = ShortPieceHash(head, tail, entry.size);
  const uint64_t bits = BitsOf(hash);
  *occurs = false;
  if ((short_pieces_[hash >> short_shift_] & bits) != bits) return true;
  const size_t head_word = ShortRunWord(head);
  const uint32_t from = short_starts_[head_word], to = short_starts_[head_word + 1];
  if (to - from > kCandidatesMost) return false;
  const ByteView folded{folded_, n_};
  for (uint32_t k = from; k < to; ++k) {
    if (OccursAtIgnoringAsciiCase(folded, short_piece_starts_[k], entry)) {
      *occurs = true;
      return true;
    }
  }
  return true;
}

void PieceFilter::Make(const unsigned char* folded, size_t n, unsigned char* bitmap, unsigned char* long_bitmap,
                       uint32_t* starts) {
  const ByteView word{folded, n};
  folded_ = folded;
  n_ = n;
  bool held[256] = {};  // the word's bytes, folded
  for (size_t i = 0; i < n; ++i) held[folded[i]] = true;
  unsigned different = 0, hashed = 0;  // and as the pieces are hashed, with their 0x20 bits set
  for (unsigned c = 0; c < 256; ++c) {
    different += held[c] ? 1 : 0;
    hashed += (c & 0x20) != 0 && (held[c] || held[c & ~0x20u]) ? 1 : 0;
  }
  uint64_t* bits = reinterpret_cast<uint64_t*>(bitmap);
  const size_t words = size_t{1} << PieceWordBits(word.size);
  for (size_t i = 0; i < words; ++i) bits[i] = 0;
  pieces_ = bits;
  piece_shift_ = 64 - PieceWordBits(word.size);
  // The long pieces, where the eight-byte ones as they are hashed are fewer
  // than 1024 times the word's places: long enough that the word's bytes
  // make that many of them, or kLongPieceMost.
  auto kinds_enough = [&](unsigned bytes, size_t length) {
    const uint64_t enough = 1024 * uint64_t{word.size};
    uint64_t kinds = 1;
    for (size_t i = 0; i < length && kinds < enough; ++i) kinds *= bytes;
    return kinds >= enough;
  };
  if (word.size >= kLongPieceLeast && !kinds_enough(hashed, kPiece)) {
    size_t length = kLongPieceLeast;
    while (!kinds_enough(different, length) && length < kLongPieceMost && length + kPiece <= word.size) {
      length += kPiece;
    }
    long_piece_ = length;
    long_folded_ = hashed < different;
    uint64_t* long_bits = reinterpret_cast<uint64_t*>(long_bitmap);
    for (size_t i = 0; i < words; ++i) long_bits[i] = 0;
    for (size_t i = 0; i + length <= word.size; ++i) {
      const uint64_t hash = LongPieceHash(folded + i);
      long_bits[hash >> piece_shift_] |= BitsOf(hash);
    }
    long_pieces_ = long_bits;
  }
  for (size_t i = 0; i <= words; ++i) starts[i] = 0;
  const size_t pieces = word.size - kPiece + 1;
  for (size_t i = 0; i < pieces; ++i) {
    size_t in;
    const uint64_t set = PieceBits(folded + i, &in);
    bits[in] |= set;
    ++starts[in];
  }
  piece_starts_ = PlaceStarts(starts, words, pieces, [&](size_t i) {
    size_t in;
    PieceBits(folded + i, &in);
    return in;
  });
  starts_ = starts;
}
#else
void FragmentIndex::MakePieces(ByteView) {}
void PieceFilter::Make(const unsigned char*, size_t, unsigned char*, unsigned char*, uint32_t*) {}
void FragmentIndex::MakeShortPieces() {}
void PieceFilter::MakeShort(unsigned char*, uint32_t*) {}
bool PieceFilter::TellShort(ByteView, bool*) const { return false; }
void FragmentIndex::MakeSubstrings(ByteView) {}
void SubstringBitmap::Make(ByteView, unsigned char*) {}
uint64_t SubstringBitmap::HashOf(const unsigned char*, size_t) { return 0; }
uint64_t SubstringBitmap::Bits(uint64_t, size_t, size_t* in) const {
  *in = 0;
  return 0;
}
#endif

// State s of the automaton is row s + 1, and is held as that row's start;
// row 0, no state, leads nowhere, and so does column 0, the class of the
// bytes the word does not hold.
bool FragmentIndex::LayOutDense(ByteView word, uint32_t states, const uint32_t* root, const uint32_t* first,
                                const uint32_t* edge_next, const uint32_t* edge_target, const unsigned char* edge_byte,
                                unsigned char* memory) {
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
// Each step takes the next eight bytes, folded, in one load (so in the
// machine's byte order: the bitmap is built and read on one machine), or
// the last few as the low bytes of a number, zeros above them. Step i goes
// to lane i % 4: four multiplications at a time, not each waiting on the
// last, as a long entry's did.
#ifdef KEBLO_SSE2_FOLD
namespace {

// FoldedEight() of the eight bytes at `bytes` and of the eight after them, in
// a few vector steps instead of a dozen for each.
inline void FoldedPair(const unsigned char* bytes, uint64_t* first, uint64_t* second) {
  const __m128i folded = FoldedSixteen(bytes);
  *first = static_cast<uint64_t>(_mm_cvtsi128_si64(folded));
  *second = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(folded, folded)));
}

}  // namespace
#endif

uint64_t SubstringBitmap::HashOf(const unsigned char* bytes, size_t size) {
  uint64_t a = 0, b = 0, c = 0, d = 0;
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
#ifdef KEBLO_SSE2_FOLD
    uint64_t x[4];
    FoldedPair(bytes + i, &x[0], &x[1]);
    FoldedPair(bytes + i + 16, &x[2], &x[3]);
    a = HashStep(a, x[0]);
    b = HashStep(b, x[1]);
    c = HashStep(c, x[2]);
    d = HashStep(d, x[3]);
#else
    a = HashStep(a, FoldedEight(bytes + i));
    b = HashStep(b, FoldedEight(bytes + i + 8));
    c = HashStep(c, FoldedEight(bytes + i + 16));
    d = HashStep(d, FoldedEight(bytes + i + 24));
#endif
  }
  const size_t left = size - i;
  if (left >= 8) a = HashStep(a, FoldedEight(bytes + i));
  if (left >= 16) b = HashStep(b, FoldedEight(bytes + i + 8));
  if (left >= 24) c = HashStep(c, FoldedEight(bytes + i + 16));
  if (left % 8 != 0) {
    uint64_t rest = 0;
    for (size_t j = left / 8 * 8; j < left; ++j) {
      rest |= static_cast<uint64_t>(FoldAsciiCase(bytes[i + j])) << (8 * (j % 8));
    }
    uint64_t* const lane[] = {&a, &b, &c, &d};
    *lane[left / 8] = HashStep(*lane[left / 8], rest);
  }
  return Joined(a, b, c, d);
}

// With the length, so that a substring and the same bytes and zeros after
// them differ; the word from the top bits, the four bits from lower ones.
uint64_t SubstringBitmap::Bits(uint64_t hash, size_t size, size_t* in) const {
  const uint64_t mix = (hash ^ hash >> 29 ^ size) * 0xBF58476D1CE4E5B9u;
  *in = static_cast<size_t>(mix >> shift_);
  return uint64_t{1} << (mix >> 16 & 63) | uint64_t{1} << (mix >> 22 & 63) | uint64_t{1} << (mix >> 28 & 63) |
         uint64_t{1} << (mix >> 34 & 63);
}

// Each substring's hash, from each start, growing a byte at a time: the
// lanes of its whole eight-byte steps, then the bytes after them in the
// next lane.
void FragmentIndex::MakeSubstrings(ByteView word) {
  if (dense_ == nullptr || word.size < SubstringBitmap::kLongEntry || substrings_.Made()) return;
  substrings_.Make(word, PlacesIn(memory_, word.size).bitmap);
}

void SubstringBitmap::Make(ByteView word, unsigned char* memory) {
  uint64_t* bits = reinterpret_cast<uint64_t*>(memory);
  const size_t words = size_t{1} << WordBits(word.size);
  for (size_t i = 0; i < words; ++i) bits[i] = 0;
  shift_ = 64 - WordBits(word.size);
  const auto put = [this, bits](uint64_t hash, size_t size) {
    size_t in;
    const uint64_t set = Bits(hash, size, &in);
    bits[in] |= set;
  };
  for (size_t from = 0; from + kLongEntry <= word.size; ++from) {
    const unsigned char* const p = word.data + from;
    const size_t most = word.size - from;
    uint64_t lane[4] = {HashStep(0, FoldedEight(p)), HashStep(0, FoldedEight(p + 8)), 0, 0};
    for (size_t whole = kLongEntry;; whole += 8) {
      const uint64_t ab = Pair(lane[0], lane[1]), cd = Pair(lane[2], lane[3]);
      put(Halves(ab, cd), whole);
      // The bytes after them in lane k, the half it is not in as it stays.
      const unsigned k = (whole / 8) % 4;
      uint64_t rest = 0;
      for (size_t j = 0; j < 7 && whole + j < most; ++j) {
        rest |= static_cast<uint64_t>(FoldAsciiCase(p[whole + j])) << (8 * j);
        const uint64_t moved = HashStep(lane[k], rest);
        put(k < 2 ? Halves(k == 0 ? Pair(moved, lane[1]) : Pair(lane[0], moved), cd)
                  : Halves(ab, k == 2 ? Pair(moved, lane[3]) : Pair(lane[2], moved)),
            whole + j + 1);
      }
      if (whole + 8 > most) break;
      lane[k] = HashStep(lane[k], FoldedEight(p + whole));
    }
  }
  bits_ = bits;
}

#endif

// Halving without branches narrows a state's bytes to eight; those are
// compared at once as one 64-bit word, in which the byte sought becomes the
// lowest zero byte (found with the usual borrow trick). A record's bytes may
// be read a little past their end: its targets, or the padding, follow.
uint32_t FragmentIndex::Next(uint32_t state, unsigned char folded) const {
  const uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const uint32_t count = state & kCountMask;
  const uint32_t* record = Record(state) + kHeadWords;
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

#if KEBLO_PIECES
namespace {

// How many bytes from the start of `entry` are those of `folded`, ASCII
// case folded: 32 at a time while they are the same bytes, then eight at a
// time.
size_t CommonLength(const unsigned char* entry, const unsigned char* folded, size_t most) {
  size_t i = 0;
#ifdef KEBLO_SSE2_FOLD
  auto same = [&](size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entry + at)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(folded + at)));
  };
  for (; i + 32 <= most; i += 32) {
    if (_mm_movemask_epi8(_mm_and_si128(same(i), same(i + 16))) != 0xFFFF) break;
  }
#endif
  for (; i + 8 <= most; i += 8) {
    uint64_t x, y;
    __builtin_memcpy(&x, entry + i, sizeof x);
    __builtin_memcpy(&y, folded + i, sizeof y);
    if (x != y && FoldAsciiCaseEach(x) != y) break;
  }
  while (i < most && FoldAsciiCase(entry[i]) == folded[i]) ++i;
  return i;
}

}  // namespace

// Each piece before the last, from the entry's end, but no more than
// kPiecesMost: past them the walk, which compares many bytes at a time once
// it has gone kLongWalk (see LongWalk), costs less than a load for each
// piece. And the first piece. Then the entry where its last piece starts in
// the word, if that is in few places.
bool PieceFilter::TellByOtherPieces(ByteView entry, size_t last, bool* occurs) const {
  *occurs = false;
  const size_t stop = entry.size > kPiecesMost + kPiece - 1 ? entry.size - kPiecesMost : kPiece - 1;
  // First the first piece and every eighth: a byte that the word does not
  // have after the ones before it spoils all pieces over it, and one of
  // these is among them, in an eighth of the loads.
  if (!HasPiece(entry.data)) return true;
  const ptrdiff_t lowest = static_cast<ptrdiff_t>(stop) - static_cast<ptrdiff_t>(kPiece) + 1;
  for (ptrdiff_t p = static_cast<ptrdiff_t>(entry.size - kPiece) - 1; p >= lowest; p -= kPiece) {
    if (!HasPiece(entry.data + p)) return true;
  }
  for (size_t i = entry.size - 1; i > stop; --i) {
    if (!HasPiece(entry.data + i - kPiece)) return true;
  }
  if (stop >= kPiece && !HasPiece(entry.data)) return true;
  const uint32_t from = starts_[last], to = starts_[last + 1];
  if (to - from > kCandidatesMost) return false;
  const size_t before = entry.size - kPiece;  // the bytes before the last piece
  for (uint32_t k = from; k < to; ++k) {
    const size_t start = piece_starts_[k];
    if (start >= before && CommonLength(entry.data, folded_ + start - before, entry.size) == entry.size) {
      *occurs = true;
      return true;
    }
  }
  return true;
}
#else
bool PieceFilter::TellByOtherPieces(ByteView, size_t, bool* occurs) const {
  *occurs = false;
  return false;
}
#endif

bool FragmentIndex::Scan(ByteView entry, size_t most, size_t* spent, bool* occurs) const {
  *spent = 0;
  *occurs = entry.size == 0 ? !word_empty_ : false;
  if (entry.size == 0 || entry.size > word_size_) return true;
  if (entry.size > kScanLongest) return false;
  const unsigned char first = FoldAsciiCase(entry.data[0]);
  size_t steps = 0;
  for (size_t at = 0; at + entry.size <= word_size_; ++at) {
    if (++steps > most) break;
    if (folded_[at] != first) continue;
    size_t i = 1;
    while (i < entry.size && folded_[at + i] == FoldAsciiCase(entry.data[i])) ++i;
    steps += i;
    if (i == entry.size) {
      *occurs = true;
      break;
    }
  }
  *spent = steps;
  return steps <= most;
}

bool FragmentIndex::Walk(ByteView entry, bool by_substrings, size_t* steps) const {
  *steps = 0;
  if (entry.size == 0) return !word_empty_;
  if (dense_ != nullptr) {
    if (KEBLO_PIECES && by_substrings && entry.size >= SubstringBitmap::kLongEntry && !substrings_.MayHold(entry)) {
      return false;
    }
    uint32_t state = dense_root_;
    for (size_t i = 0; i < entry.size; ++i) {
      state = dense_[state | class_[entry.data[i]]];
      if (state == 0) {
        *steps = i + 1;
        return false;
      }
    }
    *steps = entry.size;
    return true;
  }
  uint32_t state = root_[entry.data[0]];
  for (size_t i = 1; state != 0 && i < entry.size; ++i) {
    if (KEBLO_PIECES && i == kLongWalk) return LongWalk(state, entry, i);
    state = Next(state, FoldAsciiCase(entry.data[i]));
  }
  return state != 0;
}

#if KEBLO_PIECES
// A walk that has gone far, as through a long run or a repeat in the word,
// could go on a byte at a time for as long: instead, the entry's next bytes
// are compared with what follows where the bytes walked first end in the
// word, many at a time. Where they agree for a while, the walk goes on
// from the state of all the bytes that agree, which is the state of the
// word's prefix up to there or one on its chain of suffix links (the one
// whose length range holds theirs); then it takes the next byte, which may
// go on elsewhere in the word. Where that state lies too far up the chain,
// the walk takes those bytes one at a time, as it would have.
bool FragmentIndex::LongWalk(uint32_t state, ByteView entry, size_t walked) const {
  size_t i = walked;
  size_t plain_until = 0;  // the bytes before this are walked one at a time
  while (state != 0 && i < entry.size) {
    if (i >= plain_until) {
      const uint32_t* head = Record(state);
      const size_t end = head[2];  // entry[0, i) is word[end + 1 - i, end + 1)
      size_t most = word_size_ - end - 1;
      if (most > entry.size - i) most = entry.size - i;
      const size_t agree = CommonLength(entry.data + i, folded_ + end + 1, most);
      if (i + agree == entry.size) return true;
      if (agree >= kJumpLeast) {
        const size_t length = i + agree;
        uint32_t up = prefix_[end + agree];
        unsigned climbs = 0;
        while (up != 0 && LinkLength(up) >= length && climbs < kClimbsMost) {
          up = Record(up)[1];
          ++climbs;
        }
        if (up != 0 && LinkLength(up) < length) {
          state = up;
          i = length;
        } else {
          plain_until = length;
        }
      }
    }
    state = Next(state, FoldAsciiCase(entry.data[i]));
    ++i;
  }
  return state != 0;
}
#endif

}  // namespace keblo
