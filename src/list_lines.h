#ifndef KEBLO_LIST_LINES_H_
#define KEBLO_LIST_LINES_H_

#include <stddef.h>
#include <stdint.h>

#include "byte_view.h"
#include "scan.h"

namespace keblo {

// Where a list's bytes come from: a file on the platform, memory in tests.
// `read` stores up to `capacity` bytes at `destination` and returns how many
// it stored, 0 at the end of the file, or a negative number on failure.
struct ByteSource {
  long (*read)(void* context, unsigned char* destination, size_t capacity);
  void* context;
};

// A list's bytes, a read at a time, in a fixed buffer handed in: room for
// the part of a line that one read left unfinished, then the read area. A
// refill moves that part to just before the read area and reads after it,
// so the line lies whole in the buffer.
class LineBuffer {
 public:
  // Reads land on this boundary: some systems copy much slower to a
  // destination that is not.
  static constexpr size_t kAlignment = 64;
  static constexpr size_t KeepRoom(size_t keep) { return (keep + kAlignment - 1) / kAlignment * kAlignment; }
  // The buffer that keeps up to `keep` bytes from one read to the next and
  // reads `read_size` bytes at a time (at least 1). Reads of two pages or
  // more are a whole number of pages, so that each starts on a page of the
  // file: a read that does not copies a page more, in parts.
  static constexpr size_t kPage = 4096;
  static constexpr size_t Size(size_t keep, size_t read_size) { return KeepRoom(keep) + kAlignment + read_size; }

  LineBuffer(ByteSource source, unsigned char* buffer, size_t capacity, size_t keep);

  // The source's first byte is at `offset` in the list.
  void StartAt(uint64_t offset) { read_offset_ = next_offset_ = offset; }

  const unsigned char* data() const { return buffer_; }
  size_t read_at() const { return read_at_; }  // where each read's bytes begin
  size_t end() const { return end_; }          // and where the last one's end
  // Where in the list the byte at data()[at] lies.
  uint64_t OffsetOf(size_t at) const { return read_offset_ - read_at_ + at; }

  // Moves the `held` bytes at `from` (at most the `keep` given) to just
  // before the read area and reads after them; they then start at
  // read_at() - held. False when no byte came: the list is at its end, or
  // the read failed (Failed(), at ErrorOffset() in the list).
  bool Refill(size_t from, size_t held);
  bool Failed() const { return failed_; }
  uint64_t ErrorOffset() const { return next_offset_; }

 private:
  ByteSource source_;
  unsigned char* buffer_;
  size_t read_at_;
  size_t read_size_;
  size_t end_;
  uint64_t read_offset_ = 0;  // list offset of the bytes at read_at_
  uint64_t next_offset_ = 0;  // list offset of the next byte to read
  bool failed_ = false;
};

// A line of a list as ListLines gives it: whole, or longer than it holds.
struct Line {
  static constexpr size_t kNoNul = ~size_t{0};
  // The line's bytes without the LF that ends it, and the first line's
  // without a UTF-8 byte-order mark: all of them when it is whole, else
  // those held, up to its first NUL or none.
  const unsigned char* bytes;
  size_t length;
  size_t nul;  // where its first NUL is, or kNoNul when none is held
  bool whole;
  uint64_t offset;  // where in the list the line starts
};

// The entry a line holds: its bytes up to its first NUL, or else all of them
// but a CR at the end, which goes with the line end (before the LF, or where
// the data ends). False when that is longer than `max_entry`.
inline bool EntryOf(const Line& line, size_t max_entry, ByteView* entry) {
  size_t length = line.nul;
  if (length == Line::kNoNul) {
    if (!line.whole) return false;
    length = line.length;
    if (length > 0 && line.bytes[length - 1] == kCr) --length;
  }
  if (length > max_entry) return false;
  *entry = ByteView{line.bytes, length};
  return true;
}

class ListLines;

// Asked at each line start with bytes in the buffer: where the next line
// to read starts, t in [from, limit] (limit: the end of the bytes in the
// buffer, or of the part's, if sooner). The lines that start in [from, t)
// are passed over; when t is `limit` inside a line, so is the rest of it.
// No LF, NUL or Ctrl-Z lies in [t, *no_end_before).
struct Candidates {
  size_t (*next)(void* context, const ListLines& lines, size_t from, size_t limit, size_t* no_end_before);
  void* context;
};

// A DOS text file's lines, one at a time, in fixed memory: lines end at LF,
// a Ctrl-Z ends the data, and a UTF-8 byte-order mark at the very start is
// no part of the first line; a list that starts with a UTF-16 one is no DOS
// text and cannot be read. A line is held whole up to `longest` bytes; of a
// longer one only the bytes before a NUL among its first `longest`, and the
// rest is passed over. BufferSize tells how big the buffer must be to read
// `read_size` bytes at a time (at least 1).
//
// Whoever reads the lines may pass over many at once: see Candidates.
class ListLines {
 public:
  static constexpr size_t BufferSize(size_t longest, size_t read_size) {
    return LineBuffer::Size(longest + kUtf8MarkSize, read_size);
  }

