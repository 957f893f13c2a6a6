#include "list_lines.h"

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

LineBuffer::LineBuffer(ByteSource source, unsigned char* buffer, size_t capacity, size_t keep)
    : source_(source), buffer_(buffer) {
  const uintptr_t least = reinterpret_cast<uintptr_t>(buffer) + KeepRoom(keep);
  read_at_ = static_cast<size_t>((least + kAlignment - 1) / kAlignment * kAlignment -
                                 reinterpret_cast<uintptr_t>(buffer));
  read_size_ = capacity - read_at_;
  if (read_size_ >= 2 * kPage) read_size_ -= read_size_ % kPage;
  end_ = read_at_;
}

bool LineBuffer::Refill(size_t from, size_t held) {
  // The held bytes never lie before their new place; they may overlap it.
  // (A byte at a time, this took as long as reading a line of 64 KiB.)
  if (held > 0) __builtin_memmove(buffer_ + read_at_ - held, buffer_ + from, held);
  end_ = read_at_;
  read_offset_ = next_offset_;
  const long got = source_.read(source_.context, buffer_ + read_at_, read_size_);
  if (got <= 0) {
    failed_ = got < 0;
    return false;
  }
  next_offset_ += static_cast<uint64_t>(got);
  end_ = read_at_ + static_cast<size_t>(got);
  return true;
}

ListLines::ListLines(ByteSource source, unsigned char* buffer, size_t capacity, size_t longest)
    : buffer_(source, buffer, capacity, longest + kUtf8MarkSize), longest_(longest), avx2_(HasAvx2()) {
  begin_ = scan_ = end_ = buffer_.read_at();
  FindPartEnd();
}

void ListLines::ReadPart(uint64_t offset, bool inside_line, uint64_t line_limit) {
  buffer_.StartAt(offset);
  line_start_ = offset;
  line_limit_ = line_limit;
  FindPartEnd();
  if (inside_line) line_ = State::kTooLong;
  mark_unknown_ = offset == 0 && !inside_line;
}

void ListLines::FindPartEnd() {
  part_end_ = end_ + 1;
  if (line_limit_ == kNoLimit) return;
  const size_t read_at = buffer_.read_at();
  const uint64_t read_offset = buffer_.OffsetOf(read_at);
  if (line_limit_ + read_at < read_offset) {
    part_end_ = 0;
    return;
  }
  const uint64_t at = line_limit_ + read_at - read_offset;
  if (at <= end_) part_end_ = static_cast<size_t>(at);
}

size_t ListLines::RunEnd(uint64_t before) const {
  if (data_ == Data::kFailed || data_ == Data::kEnded || mark_unknown_ || line_ != State::kOpen ||
      scan_ != begin_ || mark_ != 0) {
    return 0;
  }
  const size_t part_end = part_end_;
  if (part_end <= scan_) return 0;
  const uint64_t start = OffsetOf(scan_);
  if (before <= start) return 0;
  return before - start < part_end - scan_ ? scan_ + static_cast<size_t>(before - start) : part_end;
}

void ListLines::CtrlZAt(size_t at) {
  end_ = scan_ = at;
  data_ = Data::kLastBytes;
  ended_at_ctrl_z_ = true;
  ctrl_z_offset_ = OffsetOf(at);
}

inline Line ListLines::Ended() const {
  const unsigned char* const bytes = buffer_.data() + begin_ + mark_;
  switch (line_) {
    case State::kOpen:
      return Line{bytes, scan_ - begin_ - mark_, Line::kNoNul, true, line_start_};
    case State::kCut:
      return Line{bytes, cut_ - mark_, cut_ - mark_, false, line_start_};
    default:
      return Line{bytes, 0, Line::kNoNul, false, line_start_};
  }
}

ListLines::Event ListLines::EndOfData(Line* line) {
  data_ = Data::kEnded;
  // Nothing, or a mark and nothing else, is no line.
  if (line_ == State::kRuledOut || (line_ == State::kOpen && scan_ - begin_ == mark_)) return Event::kEnd;
  *line = Ended();
  return Event::kLine;
}

// Where the blocks' stops do not reach: the rest of a long line, the last
// bytes of the buffer, or every byte without SSE2.
size_t ListLines::ScanForEntryEnd(size_t from, size_t limit) {
  return FindEndByte(buffer_.data(), from, limit, true, avx2_);
}

