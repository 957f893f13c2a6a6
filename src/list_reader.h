#ifndef KEBLO_LIST_READER_H_
#define KEBLO_LIST_READER_H_

#include <stddef.h>

#include "byte_view.h"

namespace keblo {

// Where a list's bytes come from: a file on the platform, memory in tests.
// `read` stores up to `capacity` bytes at `destination` and returns how many
// it stored, 0 at the end of the file, or a negative number on failure.
struct ByteSource {
  long (*read)(void* context, unsigned char* destination, size_t capacity);
  void* context;
};

enum class ReadResult { kEntry, kEnd, kError };

// Turns a DOS text file into entries, one per line: lines end at LF, a CR
// just before the LF or at the very end of the data goes with the line end,
// a NUL cuts the entry short, and a Ctrl-Z ends the data.
//
// Entries longer than `max_entry` bytes are passed over without being held,
// so memory stays at the buffer handed in, which must hold at least
// `max_entry` + 2 bytes; any more is room for reading ahead.
class ListReader {
 public:
  ListReader(ByteSource source, unsigned char* buffer, size_t capacity, size_t max_entry);

  // kEntry: *entry views the next entry, valid until the next call.
  // kEnd: the data is exhausted, and stays so. kError: a read failed; the
  // entry under way is lost and every later call gives kError again.
  ReadResult Next(ByteView* entry);

 private:
  enum class Line { kOpen, kCut, kTooLong };
  enum class State { kReading, kEnded, kFailed };

  // Moves the held part of the line to the front and reads more after it.
  void Refill();
  // The line [begin_, scan_) ends with the data.
  ReadResult EndOfData(ByteView* entry);
  void StartLine(size_t at);

  ByteSource source_;
  unsigned char* buffer_;
  size_t capacity_;
  size_t max_entry_;
  State state_ = State::kReading;
  size_t begin_ = 0;  // start of the current line's held bytes
  size_t scan_ = 0;   // next byte to look at
  size_t end_ = 0;    // end of the bytes read so far
  Line line_ = Line::kOpen;
  size_t cut_ = 0;    // for kCut: the entry's length, fixed by a NUL
  bool in_line_ = false;  // the current line has at least one byte
};

}  // namespace keblo

#endif  // KEBLO_LIST_READER_H_
