#ifndef KEBLO_LIST_READER_H_
#define KEBLO_LIST_READER_H_

#include <stddef.h>
#include <stdint.h>

#include "byte_view.h"
#include "line_buffer.h"
#include "line_filter.h"
#include "scan.h"

namespace keblo {

enum class ReadResult { kEntry, kEnd, kError };

// Whether a filter is worth asking: where it passes over less than a
// quarter of the bytes it classifies (lines much like the word), asking it
// costs more than it saves. Then the next `unfiltered_bytes` are read
// without it, and it is tried again on the next `trial_bytes` it classifies.
// Offsets are the list's.
class FilterTrial {
 public:
  static constexpr uint64_t kTrialBytes = 16 * 1024;
  static constexpr uint64_t kUnfilteredBytes = 1024 * 1024;

  void Set(uint64_t trial_bytes, uint64_t unfiltered_bytes) {
    trial_bytes_ = trial_bytes;
    unfiltered_bytes_ = unfiltered_bytes;
  }
  // Reading starts at `offset`.
  void StartAt(uint64_t offset) { unfiltered_from_ = offset; }
  // Whether to ask the filter for the line that starts at `line_start`, the
  // filter having classified `classified` bytes; *again, when it is taken
  // up again after lines read without it.
  bool Ask(uint64_t line_start, uint64_t classified, bool* again) {
    *again = false;
    if (unfiltered_ == 0) return true;
    const uint64_t read = line_start - unfiltered_from_;
    unfiltered_from_ = line_start;
    if (read < unfiltered_) {
      unfiltered_ -= read;
      return false;
    }
    unfiltered_ = 0;
    *again = true;
    trial_start_ = classified;
    trial_skipped_ = 0;
    return true;
  }
  // The filter, asked at a line start, passed over `skipped` bytes to the
  // line at `next` (an offset), having classified `classified` in all.
  void Passed(uint64_t skipped, uint64_t classified, uint64_t next) {
    trial_skipped_ += skipped;
    const uint64_t looked_at = classified - trial_start_;
    if (looked_at < trial_bytes_) return;
    if (trial_skipped_ < looked_at / 4) {
      unfiltered_ = unfiltered_bytes_;
      unfiltered_from_ = next;
    }
    trial_start_ = classified;
    trial_skipped_ = 0;
  }
  // Where the first line starts that the filter is to be asked about
  // (Ask's line_start), or 0 while it is asked about every line.
  uint64_t AskAt() const { return unfiltered_ == 0 ? 0 : unfiltered_from_ + unfiltered_; }
  // Takes the trial of the reader of another part of the same list.
  void LearnFrom(const FilterTrial& other) {
    trial_start_ = other.trial_start_;
    trial_skipped_ = other.trial_skipped_;
    unfiltered_ = other.unfiltered_;
  }

 private:
  uint64_t trial_bytes_ = kTrialBytes;
  uint64_t unfiltered_bytes_ = kUnfilteredBytes;
  // Since the trial began at `trial_start_` bytes classified, the bytes the
  // filter passed over; while it is not worth asking, the bytes to read
  // without it from `unfiltered_from_`, where the last line read without it
  // starts.
  uint64_t trial_start_ = 0;
  uint64_t trial_skipped_ = 0;
  uint64_t unfiltered_ = 0;
  uint64_t unfiltered_from_ = 0;
};

// Turns a DOS text file into entries, one per line: lines end at LF, a CR
// just before the LF or at the very end of the data goes with the line end,
// a NUL cuts the entry short, and a Ctrl-Z ends the data. A UTF-8 byte-order
// mark at the very start is no part of the first entry; a list that starts
// with a UTF-16 one is no DOS text and cannot be read (kError).
//
// Entries longer than `max_entry` bytes are passed over without being held,
// so memory stays at the buffer handed in (a LineBuffer's). BufferSize tells
// how big it must be to read `read_size` bytes at a time (at least 1). With a
// filter, lines it rules out are passed over without being split into
// entries (their bytes are still read, and classified by the filter a block
// at a time), while it is worth asking (FilterTrial).
class ListReader {
 public:
  static constexpr uint64_t kTrialBytes = FilterTrial::kTrialBytes;

  static constexpr size_t BufferSize(size_t max_entry, size_t read_size) {
    return LineBuffer::Size(LongestHeld(max_entry), read_size);
  }

  ListReader(ByteSource source, unsigned char* buffer, size_t capacity, size_t max_entry,
             const LineFilter* filter = nullptr);

  // Reads one part of a longer list, before the first call to Next: the
  // source's first byte is at `offset` in the list; with `inside_line` it
  // lies inside a line that starts earlier and is not this part's; lines
  // that start at `line_limit` or later are not this part's either, and
  // Next gives kEnd when it gets to them.
  void ReadPart(uint64_t offset, bool inside_line, uint64_t line_limit);

  // kEntry: *entry views the next entry, valid until the next call.
  // kEnd: the data is exhausted, and stays so. kError: a read failed, or the
  // list is UTF-16; the entry under way is lost and every later call gives
  // kError again.
  ReadResult Next(ByteView* entry);

  // Next, passing over the entries `wanted` does not hold true for: the
  // first that it does, or kEnd or kError as Next gives them. Lines that
  // end in the buffer, where the filter is not asked, are taken a run at a
  // time here, with the position kept in a register: for short lines a call
  // and a store and load of the reader's fields for each one cost more than
  // finding the line's end.
  template <typename Wanted>
  ReadResult NextWhere(const Wanted& wanted, ByteView* entry);

