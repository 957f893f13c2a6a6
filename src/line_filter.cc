#include "line_filter.h"

#include "match.h"
#include "scan.h"

namespace keblo {
namespace {

// first_class_ values; 0 is a byte not in the word.
constexpr unsigned char kInWord = 1;
constexpr unsigned char kLineEnd = 2;  // LF, CR, NUL: an empty or odd entry, always read

unsigned PairIndex(unsigned char first, unsigned char second) {
  return static_cast<unsigned>(FoldAsciiCase(first)) << 8 | FoldAsciiCase(second);
}

// Exact for letters, whose low five bits tell them apart; other bytes share
// the place of a letter, which only lets more lines through.
unsigned TripleIndex(const unsigned char* bytes) {
  // (Folding changes no letter's low five bits.)
  return (bytes[0] & 31u) << 10 | (bytes[1] & 31u) << 5 | (bytes[2] & 31u);
}

// Whether the bytes hold an LF or a Ctrl-Z, eight at a time (a byte that
// is one becomes a zero byte, which the borrow trick finds).
bool HoldsLfOrCtrlZ(ByteView bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  size_t i = 0;
  for (; __STDC_HOSTED__ && i + 8 <= bytes.size; i += 8) {  // (DOS: a short word, a byte at a time)
    uint64_t x;
    __builtin_memcpy(&x, bytes.data + i, sizeof x);
    const uint64_t lf = x ^ (kOnes * kLf), ctrl_z = x ^ (kOnes * kCtrlZ);
    if ((((lf - kOnes) & ~lf) | ((ctrl_z - kOnes) & ~ctrl_z)) & kHighs) return true;
  }
  for (; i < bytes.size; ++i) {
    if (bytes.data[i] == kLf || bytes.data[i] == kCtrlZ) return true;
  }
  return false;
}

bool IsAsciiLetter(unsigned char c) { return FoldAsciiCase(c) >= 'a' && FoldAsciiCase(c) <= 'z'; }

// The filter's tables are sets of small numbers, a bit each.
bool Has(const uint64_t* bits, unsigned i) { return ((bits[i / 64] >> (i % 64)) & 1) != 0; }
void Add(uint64_t* bits, unsigned i) { bits[i / 64] |= uint64_t{1} << (i % 64); }

// The start of the line that holds data[at]: just after the last LF before
// it, or `from`. (Through a long line, 16 bytes at a time.)
size_t LineStartOf(const unsigned char* data, size_t from, size_t at) {
  size_t p = at;
#ifdef KEBLO_X86_VECTORS
  const __m128i lf = _mm_set1_epi8(kLf);
  for (; p - from >= 16; p -= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p - 16));
    const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    if (lfs != 0) return p - 16 + static_cast<size_t>(32 - __builtin_clz(lfs));
  }
#endif
  for (; p > from; --p) {
    if (data[p - 1] == kLf) return p;
  }
  return from;
}

// The vector code: leaf functions, see scan.h.
#ifdef KEBLO_X86_VECTORS

// The start of the line that holds bit `bit` of the 64-byte block at
// `base`, given the block's LF bits and where the line under way when the
// block began starts.
inline size_t LineStartIn(uint64_t lf, unsigned bit, size_t base, size_t line) {
  const uint64_t before = lf & ((uint64_t{1} << bit) - 1);
  return before == 0 ? line : base + 64 - static_cast<size_t>(__builtin_clzll(before));
}

inline unsigned LowestBit(uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

KEBLO_TARGET_AVX2 inline uint32_t Bits(__m256i bytes) { return static_cast<uint32_t>(_mm256_movemask_epi8(bytes)); }

KEBLO_TARGET_AVX2 inline uint64_t Join(uint32_t low, uint32_t high) { return low | static_cast<uint64_t>(high) << 32; }

// One bit per byte of a 64-byte block.
struct BlockMasks {
  uint64_t lf;      // LF
  uint64_t stops;   // not the word's byte, or where an entry may end
  uint64_t ends;    // where an entry may end: LF, CR, NUL, and a few more
  uint64_t ctrl_z;  // Ctrl-Z
};

// The filter's nibble table marks, by low nibble, the high nibbles of the
// word's bytes (8 and up sharing the mark of 7), and high nibble 0 also for
// LF, CR and NUL. So a byte is taken for the word's when its two nibbles
// meet in the table, and for an end when they meet in row 0: both supersets,
// which only ever let more lines through.
KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) void Classify(__m256i bytes, __m256i nibbles,
                                                                      uint32_t masks[4]) {
  const __m256i rows = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                        1, 2, 4, 8, 16, 32, 64, -128, -128, -128, -128, -128, -128, -128, -128, -128);
  const __m256i low = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
  const __m256i hit = _mm256_and_si256(_mm256_shuffle_epi8(nibbles, low), _mm256_shuffle_epi8(rows, high));
  const __m256i end = _mm256_slli_epi16(hit, 7);  // row 0, in each byte's top bit
  const __m256i stop = _mm256_or_si256(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256()), end);
  masks[0] = Bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kLf)));
  masks[1] = Bits(stop);
  masks[2] = Bits(end);
  masks[3] = Bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kCtrlZ)));
}

KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) BlockMasks MasksOf(const unsigned char* block,
                                                                           __m256i nibbles) {
  uint32_t low[4], high[4];
  Classify(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), nibbles, low);
  Classify(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)), nibbles, high);
  return BlockMasks{Join(low[0], high[0]), Join(low[1], high[1]), Join(low[2], high[2]), Join(low[3], high[3])};
}

// The CRs of a 64-byte block.
KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) uint64_t CrBits(const unsigned char* block) {
  const __m256i cr = _mm256_set1_epi8(kCr);
  return Join(Bits(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), cr)),
              Bits(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)), cr)));
}

// The tables for the pairs: see FirstBytesFilter::MakePairClasses.
constexpr size_t kPairTableSize = 80;
struct PairVectors {
  __m256i high, rows_low, rows_high, rows3_low, rows3_high, bit;
};

KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) __m256i Wide(const unsigned char* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) PairVectors PairVectorsOf(const unsigned char* table) {
  return PairVectors{Wide(table), Wide(table + 16), Wide(table + 32), Wide(table + 48), Wide(table + 64),
                     _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                      1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128)};
}

KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) __m256i ClassesOf(__m256i bytes, const PairVectors& v) {
  const __m256i low = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
  return _mm256_xor_si256(low, _mm256_shuffle_epi8(v.high, high));  // the low nibble as it is
}

KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) __m256i Load(const unsigned char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Of 32 bytes whose classes are `second`, those whose pair with the byte
// before them, whose class is in `first`, is in none of the rows' pairs.
KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) uint32_t Unpaired(__m256i first, __m256i second,
                                                                          __m256i rows_low, __m256i rows_high,
                                                                          const PairVectors& v) {
  // Bit 3 of the second class, moved to the top of its byte, picks the row half.
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows_low, first),
                                         _mm256_shuffle_epi8(rows_high, first), _mm256_slli_epi16(second, 4));
  return Bits(_mm256_cmpeq_epi8(_mm256_and_si256(row, _mm256_shuffle_epi8(v.bit, second)), _mm256_setzero_si256()));
}

// The classes of the 32 bytes before data + at. Before the data stand bytes
// that no line of it holds (copies of its first), for the caller to leave
// out.
KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) __m256i ClassesBefore(const unsigned char* data, size_t at,
                                                                              const PairVectors& v) {
  if (at >= 32) return ClassesOf(Load(data + at - 32), v);
  unsigned char before[32];
  for (unsigned i = 0; i < 32; ++i) before[i] = data[i + at < 32 ? 0 : i + at - 32];
  return ClassesOf(Load(before), v);
}

// The bytes of the 64-byte block at data + at that do not follow the byte
// before them, or the one three before them, as any byte of the word does.
// `*classes` holds the classes of the 32 bytes before the block, and then
// those of its last 32: each byte is classified once, and the bytes one and
// three before each are those classes shifted.
KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) void UnpairedBytes(const unsigned char* data, size_t at,
                                                                           const PairVectors& v, __m256i* classes,
                                                                           uint64_t* next_to, uint64_t* three_apart) {
  uint32_t one[2], three[2];
  for (unsigned h = 0; h < 2; ++h) {
    const __m256i second = ClassesOf(Load(data + at + 32 * h), v);
    // The 16 classes across the middle of the 64 bytes from *classes on.
    const __m256i across = _mm256_permute2x128_si256(*classes, second, 0x21);
    one[h] = Unpaired(_mm256_alignr_epi8(second, across, 15), second, v.rows_low, v.rows_high, v);
    three[h] = Unpaired(_mm256_alignr_epi8(second, across, 13), second, v.rows3_low, v.rows3_high, v);
    *classes = second;
  }
  *next_to = Join(one[0], one[1]);
  *three_apart = Join(three[0], three[1]);
}

