#ifndef KEBLO_LINE_BUFFER_H_
#define KEBLO_LINE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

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
// so the line lies whole in the buffer; what it means to be a line is the
// reader's to say, not the buffer's.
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

}  // namespace keblo

#endif  // KEBLO_LINE_BUFFER_H_
