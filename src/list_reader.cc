#include "list_reader.h"

#include "scan.h"

namespace keblo {
namespace {

#ifdef KEBLO_X86_VECTORS
KEBLO_TARGET_AVX2 inline __m256i EndBytesMask(const unsigned char* at, __m256i lf, __m256i ctrl_z, __m256i third) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, lf), _mm256_cmpeq_epi8(bytes, ctrl_z)),
                         _mm256_cmpeq_epi8(bytes, third));
}

// FindEndByte over whole 64-byte blocks: the stop, or where the blocks end. A
// leaf, as all vector code: see scan.h.
KEBLO_TARGET_AVX2 size_t FindEndByteInBlocks(const unsigned char* data, size_t from, size_t limit, bool nul) {
  const __m256i lf = _mm256_set1_epi8(kLf);
  const __m256i ctrl_z = _mm256_set1_epi8(kCtrlZ);
  // Comparing with LF twice costs less than a branch.
  const __m256i third = nul ? _mm256_setzero_si256() : lf;
  size_t p = from;
  for (; p + 64 <= limit; p += 64) {
    const __m256i a = EndBytesMask(data + p, lf, ctrl_z, third), b = EndBytesMask(data + p + 32, lf, ctrl_z, third);
    const __m256i any = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(any, any)) continue;
    const uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                          static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
    return p + static_cast<size_t>(__builtin_ctzll(bits));
  }
  return p;
}
#endif

// The first LF or Ctrl-Z in data[from, limit), or with `nul` the first LF,
// Ctrl-Z or NUL: what decides a line's entry. `limit` when there is none.
size_t FindEndByte(const unsigned char* data, size_t from, size_t limit, bool nul, bool avx2) {
  size_t p = from;
#ifdef KEBLO_X86_VECTORS
  if (avx2) {
    p = FindEndByteInBlocks(data, from, limit, nul);
    if (p + 64 <= limit) return p;
  }
#endif
  (void)avx2;
  for (; p < limit; ++p) {
    const unsigned char c = data[p];
    if (c == kLf || c == kCtrlZ || (nul && c == kNul)) return p;
  }
  return limit;
}

// What a list's first bytes say of its encoding. Windows tools mark UTF-8
// with EF BB BF and UTF-16 with FF FE or FE FF; no other bytes are read as
// a mark.
enum class Mark { kNone, kUtf8, kUtf16, kUndecided };

Mark MarkAt(const unsigned char* bytes, size_t available) {
  if (available == 0) return Mark::kUndecided;
  if (bytes[0] == 0xFF || bytes[0] == 0xFE) {
    if (available < 2) return Mark::kUndecided;
    return bytes[1] == (bytes[0] ^ 0x01) ? Mark::kUtf16 : Mark::kNone;
  }
  static const unsigned char kUtf8[] = {0xEF, 0xBB, 0xBF};
  for (size_t i = 0; i < 3; ++i) {
    if (i == available) return Mark::kUndecided;
    if (bytes[i] != kUtf8[i]) return Mark::kNone;
  }
  return Mark::kUtf8;
}

}  // namespace

ListReader::ListReader(ByteSource source, unsigned char* buffer, size_t capacity, size_t max_entry,
                       const LineFilter* filter)
    : buffer_(source, buffer, capacity, LongestHeld(max_entry)), filter_(filter), max_entry_(max_entry),
      avx2_(HasAvx2()) {
  begin_ = scan_ = end_ = buffer_.read_at();
}

void ListReader::ReadPart(uint64_t offset, bool inside_line, uint64_t line_limit) {
  buffer_.StartAt(offset);
  line_start_ = offset;
  trial_.StartAt(offset);
  line_limit_ = line_limit;
  if (inside_line) line_ = Line::kTooLong;
  mark_unknown_ = offset == 0 && !inside_line;
}