// A line can only pass if its first byte that is not the word's is where an
// entry may end (LF, NUL, a CR before an LF). Call both kinds of byte
// "stops": then the first stop of each line is found for all lines of a
// block at once, as the bits that subtracting the line starts from the
// stops clears. A CR before anything but an LF is an ordinary byte: a stop
// when the word lacks it (`cr_in_word` false), and no end. With a
// `pair_table`, a byte that does not follow the one before it, or the one
// three before it, as in the word (by their classes) is a stop too, unless
// the line starts after that byte before it. Scans blocks from
// progress->next until one has such lines, or a Ctrl-Z: true then, with the
// block's masks in *progress; false when less than a block is left. With
// the pairs, where the lines are much like the word's and a block seldom
// lacks one that passes, `judge` first looks at those lines (of the block at
// `base`, by its LFs and the line under way there): the scan goes on past
// a block none of which it lets through.
// (Two copies, with the pairs and without: the pairs' tables take registers
// that the loop without them would otherwise spill to and from memory.)
template <bool kPairs, typename Judge>
KEBLO_TARGET_AVX2 inline __attribute__((always_inline)) bool ScanBlocksOf(const unsigned char* data, size_t limit,
                                                                          const unsigned char* nibble_table,
                                                                          const unsigned char* pair_table,
                                                                          bool cr_in_word,
                                                                          LineFilter::Progress* progress,
                                                                          const Judge& judge) {
  const __m256i nibbles = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibble_table)));
  PairVectors pairs;
  __m256i classes = _mm256_setzero_si256();
  const size_t start = progress->next;
  if (kPairs) {
    pairs = PairVectorsOf(pair_table);
    if (start + 64 <= limit) classes = ClassesBefore(data, start, pairs);
  }
  size_t at = start, line = progress->next_line;
  uint64_t carry = progress->carry, borrow = progress->borrow, last_lfs = progress->last_lfs;
  bool any = false;
  for (; !any && at + 64 <= limit; at += 64) {
    const BlockMasks block = MasksOf(data + at, nibbles);
    const uint64_t starts = (block.lf << 1) | carry;
    carry = block.lf >> 63;
    uint64_t stops = block.stops, ends = block.ends;
    if (kPairs) {
      // Only pairs within a line: not where a line starts at the byte or
      // (for the pairs three apart) at one of the two before it.
      uint64_t next_to, three_apart;
      UnpairedBytes(data, at, pairs, &classes, &next_to, &three_apart);
      const uint64_t near_start = starts | (block.lf << 2 | last_lfs >> 1) | (block.lf << 3 | last_lfs);
      stops |= (next_to & ~starts) | (three_apart & ~near_start);
    }
    last_lfs = block.lf >> 61;
    uint64_t less = stops - starts, difference = less - borrow;
    uint64_t passes = stops & ~difference & ends;
    if (passes != 0) {
      // Taken for ends, the CRs before anything but an LF may be what let
      // lines pass: look again without them. (Where no line passes, they
      // were no line's first stop, and leaving them out changes nothing.)
      // The byte after the block's last is not here yet: it may be an LF.
      const uint64_t lf_next = (block.lf >> 1) | (at + 64 == limit || data[at + 64] == kLf ? uint64_t{1} << 63 : 0);
      const uint64_t plain_cr = CrBits(data + at) & ~lf_next;
      if (plain_cr != 0) {
        if (cr_in_word) stops &= ~plain_cr;
        ends &= ~plain_cr;
        less = stops - starts;
        difference = less - borrow;
        passes = stops & ~difference & ends;
      }
    }
    borrow = (stops < starts || less < borrow) ? 1 : 0;
    if ((passes | block.ctrl_z) != 0 && (!kPairs || block.ctrl_z != 0 || judge(at, line, block.lf, passes))) {
      progress->base = at;
      progress->line = line;
      progress->lf = block.lf;
      progress->passes = passes;
      progress->ctrl_z = block.ctrl_z;
      any = true;
    }
    if (block.lf != 0) line = at + 64 - static_cast<size_t>(__builtin_clzll(block.lf));
  }
  progress->next = at;
  progress->next_line = line;
  progress->carry = carry;
  progress->last_lfs = last_lfs;
  progress->borrow = borrow;
  progress->classified += at - start;
  return any;
}

template <typename Judge>
KEBLO_TARGET_AVX2 bool ScanBlocks(const unsigned char* data, size_t limit, const unsigned char* nibble_table,
                                  const unsigned char* pair_table, bool cr_in_word, LineFilter::Progress* progress,
                                  const Judge& judge) {
  return pair_table != nullptr
             ? ScanBlocksOf<true>(data, limit, nibble_table, pair_table, cr_in_word, progress, judge)
             : ScanBlocksOf<false>(data, limit, nibble_table, nullptr, cr_in_word, progress, judge);
}