  // After kEntry: where in the list the entry's line starts.
  uint64_t LineOffset() const { return line_offset_; }
  // After kEnd: whether it came at a Ctrl-Z, and where in the list that is.
  bool EndedAtCtrlZ() const { return ended_at_ctrl_z_; }
  uint64_t CtrlZOffset() const { return ctrl_z_offset_; }
  // How many lines Next passed over, their entries longer than max_entry
  // (a part's first line, begun in the part before, among them).
  uint64_t LinesPassedOver() const { return passed_over_; }
  // After kError: where in the list reading failed (0 for a UTF-16 list).
  uint64_t ErrorOffset() const { return error_offset_; }
  // How many bytes of the list the filter classified so far.
  uint64_t BytesClassified() const { return progress_.classified; }
  // And how many lines it looked at one by one.
  uint64_t LinesJudged() const { return progress_.judged; }
  // How many bytes the reader itself classified a block at a time, to find
  // lines' ends: each block of the buffer once.
  uint64_t BytesClassifiedForLineEnds() const { return stops_classified_; }
  // What the filter learned here and whether it is worth asking, for the
  // reader of another part of the list.
  struct Learned {
    LineFilter::Progress filter;
    FilterTrial trial;
  };
  Learned WhatItLearned() const { return Learned{progress_, trial_}; }
  void LearnFrom(const Learned& learned) {
    progress_.LearnFrom(learned.filter);
    trial_.LearnFrom(learned.trial);
  }
  // For tests, to set the filter aside and take it up again often.
  void TryFilterEvery(uint64_t trial_bytes, uint64_t unfiltered_bytes) { trial_.Set(trial_bytes, unfiltered_bytes); }

 private:
  enum class Line { kOpen, kCut, kTooLong };
  enum class State { kReading, kLastBytes, kEnded, kFailed };

  // The longest line part that may need keeping: an entry and a CR, and
  // on the first line a UTF-8 byte-order mark.
  static constexpr size_t kUtf8MarkSize = 3;
  static constexpr size_t LongestHeld(size_t max_entry) { return max_entry + 1 + kUtf8MarkSize; }

  // Keeps what the line under way still needs and reads more after it.
  void Refill();
  // The line [begin_, scan_) ends with the data.
  ReadResult EndOfData(ByteView* entry);
  void StartLine(size_t at);
  // The data ends at the Ctrl-Z at `at`.
  void CtrlZAt(size_t at);
  uint64_t OffsetOf(size_t at) const { return buffer_.OffsetOf(at); }
  // Where in the buffer the first line that is not this part's would start.
  size_t PartEnd() const;
  // Whether to ask the filter about the line that starts at scan_.
  bool AskFilter();
  // The filter passed over [scan_, t).
  void Skipped(size_t t);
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
  // Where the lines end that NextWhere may take on its own: those that
  // start before the end of the part and before the filter is to be asked
  // again. 0 when it takes none: the reader is not at a plain line's start.
  size_t RunEnd() const;

  LineBuffer buffer_;
  const LineFilter* filter_;
  size_t max_entry_;
  bool avx2_;
  State state_ = State::kReading;
  size_t begin_;      // start of the current line's held bytes
  size_t scan_;       // next byte to look at
  size_t end_;        // end of the data: the buffer's, or a Ctrl-Z
  // The current line: open while nothing has ended its entry yet; an open
  // line with begin_ == scan_ has not started.
  Line line_ = Line::kOpen;
  size_t cut_ = 0;    // for kCut: the entry's length, fixed by a NUL
  size_t mark_ = 0;   // bytes of a UTF-8 byte-order mark at begin_: not the entry's
  bool mark_unknown_ = true;  // the list's start is still to be looked at
  uint64_t line_start_ = 0;  // list offset of the current line
  static constexpr uint64_t kNoLimit = ~uint64_t{0};
  uint64_t line_limit_ = kNoLimit;
  uint64_t line_offset_ = 0;
  bool ended_at_ctrl_z_ = false;
  uint64_t ctrl_z_offset_ = 0;
  uint64_t error_offset_ = 0;
  uint64_t passed_over_ = 0;
  static constexpr size_t kStopsBlock = 64;
  static constexpr size_t kNoStops = ~size_t{0} >> 1;  // far from every place in the buffer
  LineFilter::Progress progress_;  // what the filter learned of the data in the buffer
  FilterTrial trial_;
  size_t stops_at_ = kNoStops;  // the block whose stops are known, or kNoStops
#ifdef KEBLO_X86_VECTORS
  uint64_t stops_ = 0;  // and those, its first byte's the lowest bit
#endif
  uint64_t stops_classified_ = 0;
};

// Each line that starts before RunEnd() and ends with an LF in the buffer
// is taken here; any other (a NUL, a Ctrl-Z, a line too long or not yet
// read whole) is left to Next, from its start.
template <typename Wanted>
ReadResult ListReader::NextWhere(const Wanted& wanted, ByteView* entry) {
  for (;;) {
    const size_t run_end = RunEnd();
    size_t line = scan_;
    if (line < run_end) {
      const unsigned char* const data = buffer_.data();
      const size_t end = end_, room = max_entry_ + 2;
      do {
        const size_t limit = end - line > room ? line + room : end;
        const size_t stop = EntryEnd(line, limit);
        if (stop == limit || data[stop] != kLf) break;
        size_t length = stop - line;
        if (length > 0 && data[stop - 1] == kCr) --length;
        if (length <= max_entry_ && wanted(ByteView{data + line, length})) {
          StartLine(stop + 1);
          line_offset_ = OffsetOf(line);
          *entry = ByteView{data + line, length};
          return ReadResult::kEntry;
        }
        line = stop + 1;
      } while (line < run_end);
      StartLine(line);
    }
    const ReadResult result = Next(entry);
    if (result != ReadResult::kEntry || wanted(*entry)) return result;
  }
}

}  // namespace keblo

#endif  // KEBLO_LIST_READER_H_
