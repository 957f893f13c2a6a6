#include "list_reader.h"

#include "match.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KEBLO_PORTABLE)
#define KEBLO_AVX2 1
#include <immintrin.h>
#endif

namespace keblo {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kNul = 0x00;

// first_class_ values; 0 is a byte not in the word.
constexpr unsigned char kInWord = 1;
constexpr unsigned char kLineEnd = 2;   // LF, CR, NUL: an empty or odd entry, always read

unsigned PairIndex(unsigned char first, unsigned char second) {
  return static_cast<unsigned>(FoldAsciiCase(first)) << 8 | FoldAsciiCase(second);
}

size_t LastLineStart(const unsigned char* data, size_t from, size_t limit) {
  for (size_t p = limit; p > from; --p) {
    if (data[p - 1] == kLf) return p;
  }
  return from;
}

bool IsAsciiLetter(unsigned char c) { return FoldAsciiCase(c) >= 'a' && FoldAsciiCase(c) <= 'z'; }

#ifdef KEBLO_AVX2
__attribute__((target("avx2"))) uint64_t Mask64(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// One bit per byte of a 64-byte block.
struct BlockMasks {
  uint64_t lf;     // LF
  uint64_t stops;  // not the word's byte, or where an entry may end
  uint64_t ends;   // where an entry may end: LF, CR, NUL, and a few more
};

// The filter's nibble table marks, by low nibble, the high nibbles of the
// word's bytes (8 and up sharing the mark of 7), and high nibble 0 also for
// LF, CR and NUL. So a byte is taken for the word's when its two nibbles
// meet in the table, and for an end when they meet in row 0: both supersets,
// which only ever let more lines through.
struct HalfMasks {
  uint32_t lf, stops, ends;
};

__attribute__((target("avx2"))) HalfMasks Classify(__m256i bytes, __m256i nibbles) {
  const __m256i rows = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                        1, 2, 4, 8, 16, 32, 64, -128, -128, -128, -128, -128, -128, -128, -128, -128);
  const __m256i low = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
  const __m256i hit = _mm256_and_si256(_mm256_shuffle_epi8(nibbles, low), _mm256_shuffle_epi8(rows, high));
  const __m256i end = _mm256_slli_epi16(hit, 7);  // row 0, in each byte's top bit
  const __m256i stop = _mm256_or_si256(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256()), end);
  return HalfMasks{
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kLf)))),
      static_cast<uint32_t>(_mm256_movemask_epi8(stop)), static_cast<uint32_t>(_mm256_movemask_epi8(end))};
}

__attribute__((target("avx2"))) inline BlockMasks MasksOf(const unsigned char* block, __m256i nibbles) {
  const HalfMasks low = Classify(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), nibbles);
  const HalfMasks high = Classify(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)), nibbles);
  auto join = [](uint32_t first, uint32_t second) { return first | static_cast<uint64_t>(second) << 32; };
  return BlockMasks{join(low.lf, high.lf), join(low.stops, high.stops), join(low.ends, high.ends)};
}
#endif

#ifdef KEBLO_AVX2
__attribute__((target("avx2")))
#endif
size_t FindByte(const unsigned char* data, size_t from, size_t limit, unsigned char byte, bool avx2) {
  size_t p = from;
#ifdef KEBLO_AVX2
  if (avx2) {
    // Four vectors a round and one branch: the byte is rare.
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(byte));
    for (; p + 128 <= limit; p += 128) {
      const __m256i* block = reinterpret_cast<const __m256i*>(data + p);
      const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(block), wanted);
      const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(block + 1), wanted);
      const __m256i c = _mm256_cmpeq_epi8(_mm256_loadu_si256(block + 2), wanted);
      const __m256i d = _mm256_cmpeq_epi8(_mm256_loadu_si256(block + 3), wanted);
      const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
      if (_mm256_testz_si256(any, any)) continue;
      const uint64_t low = Mask64(a, b), high = Mask64(c, d);
      return p + static_cast<size_t>(low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(high));
    }
  }
#endif
  (void)avx2;
  for (; p < limit; ++p) {
    if (data[p] == byte) return p;
  }
  return limit;
}