// The whole-word search: from *at, 32 positions at a time, for positions
// whose byte is the word's first and whose byte size - 1 on is its last, up
// to `last_fit`. Returns those of the first 32 that have any, with the
// Ctrl-Z bits of the same 32 bytes in *ctrl_z, *at left on them; 0 when the
// positions left are fewer than 32, *at on the first of them.
KEBLO_TARGET_AVX2 uint32_t ScanForWord(const unsigned char* data, size_t from, size_t limit, size_t* at, size_t last_fit,
                                       size_t size, unsigned char first_byte, unsigned char last_byte,
                                       uint32_t* ctrl_z) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(first_byte));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(last_byte));
  const __m256i first_case = _mm256_set1_epi8(IsAsciiLetter(first_byte) ? 0x20 : 0);
  const __m256i last_case = _mm256_set1_epi8(IsAsciiLetter(last_byte) ? 0x20 : 0);
  const __m256i end = _mm256_set1_epi8(kCtrlZ);
  const __m256i lf = _mm256_set1_epi8(kLf), cr = _mm256_set1_epi8(kCr), nul = _mm256_setzero_si256();
  for (size_t p = *at; p + 32 <= last_fit + 1; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + size - 1));
    uint32_t hits = Bits(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_case), first),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(b, last_case), last)));
    if (hits != 0) {
      // Only a hit at a line start, with what may end an entry right after
      // it, can be a line that is the word.
      const uint32_t line_start = Bits(_mm256_cmpeq_epi8(a, lf)) << 1 | (p == from || data[p - 1] == kLf ? 1 : 0);
      hits &= line_start;
      if (hits != 0 && p + size + 33 <= limit) {
        // A CR ends it only before an LF or a Ctrl-Z.
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + size));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + size + 1));
        const __m256i cr_end = _mm256_and_si256(_mm256_cmpeq_epi8(c, cr),
                                                _mm256_or_si256(_mm256_cmpeq_epi8(d, lf), _mm256_cmpeq_epi8(d, end)));
        hits &= Bits(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(c, lf), cr_end),
                                     _mm256_or_si256(_mm256_cmpeq_epi8(c, nul), _mm256_cmpeq_epi8(c, end))));
      }
    }
    const uint32_t z = Bits(_mm256_cmpeq_epi8(a, end));
    if ((hits | z) != 0) {
      *at = p;
      *ctrl_z = z;
      return hits;
    }
    *at = p + 32;
  }
  *ctrl_z = 0;
  return 0;
}

// The first Ctrl-Z in data[from, limit), or `limit`.
KEBLO_TARGET_AVX2 size_t FindCtrlZ(const unsigned char* data, size_t from, size_t limit) {
  const __m256i ctrl_z = _mm256_set1_epi8(kCtrlZ);
  for (size_t p = from; p + 64 <= limit; p += 64) {
    const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p)), ctrl_z);
    const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 32)), ctrl_z);
    const uint64_t bits = Join(Bits(a), Bits(b));
    if (bits != 0) return p + LowestBit(bits);
  }
  size_t p = from + (limit - from) / 64 * 64;
  for (; p < limit; ++p) {
    if (data[p] == kCtrlZ) return p;
  }
  return limit;
}
#endif

}  // namespace

// The four bytes side by side, each with its 0x20 bit set, hashed to a bit
// of the table. That bit is all that tells the cases of a letter apart; it
// also takes a few other bytes for each other (such as @ and `), which
// only ever lets more lines through, in one instruction instead of a dozen.
// (Inlined: it is asked twice for most lines judged alone.)
__attribute__((always_inline)) inline unsigned FirstBytesFilter::QuadIndex(const unsigned char* bytes) {
  if (!KEBLO_PIECES) return 0;
  uint32_t x;  // in the machine's byte order: the table is made with this same function
  __builtin_memcpy(&x, bytes, sizeof x);
  return static_cast<unsigned>(((x | 0x20202020u) * 0x9E3779B1u) >> 14);
}

__attribute__((always_inline)) inline bool FirstBytesFilter::HasQuad(const unsigned char* bytes) const {
  return Has(quad_bits_, QuadIndex(bytes));
}

LineFilter::LineFilter(Rule rule, ByteView word, bool simd, bool pairs_at_once) : avx2_(simd && HasAvx2()) {
  bool no_line = word.size == 0 && rule == Rule::kFragment;
  if (rule == Rule::kWholeWord) no_line = HoldsLfOrCtrlZ(word);
  if (no_line) {
    mode_ = Mode::kNoLine;
  } else if (rule == Rule::kWholeWord && word.size > 0) {
    mode_ = Mode::kWordAtLineStart;
    word_at_line_start_.Make(word, simd);
  } else {
    mode_ = Mode::kFirstBytes;
    first_bytes_.Make(word, simd, pairs_at_once);
  }
}

void WordAtLineStartFilter::Make(ByteView word, bool simd) {
  word_ = word;
  avx2_ = simd && HasAvx2();
  folded_first_ = FoldAsciiCase(word.data[0]);
  folded_last_ = FoldAsciiCase(word.data[word.size - 1]);
}

void FirstBytesFilter::Make(ByteView word, bool simd, bool pairs_at_once) {
  word_ = word;
  avx2_ = simd && HasAvx2();
  pairs_at_once_ = pairs_at_once;
  pairs_may_tell_ = avx2_ && word.size >= 2 && word.size <= kPairsLongest;
#if !__STDC_HOSTED__
  MakeTables();
  table_state_ = kTablesMade;
#endif
}

