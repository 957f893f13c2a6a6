/*
 * Shared helpers for the list tools: reporting trouble, loading a list, splitting it into entries,
 * and folding, classifying or escaping their bytes. ReadWholeFile fills a list's bytes first;
 * ReadEntries then runs ListReader over those bytes in memory and records each entry with its
 * offset and line number. The remaining functions work on single entries and keep no state.
 */
#include "list_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "list_reader.h"

namespace keblo {
namespace list_tool {
namespace {

struct Memory {
  const std::string* bytes;
  size_t at;

  static long Read(void* context, unsigned char* destination, size_t capacity) {
    auto* self = static_cast<Memory*>(context);
    // Once all bytes are handed out this is 0, which tells the reader the source has ended.
    const size_t n = std::min(capacity, self->bytes->size() - self->at);
    std::memcpy(destination, self->bytes->data() + self->at, n);
    self->at += n;
    return static_cast<long>(n);
  }
};

}  // namespace

void Complain(const std::string& message) { std::fprintf(stderr, "keblo-list: %s\n", message.c_str()); }

bool ReadWholeFile(const std::string& path, std::string* bytes) {
#ifdef _WIN32
  if (path == "-") _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    Complain(path + ": cannot open: " + std::strerror(errno));
    return false;
  }
  // Cleared only after a successful open; a read that fails later leaves the part already read.
  bytes->clear();
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  // Saved now because fclose may overwrite errno before the message is made.
  const int error = errno;
  if (file != stdin) std::fclose(file);
  if (failed) {
    Complain(path + ": cannot read: " + std::strerror(error));
    return false;
  }
  return true;
}

// Expects list->bytes to be filled already, and appends to list->entries without clearing it.
void ReadEntries(List* list) {
  Memory memory{&list->bytes, 0};
  // Every entry, however long, is held.
  const size_t longest = list->bytes.size();
  std::vector<unsigned char> buffer(ListReader::BufferSize(longest, 1 << 16));
  ListReader reader(ByteSource{&Memory::Read, &memory}, buffer.data(), buffer.size(), longest);
  ByteView entry;
  uint64_t line = 1, counted_to = 0;
  ReadResult result;
  while ((result = reader.Next(&entry)) == ReadResult::kEntry) {
    const uint64_t offset = reader.LineOffset();
    line += static_cast<uint64_t>(std::count(list->bytes.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                             list->bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    counted_to = offset;
    list->entries.push_back(Entry{std::string(reinterpret_cast<const char*>(entry.data), entry.size), offset, line});
  }
  list->utf16 = result == ReadResult::kError;  // memory never fails to read
  list->ctrl_z = result == ReadResult::kEnd && reader.EndedAtCtrlZ();
  list->ctrl_z_offset = reader.CtrlZOffset();
}

std::string Folded(const std::string& bytes) {
  std::string folded = bytes;
  for (char& c : folded) c = static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
  return folded;
}

bool LooksLikeComment(const std::string& entry) {
  const size_t first = entry.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  // compare stops at the string's end, so a lone "/" is no comment.
  return entry[first] == '#' || entry.compare(first, 2, "//") == 0;
}

std::string Escaped(ByteView bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size; ++i) {
    const unsigned char c = bytes.data[i];
    // Doubled so that a literal backslash cannot be mistaken for the start of an escape: byte 0x0A
    // becomes \x0A, while those four characters typed out become \\x0A.
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace list_tool
}  // namespace keblo
