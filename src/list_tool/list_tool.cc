#include "list_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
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
    const size_t n = std::min(capacity, self->bytes->size() - self->at);
    std::memcpy(destination, self->bytes->data() + self->at, n);
    self->at += n;
    return static_cast<long>(n);
  }
};

}  // namespace

void Complain(const std::string& message) { std::fprintf(stderr, "keblo-list: %s\n", message.c_str()); }

#ifdef _WIN32
Progress::Progress(const std::string& path) : path_(path), shown_(_isatty(_fileno(stderr)) != 0) {}
#else
Progress::Progress(const std::string& path) : path_(path), shown_(isatty(STDERR_FILENO) == 1) {}
#endif

void Progress::Clear() {
  if (drawn_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void Progress::Show(const char* step, uint64_t done, uint64_t total) {
  if (!shown_ || total == 0) return;
  const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
  if (percent == percent_ && step == step_) return;
  percent_ = percent;
  step_ = step;
  drawn_ = true;
  const int bar = percent / 5;
  std::fprintf(stderr, "\r%s: %-8s [%.*s%*s] %3d%%", path_.c_str(), step, bar, "####################", 20 - bar,
               "", percent);
}

bool ReadWholeFile(const std::string& path, std::string* bytes, Progress* progress) {
#ifdef _WIN32
  if (path == "-") _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    Complain(path + ": cannot open: " + std::strerror(errno));
    return false;
  }
  bytes->clear();
  uint64_t size = 0;
#ifndef _WIN32
  struct stat status;
  if (progress != nullptr && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
    size = static_cast<uint64_t>(status.st_size);
  }
#endif
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes->append(chunk, got);
    if (progress != nullptr && (bytes->size() & 0xFFFFFF) < got) progress->Show("reading", bytes->size(), size);
  }
  if (progress != nullptr) progress->Clear();
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (file != stdin) std::fclose(file);
  if (failed) {
    Complain(path + ": cannot read: " + std::strerror(error));
    return false;
  }
  return true;
}