void FirstBytesFilter::Tables() const {
#if __STDC_HOSTED__
  unsigned char state = __atomic_load_n(&table_state_, __ATOMIC_ACQUIRE);
  if (state == kTablesMade) return;
  if (state == kTablesUnmade && __atomic_compare_exchange_n(&table_state_, &state, kTablesMaking, false,
                                                            __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
    MakeTables();
    __atomic_store_n(&table_state_, kTablesMade, __ATOMIC_RELEASE);
    return;
  }
  // Another thread is making them: a few hundred microseconds at most,
  // after which this one reads as fast as it does.
  while (__atomic_load_n(&table_state_, __ATOMIC_ACQUIRE) != kTablesMade) {
#ifdef KEBLO_X86_VECTORS
    _mm_pause();
#endif
  }
#endif
}

// The tables, of the word's bytes and their pairs, triples and fours.
void FirstBytesFilter::MakeTables() const {
  const ByteView word = word_;
  __builtin_memset(pairs_, 0, sizeof pairs_);
  __builtin_memset(triples_, 0, sizeof triples_);
  // The word's bytes first, a store each, and their classes from those.
  bool held[256] = {};
  for (size_t i = 0; i < word.size; ++i) held[word.data[i]] = true;
  for (unsigned b = 0; b < 256; ++b) {
    if (!held[b]) continue;
    const unsigned char c = FoldAsciiCase(static_cast<unsigned char>(b));
    first_class_[c] = kInWord;
    Add(in_word_, c);
    if (IsAsciiLetter(c)) {
      first_class_[c - ('a' - 'A')] = kInWord;
      Add(in_word_, c - ('a' - 'A'));
    }
  }
  // Both cases of each letter fold to the same pair. A long word soon
  // holds every pair and triple its bytes can make, and the rest of it
  // then adds none: every 4,096 bytes the sets are counted, and once full
  // the rest is not looked at. (The DOS build's word is short.)
  constexpr size_t kStep = 4096;
  unsigned folded_bytes = 0, classes = 0;
  for (unsigned c = 0; __STDC_HOSTED__ && c < 256; ++c) {
    folded_bytes += Has(in_word_, c) && FoldAsciiCase(static_cast<unsigned char>(c)) == c;
    if (c < 32) classes += held[c] || held[c + 32] || held[c + 64] || held[c + 96] || held[c + 128] ||
                           held[c + 160] || held[c + 192] || held[c + 224];
  }
  auto full = [](const uint64_t* bits, size_t words, size_t there_can_be) {
    size_t count = 0;
    for (size_t i = 0; i < words; ++i) count += static_cast<size_t>(__builtin_popcountll(bits[i]));
    return count == there_can_be;
  };
  for (size_t i = 0; i + 1 < word.size; ++i) {
    Add(pairs_, PairIndex(word.data[i], word.data[i + 1]));
    if (__STDC_HOSTED__ && i % kStep == kStep - 1 &&
        full(pairs_, sizeof pairs_ / sizeof pairs_[0], folded_bytes * folded_bytes)) {
      break;
    }
  }
  for (size_t i = 0; i + 2 < word.size; ++i) {
    Add(triples_, TripleIndex(word.data + i));
    if (__STDC_HOSTED__ && i % kStep == kStep - 1 &&
        full(triples_, sizeof triples_ / sizeof triples_[0], classes * classes * classes)) {
      break;
    }
  }
  if (KEBLO_PIECES && word.size <= kQuadsLongest) {
    __builtin_memset(quad_bits_, 0, sizeof quad_bits_);
    for (size_t i = 0; i + 4 <= word.size; ++i) {
      Add(quad_bits_, QuadIndex(word.data + i));
    }
    quads_ = true;
  }
  first_class_[kLf] = first_class_[kCr] = first_class_[kNul] = kLineEnd;
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned row = c >> 4 < 7 ? c >> 4 : 7;
    if (first_class_[c] == kInWord) nibbles_[c & 0x0F] |= static_cast<unsigned char>(1u << row);
  }
  nibbles_[kLf] |= 1;
  nibbles_[kCr] |= 1;
  nibbles_[kNul] |= 1;
}

#ifdef KEBLO_X86_VECTORS

// A line whose bytes the nibble table all takes for the word's passes the
// blocks' first test and is judged alone, a few nanoseconds each: most
// lines, when the word holds most letters, or when the list is made of
// lines like the word's. The pairs in such lines rule most of them out in
// the same pass over the block, for a little more work on every block; so
// a reader uses them from when the lines judged alone prove many. They are
// pairs of classes: the low nibble as it is, XOR a value for the high
// nibble, the same for A-Z as for a-z; the values for the letters p-z (and
// what shares their nibbles), then for digits, then for punctuation, each
// chosen to leave the fewest pairs of classes in the word.
//
// The table is made when a reader first needs it, by one thread while the
// others go on without it.
const unsigned char* FirstBytesFilter::PairTable() const {
  unsigned char state = __atomic_load_n(&pair_state_, __ATOMIC_ACQUIRE);
  if (state == kPairsUnmade) {
    if (!pairs_may_tell_) return nullptr;
    if (!__atomic_compare_exchange_n(&pair_state_, &state, kPairsMaking, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_ACQUIRE)) {
      return state == kPairsMade ? pair_table_ : nullptr;
    }
    state = MakePairClasses() ? kPairsMade : kPairsUseless;
    __atomic_store_n(&pair_state_, state, __ATOMIC_RELEASE);
  }
  return state == kPairsMade ? pair_table_ : nullptr;
}