  ListLines(ByteSource source, unsigned char* buffer, size_t capacity, size_t longest);

  // Reads one part of a longer list, before the first call to Next: the
  // source's first byte is at `offset` in the list; with `inside_line` it
  // lies inside a line that starts earlier (which Next gives as passed
  // over); lines that start at `line_limit` or later are not this part's,
  // and Next gives kEnd when it gets to them.
  void ReadPart(uint64_t offset, bool inside_line, uint64_t line_limit);

  // kLine: *line is the next line, valid until the next call, of those
  // that `candidates` (if its `next` is set) does not pass over. kEnd: the
  // data is exhausted, and stays so. kError: a read failed, or the list is
  // UTF-16, and every later call gives kError again.
  enum class Event { kLine, kEnd, kError };
  Event Next(Line* line, Candidates candidates);

  const unsigned char* data() const { return buffer_.data(); }
  uint64_t OffsetOf(size_t at) const { return buffer_.OffsetOf(at); }
  // How many times the bytes moved in the buffer (a refill each).
  uint64_t Refills() const { return refills_; }

  // The next of the lines that lie whole in the buffer, end in an LF, hold
  // no NUL and start before `before` (a list offset) and before the part's
  // end, for which `take(line)` holds true: true then, with *line. False
  // where they end; Next goes on from there. They are taken one after the
  // other with the position kept in a register: for short lines a call and
  // a store and load of fields for each one cost more than finding its end.
  template <typename Take>
  bool NextInRun(uint64_t before, Take take, Line* line);

  // After kEnd: whether it came at a Ctrl-Z, and where in the list that is.
  bool EndedAtCtrlZ() const { return ended_at_ctrl_z_; }
  uint64_t CtrlZOffset() const { return ctrl_z_offset_; }
  // After kError: where in the list reading failed (0 for a UTF-16 list).
  uint64_t ErrorOffset() const { return error_offset_; }
  // How many bytes were classified a block at a time to find lines' ends:
  // each block of the buffer once.
  uint64_t BytesClassifiedForLineEnds() const { return stops_classified_; }

 private:
  // The line under way: open while its bytes are held and nothing has
  // ended it (an open line with begin_ == scan_ has not started); cut after
  // a NUL, too long after `longest` bytes, ruled out by PassOverTo.
  enum class State { kOpen, kCut, kTooLong, kRuledOut };
  enum class Data { kReading, kLastBytes, kEnded, kFailed };

  static constexpr size_t kUtf8MarkSize = 3;

