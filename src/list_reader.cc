/*
 * Pulls lines from lines_ until one yields an entry, counting those that yield none. During a
 * pull, AskFilter can move the start past lines the filter rules out, and trial_ weighs the bytes
 * so skipped to decide whether to keep asking.
 */
#include "list_reader.h"

namespace keblo {

ListReader::ListReader(ByteSource source, unsigned char* buffer, size_t capacity, size_t max_entry,
                       const LineFilter* filter)
    : lines_(source, buffer, capacity, LongestHeld(max_entry)), filter_(filter), max_entry_(max_entry) {}

size_t ListReader::AskFilter(void* reader, const ListLines& lines, size_t from, size_t limit,
                             size_t* no_end_before) {
  ListReader& self = *static_cast<ListReader*>(reader);
  bool again;
  if (!self.trial_.Ask(lines.OffsetOf(from), self.progress_.classified, &again)) return from;
  // The filter's masks, if any, are of bytes moved since, or read without it.
  if (again || lines.Refills() != self.refills_seen_) {
    self.progress_.Forget();
    self.refills_seen_ = lines.Refills();
  }
  const size_t t = self.filter_->Skip(lines.data(), from, limit, &self.progress_);
  // With the default trial, 4,000 bytes skipped of 16,384 classified is under a quarter (4,096),
  // so the filter rests from `t` on.
  self.trial_.Passed(t - from, self.progress_.classified, lines.OffsetOf(t));
  *no_end_before = self.progress_.first_stop;
  return t;
}

ReadResult ListReader::Next(ByteView* entry) {
  for (;;) {
    Line line;
    // AskFilter is handed over only when a filter is set, as it dereferences filter_ unchecked.
    switch (lines_.Next(&line, Candidates{filter_ != nullptr ? &AskFilter : nullptr, this})) {
      case ListLines::Event::kLine:
        if (EntryOf(line, max_entry_, entry)) {
          line_offset_ = line.offset;
          return ReadResult::kEntry;
        }
        ++passed_over_;
        break;
      case ListLines::Event::kEnd:
        return ReadResult::kEnd;
      case ListLines::Event::kError:
        return ReadResult::kError;
    }
  }
}

}  // namespace keblo