bool HasAvx2() {
#ifdef KEBLO_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// LineFilter
//
// Fragment pass: an entry can only occur in the word if each of its bytes
// does, and its first three do side by side. A line is passed over when a
// byte not in the word comes before anything that may end its entry (LF,
// CR, NUL), or when its first bytes are not side by side in the word. The
// fast path judges all lines of a 64-byte block at once with bit masks and
// branches only for the few that pass the first test.
//
// Whole-word pass: a line can only be the word if the word occurs at the
// line's start, so the filter searches the data for the word, a first and
// last byte 32 positions at a time, and lets through only hits that begin a
// line.

LineFilter::LineFilter(Test test, ByteView word, bool simd) : test_(test), word_(word) {
  enabled_ = word.size > 0;
  avx2_ = simd && HasAvx2();
  if (!enabled_) return;
  if (test == Test::kWholeWord) {
    folded_first_ = FoldAsciiCase(word.data[0]);
    folded_last_ = FoldAsciiCase(word.data[word.size - 1]);
    return;
  }
  for (size_t i = 0; i < word.size; ++i) {
    const unsigned char c = FoldAsciiCase(word.data[i]);
    first_class_[c] = kInWord;
    if (IsAsciiLetter(c)) first_class_[c - ('a' - 'A')] = kInWord;
    if (i + 1 < word.size) {
      // Both cases of each letter fold to the same pair.
      const unsigned pair = PairIndex(word.data[i], word.data[i + 1]);
      pairs_[pair / 64] |= uint64_t{1} << (pair % 64);
    }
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

bool LineFilter::MayStartFragment(const unsigned char* line, size_t available) const {
  for (size_t i = 0; i < 3; ++i) {
    if (i == available) return true;  // cannot tell yet
    const unsigned char kind = first_class_[line[i]];
    if (kind != kInWord) return kind == kLineEnd;
    if (i > 0) {
      const unsigned pair = PairIndex(line[i - 1], line[i]);
      if (((pairs_[pair / 64] >> (pair % 64)) & 1) == 0) return false;
    }
  }
  return true;
}

size_t LineFilter::Skip(const unsigned char* data, size_t from, size_t limit) const {
  if (!enabled_) return from;
  return test_ == Test::kFragment ? SkipFragments(data, from, limit)
                                  : SkipToWholeWord(data, from, limit);
}

#ifdef KEBLO_AVX2
__attribute__((target("avx2")))
#endif
size_t LineFilter::SkipFragments(const unsigned char* data, size_t from, size_t limit) const {
  size_t base = from;
  size_t last_start = from;
  bool starts_line = true;  // data[base] begins a line
#ifdef KEBLO_AVX2
  if (avx2_) {
    // A line can only pass if its first byte that is not the word's is where
    // an entry may end (LF, CR, NUL). Call both kinds of byte "stops": then
    // the first stop of each line is found for all lines of a block at once,
    // as the bits that subtracting the line starts from the stops clears.
    const __m256i nibbles = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles_)));
    uint64_t carry = 1;   // the next block begins a line
    uint64_t borrow = 0;  // a line from an earlier block has not reached a stop yet
    for (; base + 64 <= limit; base += 64) {
      const BlockMasks block = MasksOf(data + base, nibbles);
      const uint64_t starts = (block.lf << 1) | carry;
      carry = block.lf >> 63;
      const uint64_t stops = block.stops;
      const uint64_t less = stops - starts;
      const uint64_t difference = less - borrow;
      borrow = (stops < starts || less < borrow) ? 1 : 0;
      uint64_t passes = stops & ~difference & block.ends;
      while (passes != 0) {
        const size_t stop = base + static_cast<size_t>(__builtin_ctzll(passes));
        const size_t t = LastLineStart(data, from, stop);
        if (MayStartFragment(data + t, limit - t)) return t;
        passes &= passes - 1;
      }
    }
    // A line still short of its first stop is left to the reader.
    if (borrow != 0) return LastLineStart(data, from, base);
    starts_line = carry != 0;
  }
#endif
  for (size_t p = base; p < limit; ++p) {
    if (starts_line) {
      if (MayStartFragment(data + p, limit - p)) return p;
      last_start = p;
    }
    starts_line = data[p] == kLf;
  }
  return starts_line ? limit : last_start;
}

#ifdef KEBLO_AVX2
__attribute__((target("avx2")))
#endif
size_t LineFilter::SkipToWholeWord(const unsigned char* data, size_t from, size_t limit) const {
  const size_t size = word_.size;
  if (limit - from >= size) {
    const size_t last_fit = limit - size;
    size_t p = from;
    auto begins_line_with_word = [&](size_t at) {
      return (at == from || data[at - 1] == kLf) &&
             EqualsIgnoringAsciiCase(ByteView{data + at, size}, word_);
    };
#ifdef KEBLO_AVX2
    if (avx2_) {
      const __m256i first = _mm256_set1_epi8(static_cast<char>(folded_first_));
      const __m256i last = _mm256_set1_epi8(static_cast<char>(folded_last_));
      const __m256i first_case = _mm256_set1_epi8(IsAsciiLetter(folded_first_) ? 0x20 : 0);
      const __m256i last_case = _mm256_set1_epi8(IsAsciiLetter(folded_last_) ? 0x20 : 0);
      for (; p + 32 <= last_fit + 1; p += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + size - 1));
        uint32_t hits = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_case), first),
                             _mm256_cmpeq_epi8(_mm256_or_si256(b, last_case), last))));
        while (hits != 0) {
          const size_t at = p + static_cast<size_t>(__builtin_ctz(hits));
          if (begins_line_with_word(at)) return at;
          hits &= hits - 1;
        }
      }
    }
