#ifndef KEBLO_LIST_READER_H_
#define KEBLO_LIST_READER_H_

#include <stddef.h>
#include <stdint.h>

#include "byte_view.h"
#include "line_filter.h"
#include "list_lines.h"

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
  // The trial, for the reader of another part of the same list.
  struct Learned {
    uint64_t trial_start = 0;
    uint64_t trial_skipped = 0;
    uint64_t unfiltered = 0;
  };
  Learned WhatItLearned() const { return Learned{trial_start_, trial_skipped_, unfiltered_}; }
  void LearnFrom(const Learned& learned) {
    trial_start_ = learned.trial_start;
    trial_skipped_ = learned.trial_skipped;
    unfiltered_ = learned.unfiltered;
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

// Turns a DOS text file into entries, one per line (see ListLines and
// EntryOf), and searches them: entries longer than `max_entry` bytes are
// passed over without being held, so memory stays at the buffer handed in;
// BufferSize tells how big it must be to read `read_size` bytes at a time
// (at least 1). With a filter, lines it rules out are passed over without
// being split into entries (their bytes are still read, and classified by
// the filter a block at a time), while it is worth asking (FilterTrial).
class ListReader {
 public:
  static constexpr uint64_t kTrialBytes = FilterTrial::kTrialBytes;

  static constexpr size_t BufferSize(size_t max_entry, size_t read_size) {
    return ListLines::BufferSize(LongestHeld(max_entry), read_size);
  }

  ListReader(ByteSource source, unsigned char* buffer, size_t capacity, size_t max_entry,
             const LineFilter* filter = nullptr);

  // Reads one part of a longer list, before the first call to Next (see
  // ListLines::ReadPart).
  void ReadPart(uint64_t offset, bool inside_line, uint64_t line_limit) {
    lines_.ReadPart(offset, inside_line, line_limit);
    trial_.StartAt(offset);
  }

  // kEntry: *entry views the next entry, valid until the next call.
  // kEnd: the data is exhausted, and stays so. kError: a read failed, or the
  // list is UTF-16; the entry under way is lost and every later call gives
  // kError again.
  ReadResult Next(ByteView* entry);

  // Next, passing over the entries `wanted` does not hold true for: the
  // first that it does, or kEnd or kError as Next gives them. Lines the
  // filter is not asked about are taken a run at a time
  // (ListLines::NextInRun).
  template <typename Wanted>
  ReadResult NextWhere(const Wanted& wanted, ByteView* entry);

  // After kEntry: where in the list the entry's line starts.
  uint64_t LineOffset() const { return line_offset_; }
  // After kEnd: whether it came at a Ctrl-Z, and where in the list that is.
  bool EndedAtCtrlZ() const { return lines_.EndedAtCtrlZ(); }
  uint64_t CtrlZOffset() const { return lines_.CtrlZOffset(); }
  // How many lines Next passed over, their entries longer than max_entry
  // (a part's first line, begun in the part before, among them).
  uint64_t LinesPassedOver() const { return passed_over_; }
  // After kError: where in the list reading failed (0 for a UTF-16 list).
  uint64_t ErrorOffset() const { return lines_.ErrorOffset(); }
  // How many bytes of the list the filter classified so far.
  uint64_t BytesClassified() const { return progress_.classified; }
  // And how many lines it looked at one by one.
  uint64_t LinesJudged() const { return progress_.judged; }
  // How many bytes the reader itself classified a block at a time, to find
  // lines' ends: each block of the buffer once.
  uint64_t BytesClassifiedForLineEnds() const { return lines_.BytesClassifiedForLineEnds(); }
  // What the filter learned here and whether it is worth asking, for the
  // reader of another part of the list.
  struct Learned {
    LineFilter::Progress::Learned filter;
    FilterTrial::Learned trial;
  };
  Learned WhatItLearned() const { return Learned{progress_.WhatItLearned(), trial_.WhatItLearned()}; }
  void LearnFrom(const Learned& learned) {
    progress_.LearnFrom(learned.filter);
    trial_.LearnFrom(learned.trial);
  }
  // For tests, to set the filter aside and take it up again often.
  void TryFilterEvery(uint64_t trial_bytes, uint64_t unfiltered_bytes) { trial_.Set(trial_bytes, unfiltered_bytes); }

 private:
  // The longest line that may hold an entry: the entry and a CR.
  static constexpr size_t LongestHeld(size_t max_entry) { return max_entry + 1; }

  // The filter's Candidates::next: while it is worth asking, where the
  // next line starts that may match.
  static size_t AskFilter(void* reader, const ListLines& lines, size_t from, size_t limit, size_t* no_end_before);

  ListLines lines_;
  const LineFilter* filter_;
  size_t max_entry_;
  uint64_t line_offset_ = 0;
  uint64_t passed_over_ = 0;
  LineFilter::Progress progress_;  // what the filter learned of the data in the buffer
  uint64_t refills_seen_ = 0;      // the data it learned that of: the buffer's as it was then
  FilterTrial trial_;
};

template <typename Wanted>
ReadResult ListReader::NextWhere(const Wanted& wanted, ByteView* entry) {
  const size_t max_entry = max_entry_;
  const auto take = [max_entry, &wanted](const Line& line) {
    ByteView e;
    return EntryOf(line, max_entry, &e) && wanted(e);
  };
  for (;;) {
    const uint64_t ask_at = filter_ == nullptr ? ~uint64_t{0} : trial_.AskAt();
    Line line;
    if (lines_.NextInRun(ask_at, take, &line)) {
      EntryOf(line, max_entry, entry);
      line_offset_ = line.offset;
      return ReadResult::kEntry;
    }
    const ReadResult result = Next(entry);
    if (result != ReadResult::kEntry || wanted(*entry)) return result;
  }
}

}  // namespace keblo

#endif  // KEBLO_LIST_READER_H_
