#ifndef KEBLO_TESTS_MEMORY_SOURCE_H_
#define KEBLO_TESTS_MEMORY_SOURCE_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "list_reader.h"

namespace keblo {

// Bytes from memory, handed out at most `piece` at a time; the read that
// would pass `fail_at` fails instead.
class MemorySource {
 public:
  MemorySource(std::string bytes, size_t piece, size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at) {}

  ByteSource AsSource() { return ByteSource{&MemorySource::Read, this}; }
  size_t consumed() const { return offset_; }

 private:
  static long Read(void* context, unsigned char* destination, size_t capacity) {
    auto* self = static_cast<MemorySource*>(context);
    if (self->offset_ >= self->fail_at_) return -1;
    size_t n = std::min(std::min(capacity, self->piece_), self->bytes_.size() - self->offset_);
    if (self->fail_at_ != std::string::npos) n = std::min(n, self->fail_at_ - self->offset_);
    if (n > 0) std::memcpy(destination, self->bytes_.data() + self->offset_, n);
    self->offset_ += n;
    return static_cast<long>(n);
  }

  std::string bytes_;
  size_t piece_;
  size_t fail_at_;
  size_t offset_ = 0;
};

// A list in memory read by offset, for the chunked screening: reads from
// `fail_at` on fail, and a read that would pass it stops short of it, as
// MemorySource's do. Any number of threads may read at once.
struct PositionalMemory {
  const std::string& bytes;
  size_t fail_at;

  static long Read(void* context, unsigned char* destination, size_t capacity, uint64_t offset) {
    const auto* self = static_cast<const PositionalMemory*>(context);
    if (offset >= self->fail_at) return -1;
    if (offset >= self->bytes.size()) return 0;
    const size_t n = std::min(std::min(capacity, self->bytes.size() - static_cast<size_t>(offset)),
                              self->fail_at - static_cast<size_t>(offset));
    if (n > 0) std::memcpy(destination, self->bytes.data() + offset, n);
    return static_cast<long>(n);
  }
};

// Shows bytes the way a reader of a failing test wants them: printable ASCII
// as it is, everything else as \xNN, and no more than the first 100 bytes.
inline std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 100)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > 100) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Up to `count` six-byte entries that are not in `word` but that the line
// filter lets through (their fours, threes and pairs are the word's), too
// short for a long word's eight-byte pieces (its short pieces tell them):
// the first four bytes of one place, the last two of another that goes on
// as the first two of those four end.
inline std::vector<std::string> ShortEntriesNotIn(const std::string& word, size_t count) {
  std::vector<std::string> entries;
  for (size_t k = 0; entries.size() < count && k + 4 <= word.size(); ++k) {
    const size_t j = word.find(word.substr(k + 2, 2), k + 4);
    if (j == std::string::npos || j + 4 > word.size()) continue;
    const std::string entry = word.substr(k, 4) + word.substr(j + 2, 2);
    if (word.find(entry) == std::string::npos) entries.push_back(entry);
  }
  return entries;
}

// `count` entries of `size` bytes of a and b that are not in `word`, a word
// of a and b: every eight bytes of theirs are the word's in many places,
// so a long word's pieces tell them only where `size` reaches a long piece.
inline std::vector<std::string> TwoLetterEntriesNotIn(const std::string& word, size_t count, size_t size,
                                                      unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> entries;
  while (entries.size() < count) {
    std::string entry;
    while (entry.size() < size) entry += static_cast<char>('a' + random() % 2);
    if (word.find(entry) == std::string::npos) entries.push_back(entry);
  }
  return entries;
}

}  // namespace keblo

#endif  // KEBLO_TESTS_MEMORY_SOURCE_H_