size_t ListReader::PartEnd() const {
  if (line_limit_ == kNoLimit) return end_ + 1;
  const size_t read_at = buffer_.read_at();
  const uint64_t read_offset = buffer_.OffsetOf(read_at);
  if (line_limit_ + read_at < read_offset) return 0;
  const uint64_t at = line_limit_ + read_at - read_offset;
  return at > end_ ? end_ + 1 : static_cast<size_t>(at);
}

size_t ListReader::RunEnd() const {
  if (state_ == State::kFailed || state_ == State::kEnded || mark_unknown_ || line_ != Line::kOpen ||
      scan_ != begin_ || mark_ != 0) {
    return 0;
  }
  size_t run_end = PartEnd();
  if (filter_ != nullptr) {
    // AskFilter sends the first line that starts there to the filter.
    const uint64_t ask_at = trial_.AskAt();
    if (ask_at == 0) return 0;
    const uint64_t start = OffsetOf(scan_);
    if (ask_at <= start) return 0;
    if (ask_at - start < run_end - scan_) run_end = scan_ + static_cast<size_t>(ask_at - start);
  }
  return run_end;
}

bool ListReader::AskFilter() {
  bool again;
  const bool ask = trial_.Ask(line_start_, progress_.classified, &again);
  // The filter's masks, if any, are of bytes read since without it.
  if (again) progress_.Forget();
  return ask;
}

void ListReader::Skipped(size_t t) { trial_.Passed(t - scan_, progress_.classified, OffsetOf(t)); }

void ListReader::StartLine(size_t at) {
  begin_ = scan_ = at;
  line_ = Line::kOpen;
  mark_ = 0;
  line_start_ = OffsetOf(at);
}

void ListReader::CtrlZAt(size_t at) {
  end_ = scan_ = at;
  state_ = State::kLastBytes;
  ended_at_ctrl_z_ = true;
  ctrl_z_offset_ = OffsetOf(at);
}

ReadResult ListReader::EndOfData(ByteView* entry) {
  state_ = State::kEnded;
  if (line_ == Line::kTooLong) {
    ++passed_over_;
    return ReadResult::kEnd;
  }
  if (line_ == Line::kOpen && scan_ == begin_) return ReadResult::kEnd;
  if (line_ == Line::kOpen && scan_ - begin_ == mark_) return ReadResult::kEnd;  // a mark and nothing else
  size_t length = cut_;
  if (line_ == Line::kOpen) {
    length = scan_ - begin_;
    // A CR as the last byte of the data is a line end cut off.
    if (buffer_.data()[scan_ - 1] == kCr) --length;
  }
  length -= mark_;
  if (length > max_entry_) {
    ++passed_over_;
    return ReadResult::kEnd;
  }
  line_offset_ = line_start_;
  *entry = ByteView{buffer_.data() + begin_ + mark_, length};
  return ReadResult::kEntry;
}

// Where the blocks' stops do not reach: the rest of a long line, the last
// bytes of the buffer, or every byte without SSE2.
size_t ListReader::ScanForEntryEnd(size_t from, size_t limit) {
  return FindEndByte(buffer_.data(), from, limit, true, avx2_);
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
  }
  const bool more = buffer_.Refill(begin_, held);
  begin_ = buffer_.read_at() - held;
  scan_ = buffer_.read_at();
  end_ = buffer_.end();
  stops_at_ = kNoStops;
  progress_.Forget();
  if (!more) {
    state_ = buffer_.Failed() ? State::kFailed : State::kEnded;
    error_offset_ = buffer_.ErrorOffset();
  }
}

