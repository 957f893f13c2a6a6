#ifndef KEBLO_LIST_READER_H_
#define KEBLO_LIST_READER_H_

#include <stddef.h>
#include <stdint.h>

#include "byte_view.h"
#include "line_buffer.h"
#include "line_filter.h"

namespace keblo {

enum class ReadResult { kEntry, kEnd, kError };

// Turns a DOS text file into entries, one per line: lines end at LF, a CR
// just before the LF or at the very end of the data goes with the line end,
// a NUL cuts the entry short, and a Ctrl-Z ends the data. A UTF-8 byte-order
// mark at the very start is no part of the first entry; a list that starts
// with a UTF-16 one is no DOS text and cannot be read (kError).
//
// Entries longer than `max_entry` bytes are passed over without being held,
// so memory stays at the buffer handed in (a LineBuffer's). BufferSize tells
// how big it must be to read `read_size` bytes at a time (at least 1). With a
// filter, lines it rules out are passed over unread. Where the filter
// passes over less than a quarter of the bytes it looks at (lines much
// like the word), asking it costs more than it saves: the reader then
// reads the next kUnfilteredBytes without it, and tries it again.
class ListReader {
 public:
  static constexpr uint64_t kTrialBytes = 64 * 1024;
  static constexpr uint64_t kUnfilteredBytes = 1024 * 1024;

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

  // After kEntry: where in the list the entry's line starts.
  uint64_t LineOffset() const { return line_offset_; }
  // After kEnd: whether it came at a Ctrl-Z, and where in the list that is.
  bool EndedAtCtrlZ() const { return ended_at_ctrl_z_; }
  uint64_t CtrlZOffset() const { return ctrl_z_offset_; }
  // After kError: where in the list reading failed (0 for a UTF-16 list).
  uint64_t ErrorOffset() const { return error_offset_; }
  // How many bytes of the list the filter classified so far.
  uint64_t BytesClassified() const { return progress_.classified; }
  // And how many lines it looked at one by one.
  uint64_t LinesJudged() const { return progress_.judged; }
  // What the filter learned here, for the reader of another part of the list.
  const LineFilter::Progress& FilterProgress() const { return progress_; }
  void LearnFrom(const LineFilter::Progress& learned) { progress_.LearnFrom(learned); }
  // For tests, to set the filter aside and take it up again often.
  void TryFilterEvery(uint64_t trial_bytes, uint64_t unfiltered_bytes) {
    trial_bytes_ = trial_bytes;
    unfiltered_bytes_ = unfiltered_bytes;
  }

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
  LineFilter::Progress progress_;  // what the filter learned of the data in the buffer
  uint64_t trial_bytes_ = kTrialBytes;
  uint64_t unfiltered_bytes_ = kUnfilteredBytes;
  uint64_t unfiltered_from_ = 0;  // where the last line read without the filter starts
};

}  // namespace keblo

#endif  // KEBLO_LIST_READER_H_