bool FirstBytesFilter::MakePairClasses() const {
  static_assert(sizeof pair_table_ == kPairTableSize, "the vector code reads the whole table");
  unsigned char* const high = pair_table_;
  for (unsigned i = 0; i < 16; ++i) high[i] = static_cast<unsigned char>(i);
  high[4] = high[6] = 0;
  const unsigned char* const bytes = word_.data;
  const size_t size = word_.size;
  auto class_of = [&](unsigned char c) { return static_cast<unsigned>((c & 0x0F) ^ high[c >> 4]); };
  // The rows for the bytes `apart` from each other, at `rows`; returns how
  // many pairs they hold.
  auto fill = [&](size_t apart, unsigned char* rows) {
    for (unsigned i = 0; i < 32; ++i) rows[i] = 0;
    for (size_t i = 0; i + apart < size; ++i) {
      const unsigned first = class_of(bytes[i]), second = class_of(bytes[i + apart]);
      rows[(second >> 3) * 16 + first] |= static_cast<unsigned char>(1u << (second & 7));
    }
    unsigned pairs = 0;
    for (unsigned i = 0; i < 32; ++i) {
      for (unsigned bits = rows[i]; bits != 0; bits &= bits - 1) ++pairs;
    }
    return pairs;
  };
  // Each value v for a high nibble h (and for 7 with 5) is tried on all
  // pairs at once: a byte of that nibble has the class of its low nibble
  // XOR v, and the others keep theirs. So the pairs side by side and three
  // apart are sorted once into those of two other bytes, of a moving first
  // byte, of a moving second one, and of two: rows of 16 bits, a row for
  // each class (or low nibble) of the first byte, a bit for each of the
  // second. For a value the rows of the moving bytes are taken XOR v, and
  // their bits likewise. A nibble that no byte of the word has keeps 0, as
  // every value would leave as many pairs.
  static const unsigned kChosen[] = {5, 3, 2};
  for (unsigned h : kChosen) {
    bool moving[256];
    for (unsigned c = 0; c < 256; ++c) moving[c] = c >> 4 == h || (h == 5 && c >> 4 == 7);
    bool any = false;
    for (size_t i = 0; i < size && !any; ++i) any = moving[bytes[i]];
    unsigned best = 0;
    if (any) {
      unsigned char of[256];
      for (unsigned c = 0; c < 256; ++c) of[c] = static_cast<unsigned char>(class_of(static_cast<unsigned char>(c)));
      uint32_t still[2][16] = {}, first_moves[2][16] = {}, second_moves[2][16] = {}, both_move[2][16] = {};
      for (size_t apart = 1; apart <= 3; apart += 2) {
        const size_t x = apart / 2;
        for (size_t i = 0; i + apart < size; ++i) {
          const unsigned char a = bytes[i], b = bytes[i + apart];
          if (!moving[a]) {
            (moving[b] ? second_moves : still)[x][of[a]] |= 1u << (moving[b] ? b & 0x0F : of[b]);
          } else {
            (moving[b] ? both_move : first_moves)[x][a & 0x0F] |= 1u << (moving[b] ? b & 0x0F : of[b]);
          }
        }
      }
      // The bits of a row, bit j taken to bit j XOR v.
      const auto flipped = [](uint32_t bits, unsigned v) {
        if (v & 1) bits = (bits & 0x5555) << 1 | (bits >> 1 & 0x5555);
        if (v & 2) bits = (bits & 0x3333) << 2 | (bits >> 2 & 0x3333);
        if (v & 4) bits = (bits & 0x0F0F) << 4 | (bits >> 4 & 0x0F0F);
        if (v & 8) bits = (bits & 0x00FF) << 8 | (bits >> 8 & 0x00FF);
        return bits;
      };
      unsigned fewest = ~0u;
      for (unsigned v = 0; v < 16; ++v) {
        unsigned pairs = 0;
        for (size_t x = 0; x < 2; ++x) {
          for (unsigned r = 0; r < 16; ++r) {
            const uint32_t row = still[x][r] | first_moves[x][r ^ v] | flipped(second_moves[x][r], v) |
                                 flipped(both_move[x][r ^ v], v);
            for (uint32_t bits = row; bits != 0; bits &= bits - 1) ++pairs;
          }
        }
        if (pairs < fewest) fewest = pairs, best = v;
      }
    }
    high[h] = static_cast<unsigned char>(best);
    if (h == 5) high[7] = high[5];
  }
  fill(3, pair_table_ + 48);
  return fill(1, pair_table_ + 16) <= kPairsAtMost;
}
#endif

