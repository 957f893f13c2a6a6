#include "list_reader.h"

namespace keblo {

ListReader::ListReader(ByteSource source, unsigned char* buffer, size_t capacity, size_t max_entry,
                       const LineFilter* filter)
    : lines_(source, buffer, capacity, LongestHeld(max_entry)), filter_(filter), max_entry_(max_entry) {}

void ListReader::AskFilter() {
  const size_t from = lines_.position();
  bool again;
  if (!trial_.Ask(lines_.OffsetOf(from), progress_.classified, &again)) {
    lines_.PassOverTo(from, from);
    return;
  }
  // The filter's masks, if any, are of bytes moved since, or read without it.
  if (again || lines_.Refills() != refills_seen_) {
    progress_.Forget();
    refills_seen_ = lines_.Refills();
  }
  const size_t t = filter_->Skip(lines_.data(), from, lines_.limit(), &progress_);
  trial_.Passed(t - from, progress_.classified, lines_.OffsetOf(t));
  lines_.PassOverTo(t, progress_.first_stop);
}

ReadResult ListReader::Next(ByteView* entry) {
  for (;;) {
    Line line;
    switch (lines_.Next(&line, filter_ != nullptr)) {
      case ListLines::Event::kLineStart:
        AskFilter();
        break;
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