void ListLines::Refill() {
  if (data_ == Data::kLastBytes) {
    data_ = Data::kEnded;
    return;
  }
  // Keep only what the line still needs: nothing once it is too long or
  // ruled out, the bytes before the NUL once cut, everything while open.
  size_t held = 0;
  if (line_ == State::kCut) {
    held = cut_;
  } else if (line_ == State::kOpen) {
    held = scan_ - begin_;
  }
  const bool more = buffer_.Refill(begin_, held);
  ++refills_;
  begin_ = buffer_.read_at() - held;
  scan_ = buffer_.read_at();
  end_ = buffer_.end();
  FindPartEnd();
  stops_at_ = kNoStops;
  if (!more) {
    data_ = buffer_.Failed() ? Data::kFailed : Data::kEnded;
    error_offset_ = buffer_.ErrorOffset();
  }
}

ListLines::Event ListLines::Next(Line* line, Candidates candidates) {
  const unsigned char* const data = buffer_.data();
  for (;;) {
    if (data_ == Data::kFailed) return Event::kError;
    if (data_ == Data::kEnded) return Event::kEnd;

    if (mark_unknown_) {
      // The first line waits until its first bytes tell whether they are a
      // mark. Bytes that may still begin one hold no line end, NUL or
      // Ctrl-Z, so when the data ends with them they are the line.
      const Mark mark = MarkAt(data + begin_, end_ - begin_);
      if (mark == Mark::kUndecided) {
        scan_ = end_;
        Refill();
        if (data_ == Data::kEnded) {
          mark_unknown_ = false;
          return EndOfData(line);
        }
        scan_ = begin_;
        continue;
      }
      mark_unknown_ = false;
      if (mark == Mark::kUtf16) {
        data_ = Data::kFailed;
        error_offset_ = 0;
        return Event::kError;
      }
      if (mark == Mark::kUtf8) {
        mark_ = kUtf8MarkSize;
        scan_ = begin_ + mark_;
      }
    }

    const size_t part_end = part_end_;
    while (scan_ < end_) {
      if (line_ == State::kOpen && scan_ == begin_) {
        // A line starts here.
        if (scan_ >= part_end) {
          data_ = Data::kEnded;
          return Event::kEnd;
        }
        if (candidates.next != nullptr && !asked_) {
          size_t no_end_before = 0;
          const size_t limit = part_end < end_ ? part_end : end_;
          PassOverTo(candidates.next(candidates.context, *this, scan_, limit, &no_end_before), limit, no_end_before);
          continue;
        }
      }

      if (line_ != State::kOpen) {
        // Only the line's end matters now. A line not held is not followed
        // past the end of the part: the next line is not its.
        const bool bounded = (line_ == State::kTooLong || line_ == State::kRuledOut) && part_end <= end_;
        const size_t limit = !bounded ? end_ : part_end > scan_ ? part_end : scan_;
        scan_ = FindEndByte(data, scan_, limit, false, avx2_);
        if (scan_ == limit) {
          if (!bounded) break;
          data_ = Data::kEnded;
          if (line_ == State::kRuledOut) return Event::kEnd;
          *line = Ended();
          return Event::kLine;
        }
      } else {
        // A line is held whole up to `longest` bytes and its LF.
        const size_t room = longest_ + 1 + mark_ - (scan_ - begin_);
        const size_t limit = end_ - scan_ > room ? scan_ + room : end_;
        scan_ = EntryEnd(scan_, limit);
        if (scan_ - begin_ > longest_ + mark_) {
          line_ = State::kTooLong;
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
        line_ = State::kCut;
        cut_ = scan_ - begin_;
        ++scan_;
        continue;
      }
      // An LF: the line is complete.
      if (line_ == State::kRuledOut) {
        StartLine(scan_ + 1);
        continue;
      }
      *line = Ended();
      StartLine(scan_ + 1);
      return Event::kLine;
    }

    if (line_ == State::kOpen && scan_ == begin_ && scan_ >= part_end) {
      data_ = Data::kEnded;
      return Event::kEnd;
    }
    Refill();
    if (data_ == Data::kEnded) return EndOfData(line);
  }
}

}  // namespace keblo
