#include "line_buffer.h"

namespace keblo {

LineBuffer::LineBuffer(ByteSource source, unsigned char* buffer, size_t capacity, size_t keep)
    : source_(source), buffer_(buffer) {
  const uintptr_t least = reinterpret_cast<uintptr_t>(buffer) + KeepRoom(keep);
  read_at_ = static_cast<size_t>((least + kAlignment - 1) / kAlignment * kAlignment -
                                 reinterpret_cast<uintptr_t>(buffer));
  read_size_ = capacity - read_at_;
  if (read_size_ >= 2 * kPage) read_size_ -= read_size_ % kPage;
  end_ = read_at_;
}

bool LineBuffer::Refill(size_t from, size_t held) {
  // The held bytes never lie before their new place; they may overlap it.
  // (A byte at a time, this took as long as reading a line of 64 KiB.)
  if (held > 0) __builtin_memmove(buffer_ + read_at_ - held, buffer_ + from, held);
  end_ = read_at_;
  read_offset_ = next_offset_;
  const long got = source_.read(source_.context, buffer_ + read_at_, read_size_);
  if (got <= 0) {
    failed_ = got < 0;
    return false;
  }
  next_offset_ += static_cast<uint64_t>(got);
  end_ = read_at_ + static_cast<size_t>(got);
  return true;
}

}  // namespace keblo
