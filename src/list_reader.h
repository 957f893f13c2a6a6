#ifndef KEBLO_LIST_READER_H_
#define KEBLO_LIST_READER_H_

#include <stddef.h>
#include <stdint.h>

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

// Knows, from a line's first bytes or from where the word occurs in the
// data, which lines cannot hold a match, so that the reader passes over them
// many at a time. It never changes what an entry is or whether it matches:
// lines it lets through are read and tested as usual.
class LineFilter {
 public:
  enum class Test { kFragment, kWholeWord };
  // `word` must stay valid while the filter is in use. Without `simd` it
  // keeps to the portable code, which the vector code must agree with.
  LineFilter(Test test, ByteView word, bool simd = true);

  // Returns a line start in [from, limit]: no line that starts at or after
  // `from` and before it can match. `from` is a line start.
  size_t Skip(const unsigned char* data, size_t from, size_t limit) const;

 private:
  size_t SkipFragments(const unsigned char* data, size_t from, size_t limit) const;
  size_t SkipToWholeWord(const unsigned char* data, size_t from, size_t limit) const;
  // Whether an entry starting with these bytes could occur in the word;
  // looks at no more than `available` of them.
  bool MayStartFragment(const unsigned char* line, size_t available) const;

  Test test_;
  ByteView word_;
  bool enabled_ = false;
  bool avx2_ = false;
  unsigned char folded_first_ = 0, folded_last_ = 0;  // whole word
  unsigned char first_class_[256] = {};  // fragments: see MayStartFragment
  uint64_t pairs_[1024] = {};            // fragments: folded byte pairs side by side
  unsigned char nibbles_[16] = {};       // fragments: the word's bytes and line ends, by nibble
};

// Turns a DOS text file into entries, one per line: lines end at LF, a CR
// just before the LF or at the very end of the data goes with the line end,
// a NUL cuts the entry short, and a Ctrl-Z ends the data.
//
// Entries longer than `max_entry` bytes are passed over without being held,
// so memory stays at the buffer handed in: room for a line carried over from
// one read to the next, then for reading. BufferSize tells how big it must be
// to read `read_size` bytes at a time (at least 1).
class ListReader {
 public:
  static constexpr size_t BufferSize(size_t max_entry, size_t read_size) {
    return CarryRoom(max_entry) + kAlignment + read_size;
  }

  ListReader(ByteSource source, unsigned char* buffer, size_t capacity, size_t max_entry,
             const LineFilter* filter = nullptr);

  // kEntry: *entry views the next entry, valid until the next call.
  // kEnd: the data is exhausted, and stays so. kError: a read failed; the
  // entry under way is lost and every later call gives kError again.
  ReadResult Next(ByteView* entry);

 private:
  enum class Line { kOpen, kCut, kTooLong };
  enum class State { kReading, kLastBytes, kEnded, kFailed };

  // Reads land on this boundary: some systems copy much slower to a
  // destination that is not.
  static constexpr size_t kAlignment = 64;
  // The longest line part that may need carrying: an entry and a CR.
  static constexpr size_t CarryRoom(size_t max_entry) {
    return (max_entry + 1 + kAlignment - 1) / kAlignment * kAlignment;
  }

  // Moves what the line under way still needs to just before the read area
  // and reads more after it.
  void Refill();
  // The line [begin_, scan_) ends with the data.
  ReadResult EndOfData(ByteView* entry);
  void StartLine(size_t at);

  ByteSource source_;
  const LineFilter* filter_;
  unsigned char* buffer_;
  size_t read_at_;  // offset of the read area
  size_t read_size_;
  size_t max_entry_;
  bool avx2_;
  State state_ = State::kReading;
  size_t begin_;      // start of the current line's held bytes
  size_t scan_;       // next byte to look at
  size_t end_;        // end of the data
  Line line_ = Line::kOpen;
  size_t cut_ = 0;    // for kCut: the entry's length, fixed by a NUL
  bool in_line_ = false;  // the current line has at least one byte
};

}  // namespace keblo

#endif  // KEBLO_LIST_READER_H_