  // Keeps what the line under way still needs and reads more after it.
  void Refill();
  // The line [begin_, scan_) ends with the data.
  Event EndOfData(Line* line);
  // The line under way, ended at scan_.
  Line Ended() const;
  // Candidates::next said t, and *no_end_before.
  void PassOverTo(size_t t, size_t limit, size_t no_end_before) {
    const bool inside_line = t == limit && t > scan_ && buffer_.data()[t - 1] != kLf;
    StartLine(t);
    if (inside_line) {
      line_ = State::kRuledOut;
    } else if (t < limit) {
      asked_ = true;
      if (no_end_before > t && no_end_before - t < longest_) scan_ = no_end_before;
    }
  }
  void StartLine(size_t at) {
    begin_ = scan_ = at;
    line_ = State::kOpen;
    asked_ = false;
    mark_ = 0;
    line_start_ = OffsetOf(at);
  }
  // The data ends at the Ctrl-Z at `at`.
  void CtrlZAt(size_t at);
  // Finds where in the buffer the first line that is not this part's would
  // start (part_end_), after the bytes in it moved.
  void FindPartEnd();
  // Where the lines end that NextInRun may take: those that start before
  // the end of the part and `before`. 0 when it takes none: the reader is
  // not at a plain line's start.
  size_t RunEnd(uint64_t before) const;
  // The first LF, Ctrl-Z or NUL in [from, limit), or limit: what ends an
  // entry. Short lines often lie several to a 64-byte block: each block's
  // stops are found once, and the lines in it take theirs from those.
  size_t EntryEnd(size_t from, size_t limit) {
#ifdef KEBLO_X86_VECTORS
    for (;;) {
      if (from - stops_at_ < kStopsBlock) {
        const uint64_t ahead = stops_ >> (from - stops_at_);
        if (ahead != 0) {
          const size_t stop = from + static_cast<size_t>(__builtin_ctzll(ahead));
          return stop < limit ? stop : limit;
        }
        from = stops_at_ + kStopsBlock;
      }
      if (from >= limit) return limit;
      if (end_ - from < kStopsBlock) break;
      stops_at_ = from;
      stops_ = EntryEndsInBlock(buffer_.data() + from);
      stops_classified_ += kStopsBlock;
      // A block without a stop: a long line, whose end a plain scan finds
      // sooner.
      if (stops_ == 0) return ScanForEntryEnd(from + kStopsBlock, limit);
    }
#endif
    return ScanForEntryEnd(from, limit);
  }
#ifdef KEBLO_X86_VECTORS
  // The LF, Ctrl-Z and NUL bytes among the 64 at `at`, as bits, the first
  // byte's the lowest; in SSE2, which every x86-64 has, so that it is
  // inline where lines are taken. An LF and a Ctrl-Z are the bytes that
  // are 0x0A without their 0x10 bit.
  static uint64_t EntryEndsInBlock(const unsigned char* at) {
    const __m128i no_16 = _mm_set1_epi8(static_cast<char>(~0x10)), lf = _mm_set1_epi8(kLf);
    const __m128i nul = _mm_setzero_si128();
    uint64_t stops = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
      const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(x, no_16), lf), _mm_cmpeq_epi8(x, nul));
      stops |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
    }
    return stops;
  }
#endif
  size_t ScanForEntryEnd(size_t from, size_t limit);

  LineBuffer buffer_;
  size_t longest_;
  bool avx2_;
  Data data_ = Data::kReading;
  size_t begin_;  // start of the current line's held bytes
  size_t scan_;   // next byte to look at
  size_t end_;    // end of the data: the buffer's, or a Ctrl-Z
  State line_ = State::kOpen;
  bool asked_ = false;  // Candidates::next was asked about the line at begin_
  size_t cut_ = 0;   // for kCut: the bytes held, up to the NUL
  size_t mark_ = 0;  // bytes of a UTF-8 byte-order mark at begin_: not the line's
  bool mark_unknown_ = true;  // the list's start is still to be looked at
  uint64_t line_start_ = 0;   // list offset of the current line
  static constexpr uint64_t kNoLimit = ~uint64_t{0};
  uint64_t line_limit_ = kNoLimit;
  size_t part_end_;  // where in the buffer that is, or past its end
  bool ended_at_ctrl_z_ = false;
  uint64_t ctrl_z_offset_ = 0;
  uint64_t error_offset_ = 0;
  uint64_t refills_ = 0;
  static constexpr size_t kStopsBlock = 64;
  static constexpr size_t kNoStops = ~size_t{0} >> 1;  // far from every place in the buffer
  size_t stops_at_ = kNoStops;  // the block whose stops are known, or kNoStops
#ifdef KEBLO_X86_VECTORS
  uint64_t stops_ = 0;  // and those, its first byte's the lowest bit
#endif
  uint64_t stops_classified_ = 0;
};

template <typename Take>
bool ListLines::NextInRun(uint64_t before, Take take, Line* line) {
  const size_t run_end = RunEnd(before);
  size_t at = scan_;
  if (at >= run_end) return false;
  const unsigned char* const data = buffer_.data();
  const uint64_t base = OffsetOf(0);
  const size_t end = end_, room = longest_ + 1;
  do {
    const size_t limit = end - at > room ? at + room : end;
    const size_t stop = EntryEnd(at, limit);
    if (stop == limit || data[stop] != kLf) break;
    const Line here{data + at, stop - at, Line::kNoNul, true, base + at};
    if (take(here)) {
      StartLine(stop + 1);
      *line = here;
      return true;
    }
    at = stop + 1;
  } while (at < run_end);
  StartLine(at);
  return false;
}

}  // namespace keblo

#endif  // KEBLO_LIST_LINES_H_