bool FirstBytesFilter::MayStart(const unsigned char* line, size_t available) const {
  for (size_t i = 0; i < 3; ++i) {
    if (i == available) return true;  // cannot tell yet
    const unsigned char kind = first_class_[line[i]];
    if (kind != kInWord) return kind == kLineEnd;
    if (i > 0 && !Has(pairs_, PairIndex(line[i - 1], line[i]))) return false;
  }
  return Has(triples_, TripleIndex(line));
}

bool FirstBytesFilter::MayEnd(const unsigned char* data, size_t line, size_t limit) const {
  // The entry ends at the line's LF (less a CR before it) or at a NUL: look
  // for one no further than an entry as long as the word, a CR and an LF.
  const size_t window_end = limit - line > word_.size + 2 ? line + word_.size + 2 : limit;
  size_t p = line;
  while (p < window_end && data[p] != kLf && data[p] != kNul && data[p] != kCtrlZ) ++p;
  if (p == window_end) return window_end == limit;  // longer than the word, unless the data goes on
  if (data[p] == kCtrlZ) return true;                // where the data ends is the reader's to see
  size_t end = p;
  if (data[p] == kLf && end > line && data[end - 1] == kCr) --end;
  const size_t length = end - line;
  if (length > word_.size) return false;
  if (length == 0) return true;
  const unsigned char last = data[end - 1];
  if (length == 1) return Has(in_word_, last);
  if (!Has(pairs_, PairIndex(data[end - 2], last))) return false;  // both bytes the word's, side by side
  if (length >= 3 && !Has(triples_, TripleIndex(data + end - 3))) return false;
  return true;
}

__attribute__((always_inline)) inline bool FirstBytesFilter::MayBeEntry(const unsigned char* entry, size_t length) const {
  if (length > word_.size) return false;
  if (length == 0) return true;
  if (length == 1) return Has(in_word_, entry[0]);
  const unsigned char* const last = entry + length - 1;
  // The fours first: they rule out the most.
  if (length >= 4 && quads_ && !(HasQuad(last - 3) && HasQuad(entry))) return false;
  if (!Has(pairs_, PairIndex(entry[0], entry[1])) || !Has(pairs_, PairIndex(last[-1], last[0]))) return false;
  return length == 2 || (Has(triples_, TripleIndex(entry)) && Has(triples_, TripleIndex(last - 2)));
}

size_t FirstBytesFilter::Skip(const unsigned char* data, size_t from, size_t limit, FilterProgress* progress) const {
  Tables();
  size_t p = from;
  size_t line = from;  // where the line under way at p starts
#ifdef KEBLO_X86_VECTORS
  if (avx2_) {
    FilterProgress& g = *progress;
    if (g.data == data && g.limit == limit && from >= g.base && from < g.next) {
      // The last call stopped in this block: what is left of it is the
      // lines from `from` on, whose first stops are all at `from` or after.
      g.passes &= ~uint64_t{0} << (from - g.base);
    } else {
      g.data = data;
      g.limit = limit;
      g.base = g.line = g.next = g.next_line = from;
      g.lf = g.passes = g.ctrl_z = g.borrow = 0;
      g.carry = 1;
      g.last_lfs = 4;
    }
    const bool cr_in_word = Has(in_word_, kCr);
    if (pairs_at_once_ && pairs_may_tell_ && !g.pairs) g.pairs = PairTable() != nullptr;
    uint64_t judged = 0;  // kept here, not in *progress, while `data` is read
    // The first of a block's lines that pass and may match: its start, its
    // first stop and the passes after it; false when there is none.
    size_t taken = 0, taken_stop = 0;
    uint64_t left = 0;
    const auto judge = [&](size_t base, size_t line_at, uint64_t lf, uint64_t passes) __attribute__((noinline)) {
      for (; passes != 0; passes &= passes - 1) {
        ++judged;
        const size_t stop = base + LowestBit(passes);
        const size_t t = LineStartIn(lf, LowestBit(passes), base, line_at);
        // Where the stop is an LF, a NUL or a CR LF, the entry is [t, stop).
        const unsigned char c = data[stop];
        const bool ends = c == kLf || c == kNul || (c == kCr && stop + 1 < limit && data[stop + 1] == kLf);
        if (ends ? MayBeEntry(data + t, stop - t) : MayStart(data + t, limit - t) && MayEnd(data, t, limit)) {
          taken = t;
          taken_stop = stop;
          left = passes & (passes - 1);
          return true;
        }
      }
      return false;
    };
    const auto give = [&] {
      g.passes = left;
      g.first_stop = taken_stop;
      g.judged += judged;
      return taken;
    };
    for (;;) {
      if (judge(g.base, g.line, g.lf, g.passes)) return give();
      g.passes = 0;
      g.judged += judged;
      judged = 0;
      if (!g.pairs && pairs_may_tell_ && g.classified >= kPairsAfter && g.judged * kPairsEvery > g.classified) {
        g.pairs = PairTable() != nullptr;
      }
      if (g.ctrl_z != 0) {
        g.data = nullptr;  // the reader ends at that line
        return LineStartIn(g.lf, LowestBit(g.ctrl_z), g.base, g.line);
      }
      if (!ScanBlocks(data, limit, nibbles_, g.pairs ? PairTable() : nullptr, cr_in_word, &g, judge)) break;
      // Only lines before the data's end count.
      if (g.ctrl_z != 0) {
        g.passes &= (g.ctrl_z & (0 - g.ctrl_z)) - 1;
      } else if (g.pairs) {
        return give();  // the block's lines judged, one let through
      }
    }
    g.judged += judged;
    // A line still short of its first stop is left to the reader; any other
    // line under way has been judged and failed.
    if (g.borrow != 0) return g.next_line;
    p = g.next;
    line = g.next_line;
  }
#endif
  const size_t scalar_from = p;
  uint64_t judged = 0;
  for (; p < limit; ++p) {
    judged += p == line ? 1 : 0;
    if ((p == line && MayStart(data + p, limit - p) && MayEnd(data, p, limit)) || data[p] == kCtrlZ) break;
    if (data[p] == kLf) line = p + 1;
  }
  progress->classified += p - scalar_from;
  progress->judged += judged;
  return p == limit ? limit : line;
}