void ReadEntries(List* list, Progress* progress) {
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
    if (progress != nullptr && (list->entries.size() & 0xFFFF) == 0) {
      progress->Show("parsing", offset, list->bytes.size());
    }
    line += static_cast<uint64_t>(std::count(list->bytes.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                             list->bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    counted_to = offset;
    list->entries.push_back(Entry{std::string(reinterpret_cast<const char*>(entry.data), entry.size), offset, line});
  }
  if (progress != nullptr) progress->Clear();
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
  return entry[first] == '#' || entry.compare(first, 2, "//") == 0;
}

std::string Escaped(ByteView bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size; ++i) {
    const unsigned char c = bytes.data[i];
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

namespace {

// A polynomial hash of the bytes, modulo 2^64, which a window rolls on in a
// step; Mix spreads it to the high bits that the tables are cut by.
constexpr uint64_t kHashBase = 0x100000001B3;
uint64_t RollingHash(std::string_view bytes) {
  uint64_t hash = 0;
  for (char c : bytes) hash = hash * kHashBase + static_cast<unsigned char>(c);
  return hash;
}
uint64_t Mix(uint64_t hash) { return (hash ^ (hash >> 31)) * 0x9E3779B97F4A7C15; }

}  // namespace

size_t DistinctEntries::Add(std::string folded, bool* fresh) {
  if (2 * (all_.size() + 1) > table_.size()) {  // at most half full
    bits_ = bits_ == 0 ? 10 : bits_ + 1;
    std::vector<std::pair<uint64_t, uint32_t>> grown(size_t{1} << bits_, {0, 0});
    for (const auto& slot : table_) {
      if (slot.second == 0) continue;
      size_t at = Mix(slot.first) >> (64 - bits_);
      while (grown[at].second != 0) at = (at + 1) & (grown.size() - 1);
      grown[at] = slot;
    }
    table_.swap(grown);
  }
  const uint64_t hash = RollingHash(folded);
  size_t at = Mix(hash) >> (64 - bits_);
  for (;; at = (at + 1) & (table_.size() - 1)) {
    const auto& slot = table_[at];
    if (slot.second == 0) break;
    if (slot.first == hash && all_[slot.second - 1] == folded) {
      *fresh = false;
      return slot.second - 1;
    }
  }
  table_[at] = {hash, static_cast<uint32_t>(all_.size() + 1)};
  all_.push_back(std::move(folded));
  *fresh = true;
  return all_.size() - 1;
}

FragmentSet::FragmentSet(const std::vector<std::string>& folded) : nodes_(1) {
  // What looking up each piece of each length would take, against the bytes.
  std::vector<size_t> lengths;
  uint64_t bytes = 0, lookups = 0;
  for (const std::string& fragment : folded) {
    if (fragment.empty()) continue;
    lengths.push_back(fragment.size());
    bytes += fragment.size();
  }
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  for (const std::string& fragment : folded) {
    lookups += fragment.size() * static_cast<uint64_t>(std::lower_bound(lengths.begin(), lengths.end(), fragment.size()) -
                                                       lengths.begin());
  }
  constexpr uint64_t kLookupsPerByte = 32;
  if (lookups <= kLookupsPerByte * bytes && folded.size() < kNoFragment) {
    by_lengths_ = true;
    folded_ = &folded;
    lengths_ = lengths;
    while ((size_t{1} << table_bits_) < 2 * folded.size() + 2) ++table_bits_;
    seen_bits_ = table_bits_ + 3;  // eight bits a slot: one in 16 set
    table_.assign(size_t{1} << table_bits_, Slot{0, kNoFragment});
    seen_.assign(((size_t{1} << seen_bits_) + 63) / 64, 0);
    for (size_t i = 0; i < folded.size(); ++i) {
      if (folded[i].empty()) {
        empty_ = static_cast<int64_t>(i);
        continue;
      }
      const uint64_t hash = RollingHash(folded[i]);
      size_t which;
      if (Lookup(hash, folded[i], &which)) continue;
      const uint64_t top = Mix(hash) >> (64 - seen_bits_);
      seen_[top / 64] |= uint64_t{1} << (top % 64);
      for (size_t slot = Mix(hash) >> (64 - table_bits_);; slot = (slot + 1) & (table_.size() - 1)) {
        if (table_[slot].fragment == kNoFragment) {
          table_[slot] = Slot{hash, static_cast<uint32_t>(i)};
          break;
        }
      }
    }
    return;
  }
  for (size_t i = 0; i < folded.size(); ++i) {
    const std::string& fragment = folded[i];
    if (fragment.empty()) {
      empty_ = static_cast<int64_t>(i);
      continue;
    }
    uint32_t at = 0;
    for (unsigned char c : fragment) {
      uint32_t next = Child(at, c);
      if (next == 0) {
        next = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back(Node{});
        nodes_.back().label = c;
        nodes_.back().depth = nodes_[at].depth + 1;
        nodes_.back().next_sibling = nodes_[at].first_child;
        nodes_[at].first_child = next;
        edges_.emplace(static_cast<uint64_t>(at) << 8 | c, next);
      }
      at = next;
    }
    if (nodes_[at].fragment < 0) nodes_[at].fragment = static_cast<int64_t>(i);
  }
  // Failure links breadth first: a node's parent's is known before its own.
  std::vector<uint32_t> queue;
  for (uint32_t child = nodes_[0].first_child; child != 0; child = nodes_[child].next_sibling) queue.push_back(child);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t node = queue[head];
    for (uint32_t child = nodes_[node].first_child; child != 0; child = nodes_[child].next_sibling) {
      uint32_t fail = nodes_[node].fail;
      const unsigned char c = nodes_[child].label;
      while (fail != 0 && Child(fail, c) == 0) fail = nodes_[fail].fail;
      fail = Child(fail, c);
      nodes_[child].fail = fail;
      nodes_[child].dict = nodes_[fail].fragment >= 0 ? fail : nodes_[fail].dict;
      queue.push_back(child);
    }
  }
}

uint32_t FragmentSet::Child(uint32_t node, unsigned char c) const {
  const auto found = edges_.find(static_cast<uint64_t>(node) << 8 | c);
  return found == edges_.end() ? 0 : found->second;
}

bool FragmentSet::Lookup(uint64_t hash, std::string_view piece, size_t* which) const {
  const uint64_t mixed = Mix(hash), top = mixed >> (64 - seen_bits_);
  if ((seen_[top / 64] >> (top % 64) & 1) == 0) return false;
  for (size_t slot = mixed >> (64 - table_bits_);; slot = (slot + 1) & (table_.size() - 1)) {
    const Slot& s = table_[slot];
    if (s.fragment == kNoFragment) return false;
    if (s.hash == hash && (*folded_)[s.fragment] == piece) {
      *which = s.fragment;
      return true;
    }
  }
}

bool FragmentSet::FindByLengths(const std::string& folded, bool shorter, size_t* which, size_t* from) const {
  const std::string_view bytes(folded);
  for (size_t n : lengths_) {
    if (n > folded.size() || (shorter && n == folded.size())) break;
    // The hash of each n bytes, rolled on a byte at a time.
    uint64_t hash = RollingHash(bytes.substr(0, n)), lead = 1;
    for (size_t i = 1; i < n; ++i) lead *= kHashBase;
    for (size_t at = 0;; ++at) {
      if (Lookup(hash, bytes.substr(at, n), which)) {
        *from = at;
        return true;
      }
      if (at + n == folded.size()) break;
      hash = (hash - lead * static_cast<unsigned char>(folded[at])) * kHashBase +
             static_cast<unsigned char>(folded[at + n]);
    }
  }
  return false;
}

bool FragmentSet::Find(const std::string& folded, bool shorter, size_t* which, size_t* from) const {
  if (folded.empty()) return false;
  if (empty_ >= 0) {
    *which = static_cast<size_t>(empty_);
    *from = 0;
    return true;
  }
  if (by_lengths_) return FindByLengths(folded, shorter, which, from);
  uint32_t at = 0;
  for (size_t i = 0; i < folded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(folded[i]);
    while (at != 0 && Child(at, c) == 0) at = nodes_[at].fail;
    at = Child(at, c);
    // The longest fragment that ends here, unless it is the whole of them.
    uint32_t found = nodes_[at].fragment >= 0 ? at : nodes_[at].dict;
    if (found != 0 && shorter && nodes_[found].depth == folded.size()) found = nodes_[found].dict;
    if (found != 0) {
      *which = static_cast<size_t>(nodes_[found].fragment);
      *from = i + 1 - nodes_[found].depth;
      return true;
    }
  }
  return false;
}

}  // namespace list_tool
}  // namespace keblo