ReadResult ListReader::Next(ByteView* entry) {
  const unsigned char* const data = buffer_.data();
  for (;;) {
    if (state_ == State::kFailed) return ReadResult::kError;
    if (state_ == State::kEnded) return ReadResult::kEnd;

    if (mark_unknown_) {
      // The first line waits until its first bytes tell whether they are a
      // mark. Bytes that may still begin one hold no line end, NUL or
      // Ctrl-Z, so when the data ends with them they are the entry.
      const Mark mark = MarkAt(data + begin_, end_ - begin_);
      if (mark == Mark::kUndecided) {
        scan_ = end_;
        Refill();
        if (state_ == State::kEnded) {
          mark_unknown_ = false;
          return EndOfData(entry);
        }
        scan_ = begin_;
        continue;
      }
      mark_unknown_ = false;
      if (mark == Mark::kUtf16) {
        state_ = State::kFailed;
        error_offset_ = 0;
        return ReadResult::kError;
      }
      if (mark == Mark::kUtf8) {
        mark_ = kUtf8MarkSize;
        scan_ = begin_ + mark_;
      }
    }

    const size_t part_end = PartEnd();
    while (scan_ < end_) {
      if (line_ == Line::kOpen && scan_ == begin_) {
        // A line starts here.
        if (scan_ >= part_end) {
          state_ = State::kEnded;
          return ReadResult::kEnd;
        }
        if (filter_ != nullptr && AskFilter()) {
          const size_t limit = part_end < end_ ? part_end : end_;
          const size_t t = filter_->Skip(data, scan_, limit, &progress_);
          Skipped(t);
          const bool inside_line = t == limit && t > scan_ && data[t - 1] != kLf;
          StartLine(t);
          if (inside_line) {
            line_ = Line::kTooLong;
          } else if (scan_ == end_ || scan_ >= part_end) {
            continue;
          } else if (progress_.first_stop > t && progress_.first_stop - t <= max_entry_) {
            scan_ = progress_.first_stop;  // the filter saw every LF, NUL and Ctrl-Z before it
          }
        }
      }

      if (line_ != Line::kOpen) {
        // Only the line's end matters now. A line too long for an entry is
        // not followed past the end of the part: the next line is not its.
        const bool bounded = line_ == Line::kTooLong && part_end <= end_;
        const size_t limit = !bounded ? end_ : part_end > scan_ ? part_end : scan_;
        scan_ = FindEndByte(data, scan_, limit, false, avx2_);
        if (scan_ == limit) {
          if (!bounded) break;
          state_ = State::kEnded;
          return ReadResult::kEnd;
        }
      } else {
        // An entry holds at most max_entry bytes and then perhaps a CR.
        const size_t room = max_entry_ + 2 + mark_ - (scan_ - begin_);
        const size_t limit = end_ - scan_ > room ? scan_ + room : end_;
        scan_ = EntryEnd(scan_, limit);
        if (scan_ - begin_ > max_entry_ + 1 + mark_) {
          line_ = Line::kTooLong;
          continue;
        }
        if (scan_ == end_) break;
      }

      const unsigned char c = data[scan_];
      if (c == kCtrlZ) {
        CtrlZAt(scan_);
        break;
      }
      if (c == kNul) {
        line_ = Line::kCut;
        cut_ = scan_ - begin_;
        if (cut_ - mark_ > max_entry_) line_ = Line::kTooLong;
        ++scan_;
        continue;
      }
      // An LF: the line is complete.
      size_t length = scan_ - begin_;
      if (line_ == Line::kCut) {
        length = cut_;
      } else if (length > 0 && data[scan_ - 1] == kCr) {
        --length;
      }
      const Line line = line_;
      const size_t begin = begin_ + mark_;
      length -= mark_;
      const uint64_t start = line_start_;
      StartLine(scan_ + 1);
      if (line == Line::kTooLong || length > max_entry_) {
        ++passed_over_;
        continue;
      }
      line_offset_ = start;
      *entry = ByteView{data + begin, length};
      return ReadResult::kEntry;
    }

    if (line_ == Line::kOpen && scan_ == begin_ && scan_ >= part_end) {
      state_ = State::kEnded;
      return ReadResult::kEnd;
    }
    Refill();
    if (state_ == State::kEnded) return EndOfData(entry);
  }
}

}  // namespace keblo