size_t WordAtLineStartFilter::Skip(const unsigned char* data, size_t from, size_t limit,
                                   FilterProgress* progress) const {
  const size_t size = word_.size;
  size_t p = from;
  // The word holds no LF, so comparing it with the data stops within the
  // line; and then the line's entry must end right after it (at an LF, a
  // CR LF, a NUL, a CR that ends the data, or where the data ends), unless
  // what follows is not here yet.
  auto is_word_line = [&](size_t at) {
    if ((at != from && data[at - 1] != kLf) || !EqualsIgnoringAsciiCase(ByteView{data + at, size}, word_)) return false;
    const size_t end = at + size;
    if (end == limit) return true;
    const unsigned char c = data[end];
    if (c == kLf || c == kNul || c == kCtrlZ) return true;
    return c == kCr && (end + 1 == limit || data[end + 1] == kLf || data[end + 1] == kCtrlZ);
  };
  // Counts the bytes searched: from `from` to where the search stopped.
  auto stopped = [&](size_t t) {
    progress->classified += p - from;
    return t;
  };
  if (limit - from >= size) {
    const size_t last_fit = limit - size;
#ifdef KEBLO_X86_VECTORS
    if (avx2_) {
      uint32_t ctrl_z;
      while (uint32_t hits = ScanForWord(data, from, limit, &p, last_fit, size, folded_first_, folded_last_, &ctrl_z)) {
        if (ctrl_z != 0) hits &= (ctrl_z & (0 - ctrl_z)) - 1;
        for (; hits != 0; hits &= hits - 1) {
          const size_t at = p + LowestBit(hits);
          if (is_word_line(at)) return stopped(at);
        }
        if (ctrl_z != 0) return stopped(LineStartOf(data, from, p + LowestBit(ctrl_z)));
        p += 32;
      }
      if (ctrl_z != 0) return stopped(LineStartOf(data, from, p + LowestBit(ctrl_z)));
    }
#endif
    for (; p <= last_fit; ++p) {
      if (data[p] == kCtrlZ) return stopped(LineStartOf(data, from, p));
      if (FoldAsciiCase(data[p]) == folded_first_ && is_word_line(p)) return stopped(p);
    }
  }
  // Lines that start here are too short to be the word, unless the last
  // goes on past the limit.
#ifdef KEBLO_X86_VECTORS
  if (avx2_ && p < limit) {
    p = FindCtrlZ(data, p, limit);
    if (p < limit) return stopped(LineStartOf(data, from, p));
  }
#endif
  for (; p < limit; ++p) {
    if (data[p] == kCtrlZ) return stopped(LineStartOf(data, from, p));
  }
  return stopped(LineStartOf(data, from, limit));
}

size_t NoLineFilter::Skip(const unsigned char* data, size_t from, size_t limit, bool avx2,
                          FilterProgress* progress) {
  progress->classified += limit - from;
  static_cast<void>(avx2);  // (no vector code in the portable build)
#ifdef KEBLO_X86_VECTORS
  if (avx2) {
    const size_t at = FindCtrlZ(data, from, limit);
    return at == limit ? limit : LineStartOf(data, from, at);
  }
#endif
  for (size_t p = from; p < limit; ++p) {
    if (data[p] == kCtrlZ) return LineStartOf(data, from, p);
  }
  return limit;
}

}  // namespace keblo