#endif
    for (; p <= last_fit; ++p) {
      if (FoldAsciiCase(data[p]) == folded_first_ && begins_line_with_word(p)) return p;
    }
  }
  return LastLineStart(data, from, limit);
}

// ---------------------------------------------------------------------------
// ListReader

ListReader::ListReader(ByteSource source, unsigned char* buffer, size_t capacity,
                       size_t max_entry, const LineFilter* filter)
    : source_(source), filter_(filter), buffer_(buffer), max_entry_(max_entry), avx2_(HasAvx2()) {
  const uintptr_t least = reinterpret_cast<uintptr_t>(buffer) + CarryRoom(max_entry);
  read_at_ = static_cast<size_t>((least + kAlignment - 1) / kAlignment * kAlignment -
                                 reinterpret_cast<uintptr_t>(buffer));
  read_size_ = capacity - read_at_;
  begin_ = scan_ = end_ = read_at_;
}

void ListReader::StartLine(size_t at) {
  begin_ = scan_ = at;
  line_ = Line::kOpen;
  in_line_ = false;
}

ReadResult ListReader::EndOfData(ByteView* entry) {
  state_ = State::kEnded;
  if (!in_line_ || line_ == Line::kTooLong) return ReadResult::kEnd;
  size_t length = cut_;
  if (line_ == Line::kOpen) {
    length = scan_ - begin_;
    // A CR as the last byte of the data is a line end cut off.
    if (length > 0 && buffer_[scan_ - 1] == kCr) --length;
  }
  if (length > max_entry_) return ReadResult::kEnd;
  *entry = ByteView{buffer_ + begin_, length};
  return ReadResult::kEntry;
}

void ListReader::Refill() {
  if (state_ == State::kLastBytes) {
    state_ = State::kEnded;
    return;
  }
  // Keep only what can still become the entry: nothing for a line too long,
  // the bytes before the NUL for a cut line, everything for an open one.
  size_t held = 0;
  if (line_ == Line::kCut) {
    held = cut_;
  } else if (line_ == Line::kOpen) {
    held = scan_ - begin_;
    // Even after losing a final CR it would be longer than any entry wanted.
    if (held > max_entry_ + 1) {
      line_ = Line::kTooLong;
      held = 0;
    }
  }
  // The held bytes never lie before their new place, so copying forward is safe.
  for (size_t i = 0; i < held; ++i) buffer_[read_at_ - held + i] = buffer_[begin_ + i];
  begin_ = read_at_ - held;
  scan_ = end_ = read_at_;

  const long got = source_.read(source_.context, buffer_ + read_at_, read_size_);
  if (got <= 0) {
    state_ = got < 0 ? State::kFailed : State::kEnded;
    return;
  }
  end_ = read_at_ + static_cast<size_t>(got);

  // The data ends at the first Ctrl-Z: nothing after it is read.
  const size_t ctrl_z = FindByte(buffer_, scan_, end_, kCtrlZ, avx2_);
  if (ctrl_z != end_) {
    end_ = ctrl_z;
    state_ = State::kLastBytes;
  }
}

ReadResult ListReader::Next(ByteView* entry) {
  for (;;) {
    if (state_ == State::kFailed) return ReadResult::kError;
    if (state_ == State::kEnded) return ReadResult::kEnd;

    const unsigned char* const data = buffer_;
    while (scan_ < end_) {
      if (!in_line_ && filter_ != nullptr) {
        StartLine(filter_->Skip(data, scan_, end_));
        if (scan_ == end_) break;
      }
      // What follows a NUL, and all of a line too long, only has to be got past.
      if (line_ != Line::kOpen) {
        scan_ = FindByte(data, scan_, end_, kLf, avx2_);
        if (scan_ == end_) break;
      } else if (scan_ - begin_ > max_entry_ + 1) {
        line_ = Line::kTooLong;
        continue;
      }
      const unsigned char c = data[scan_];
      if (c == kLf) {
        size_t length = scan_ - begin_;
        if (line_ == Line::kCut) {
          length = cut_;
        } else if (length > 0 && data[scan_ - 1] == kCr) {
          --length;
        }
        const Line line = line_;
        const size_t begin = begin_;
        StartLine(scan_ + 1);
        if (line == Line::kTooLong || length > max_entry_) continue;
        *entry = ByteView{data + begin, length};
        return ReadResult::kEntry;
      }
      in_line_ = true;
      if (c == kNul && line_ == Line::kOpen) {
        line_ = Line::kCut;
        cut_ = scan_ - begin_;
        if (cut_ > max_entry_) line_ = Line::kTooLong;
      }
      ++scan_;
    }

    Refill();
    if (state_ == State::kEnded) return EndOfData(entry);
  }
}

}  // namespace keblo
