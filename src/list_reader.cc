#include "list_reader.h"

namespace keblo {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kNul = 0x00;

}  // namespace

ListReader::ListReader(ByteSource source, unsigned char* buffer, size_t capacity,
                       size_t max_entry)
    : source_(source), buffer_(buffer), capacity_(capacity), max_entry_(max_entry) {}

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
  for (size_t i = 0; i < held; ++i) buffer_[i] = buffer_[begin_ + i];
  begin_ = 0;
  scan_ = end_ = held;

  long got = source_.read(source_.context, buffer_ + end_, capacity_ - end_);
  if (got < 0) {
    state_ = State::kFailed;
  } else if (got == 0) {
    state_ = State::kEnded;
  } else {
    end_ += static_cast<size_t>(got);
  }
}

ReadResult ListReader::Next(ByteView* entry) {
  for (;;) {
    if (state_ == State::kFailed) return ReadResult::kError;
    if (state_ == State::kEnded) return ReadResult::kEnd;

    while (scan_ < end_) {
      const unsigned char c = buffer_[scan_];
      if (c == kLf) {
        size_t length = scan_ - begin_;
        if (line_ == Line::kCut) {
          length = cut_;
        } else if (length > 0 && buffer_[scan_ - 1] == kCr) {
          --length;
        }
        const Line line = line_;
        const size_t begin = begin_;
        StartLine(scan_ + 1);
        if (line == Line::kTooLong || length > max_entry_) continue;
        *entry = ByteView{buffer_ + begin, length};
        return ReadResult::kEntry;
      }
      if (c == kCtrlZ) return EndOfData(entry);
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
