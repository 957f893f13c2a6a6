#include "list_index.h"

#include <string.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace keblo {
namespace list_index {

uint64_t Load(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

namespace {

void Store(unsigned char* at, int bytes, uint64_t value) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The header, field by field: where each starts and how wide it is.
constexpr size_t kVersionAt = 8, kKindAt = 12, kDeviceAt = 16, kInodeAt = 24, kSizeAt = 32, kMtimeAt = 40,
                 kMtimeNsecAt = 48, kCtimeNsecAt = 52, kCtimeAt = 56, kLongestAt = 64,
                 kNodesSizeAt = 72, kRootAt = 80, kEntriesAt = 88, kHeaderCrcAt = kHeaderSize - 4;

// The node area, read a block at a time and each block checked against its
// CRC-32 when it is read: what a query reads is checked as it is read, and
// no query reads the whole index. (Read, not mapped: a file cut short under
// a reader then fails a read instead of killing it.)
class Area {
 public:
  Area(const IndexSource& file, const Header& header)
      : file_(file),
        end_(kHeaderSize + header.nodes_size),
        slots_(Count(Blocks(header.nodes_size), kSlots)),
        check_runs_(Count((Blocks(header.nodes_size) + kChecksPerRun - 1) / kChecksPerRun, kCheckRuns)) {}

  // Whether it got the memory for its blocks.
  bool Usable() const { return held_ && bytes_ && runs_held_ && checks_; }

  bool Get(uint64_t address, unsigned char* out) {
    if (address < kHeaderSize || address >= end_) return false;
    const uint64_t block = (address - kHeaderSize) / kBlockSize;
    const size_t slot = static_cast<size_t>(block % slots_);
    if (held_[slot] != block + 1 && !Fetch(block, slot)) return false;
    *out = bytes_[slot * kBlockSize + (address - kHeaderSize) % kBlockSize];
    return true;
  }

 private:
  // Which block each slot holds (block + 1; 0 for none) apart from the
  // bytes, so that a walk touches only the memory of the blocks it reads;
  // no more slots than the index has blocks.
  static constexpr uint64_t kSlots = 256;
  // The blocks' checksums, read a run of kChecksPerRun at a time: blocks
  // near one another share one read of their checksums.
  static constexpr uint64_t kChecksPerRun = 256, kCheckRuns = 16;
  static size_t Count(uint64_t wanted, uint64_t most) {
    return static_cast<size_t>(wanted == 0 ? 1 : wanted < most ? wanted : most);
  }

  bool Fetch(uint64_t block, size_t slot) {
    const uint64_t from = kHeaderSize + block * kBlockSize;
    const size_t size = static_cast<size_t>(end_ - from < kBlockSize ? end_ - from : kBlockSize);
    held_[slot] = 0;
    unsigned char* const bytes = bytes_.get() + slot * kBlockSize;
    const unsigned char* check = Check(block);
    if (check == nullptr || !ReadAll(bytes, size, from)) return false;
    if (Crc32(bytes, size) != Load(check, 4)) return false;
    held_[slot] = block + 1;
    return true;
  }
  // The 4 bytes of the block's checksum; null when they cannot be read.
  const unsigned char* Check(uint64_t block) {
    const uint64_t run = block / kChecksPerRun, first = run * kChecksPerRun;
    const size_t held = static_cast<size_t>(run % check_runs_);
    unsigned char* const bytes = checks_.get() + held * 4 * kChecksPerRun;
    if (runs_held_[held] != run + 1) {
      runs_held_[held] = 0;
      const uint64_t blocks = Blocks(end_ - kHeaderSize);
      const uint64_t count = blocks - first < kChecksPerRun ? blocks - first : kChecksPerRun;
      if (!ReadAll(bytes, static_cast<size_t>(4 * count), end_ + 4 * first)) return nullptr;
      runs_held_[held] = run + 1;
    }
    return bytes + 4 * (block - first);
  }
  bool ReadAll(unsigned char* to, size_t size, uint64_t at) {
    while (size > 0) {
      const long got = file_.read(file_.context, to, size, at);
      if (got <= 0 || static_cast<size_t>(got) > size) return false;
      to += got;
      size -= static_cast<size_t>(got);
      at += static_cast<uint64_t>(got);
    }
    return true;
  }

  IndexSource file_;
  uint64_t end_;
  size_t slots_, check_runs_;
  std::unique_ptr<uint64_t[]> held_{new (std::nothrow) uint64_t[slots_]()};
  std::unique_ptr<unsigned char[]> bytes_{new (std::nothrow) unsigned char[slots_ * kBlockSize]};
  std::unique_ptr<uint64_t[]> runs_held_{new (std::nothrow) uint64_t[check_runs_]()};  // run + 1; 0 for none
  std::unique_ptr<unsigned char[]> checks_{new (std::nothrow) unsigned char[check_runs_ * 4 * kChecksPerRun]};
};

using Node = node::Node<Area>;

}  // namespace

int64_t GranularityNsec(const FileFacts& list) {
  return list.mtime_nsec == 0 && list.ctime_nsec == 0 ? 2000000000 : 20000000;
}

uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc) {
  // Eight bytes a step, by eight tables (slicing-by-8): a query sums every
  // block it reads.
  struct Tables {
    uint32_t t[8][256];
    Tables() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
      }
      for (uint32_t i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
      }
    }
  };
  static const Tables tables;
  const auto& t = tables.t;
  crc = ~crc;
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t low = crc ^ static_cast<uint32_t>(Load(data, 4));
    const uint32_t high = static_cast<uint32_t>(Load(data + 4, 4));
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; ++data, --size) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void WriteHeader(const Header& header, unsigned char out[kHeaderSize]) {
  memset(out, 0, kHeaderSize);
  memcpy(out, kMagic, sizeof kMagic);
  Store(out + kVersionAt, 4, kVersion);
  Store(out + kKindAt, 4, static_cast<uint32_t>(header.kind));
  Store(out + kDeviceAt, 8, header.list.device);
  Store(out + kInodeAt, 8, header.list.inode);
  Store(out + kSizeAt, 8, header.list.size);
  Store(out + kMtimeAt, 8, static_cast<uint64_t>(header.list.mtime_sec));
  Store(out + kMtimeNsecAt, 4, header.list.mtime_nsec);
  Store(out + kCtimeNsecAt, 4, header.list.ctime_nsec);
  Store(out + kCtimeAt, 8, static_cast<uint64_t>(header.list.ctime_sec));
  Store(out + kLongestAt, 4, header.longest_held);
  Store(out + kNodesSizeAt, 8, header.nodes_size);
  Store(out + kRootAt, 8, header.root);
  Store(out + kEntriesAt, 8, header.entries);
  Store(out + kHeaderCrcAt, 4, Crc32(out, kHeaderCrcAt));
}

bool ReadHeader(const unsigned char in[kHeaderSize], uint64_t file_size, Header* header) {
  if (file_size < kHeaderSize || memcmp(in, kMagic, sizeof kMagic) != 0) return false;
  if (Load(in + kVersionAt, 4) != kVersion || Load(in + kHeaderCrcAt, 4) != Crc32(in, kHeaderCrcAt)) return false;
  const uint64_t kind = Load(in + kKindAt, 4);
  if (kind != static_cast<uint32_t>(Kind::kEntries) && kind != static_cast<uint32_t>(Kind::kFragments)) return false;
  header->kind = static_cast<Kind>(kind);
  header->list.device = Load(in + kDeviceAt, 8);
  header->list.inode = Load(in + kInodeAt, 8);
  header->list.size = Load(in + kSizeAt, 8);
  header->list.mtime_sec = static_cast<int64_t>(Load(in + kMtimeAt, 8));
  header->list.mtime_nsec = static_cast<uint32_t>(Load(in + kMtimeNsecAt, 4));
  header->list.ctime_nsec = static_cast<uint32_t>(Load(in + kCtimeNsecAt, 4));
  header->list.ctime_sec = static_cast<int64_t>(Load(in + kCtimeAt, 8));
  header->list.owner = header->list.mode = 0;
  header->longest_held = static_cast<uint32_t>(Load(in + kLongestAt, 4));
  header->nodes_size = Load(in + kNodesSizeAt, 8);
  header->root = Load(in + kRootAt, 8);
  header->entries = Load(in + kEntriesAt, 8);
  const uint64_t nodes = header->nodes_size;
  return nodes >= 1 && nodes <= file_size - kHeaderSize && (file_size - kHeaderSize - nodes) / 4 == Blocks(nodes) &&
         (file_size - kHeaderSize - nodes) % 4 == 0 && header->root >= kHeaderSize &&
         header->root < kHeaderSize + nodes;
}

bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

bool WrittenAfterSettling(const FileFacts& written, const FileFacts& list) {
  return Nsec(written.mtime_sec, written.mtime_nsec) >= LastChangeNsec(list) + GranularityNsec(list);
}

const char* Distrust(const Header& header, const FileFacts& index_file, const FileFacts& list_now) {
  constexpr uint32_t kGroupOrOthersWrite = 0022;
  if (!IsRegular(list_now)) return "the list is not a regular file";
  if (!SameFile(header.list, list_now)) return "stale: the list has changed since it was built";
  if (!IsRegular(index_file)) return "not a regular file";
  // On the list's own file system: another one (a user's image or FUSE
  // mount) may show any owner and mode it likes.
  if (index_file.device != list_now.device) return "on another file system than the list";
  if (index_file.owner != list_now.owner && index_file.owner != 0) return "owned by neither the list's owner nor root";
  if ((index_file.mode & kGroupOrOthersWrite) != 0) return "writable by its group or others";
  if (!WrittenAfterSettling(index_file, list_now)) return "written too soon after the list's last change to tell a change";
  return nullptr;
}

Verdict Screen(const IndexSource& file, const Header& header, Rule rule, ByteView word, ByteView* matched) {
  if (word.size > header.longest_held) return Verdict::kUndecided;
  Area area(file, header);
  if (!area.Usable()) return Verdict::kUndecided;
  if (rule == Rule::kWholeWord) {
    if (header.kind != Kind::kEntries) return Verdict::kUndecided;
    uint64_t at = header.root;
    for (size_t i = 0;; ++i) {
      Node node(&area, at);
      if (!node.Decode()) return Verdict::kUndecided;
      if (i == word.size && node.Final() && matched != nullptr) *matched = word;
      if (i == word.size) return node.Final() ? Verdict::kRefused : Verdict::kNotRefused;
      const int found = node.Find(FoldAsciiCase(word.data[i]), &at);
      if (found < 0) return Verdict::kUndecided;
      if (found == 0) return Verdict::kNotRefused;
    }
  }
  // A fragment at some position of the word: a walk from the root along
  // the word from that position meets a final node. The walks are as long
  // as the entries the word runs along, up to the word's length from each
  // position: a word of one letter repeated, against entries of that letter
  // repeated, visits a number of nodes in the square of its length. Reading
  // the list costs time in the list's size; past as many visits as that
  // time allows, the list is read instead.
  const uint64_t most_visits = kLeastVisits + header.list.size / kListBytesPerVisit;
  uint64_t visits = 0;
  Node root(&area, header.root);
  if (!root.Decode()) return Verdict::kUndecided;
  if (root.Final() && word.size > 0) {
    if (matched != nullptr) *matched = ByteView{word.data, 0};
    return Verdict::kRefused;
  }
  for (size_t from = 0; from < word.size; ++from) {
    uint64_t at;
    int found = root.Find(FoldAsciiCase(word.data[from]), &at);
    for (size_t i = from + 1; found > 0; ++i) {
      Node node(&area, at);
      if (++visits > most_visits || !node.Decode()) return Verdict::kUndecided;
      if (node.Final()) {
        if (matched != nullptr) *matched = ByteView{word.data + from, i - from};
        return Verdict::kRefused;
      }
      if (i == word.size) break;
      found = node.Find(FoldAsciiCase(word.data[i]), &at);
    }
    if (found < 0) return Verdict::kUndecided;
  }
  return Verdict::kNotRefused;
}

bool Each(const IndexSource& file, const Header& header, uint64_t most, void (*take)(void*, ByteView),
          void* context) {
  Area area(file, header);
  // (A header that claims longer entries than any builder writes is no
  // index of keblo-list's.)
  if (!area.Usable() || header.longest_held > kLongestHeld) return false;
  // Depth first, each node's edges in label order: the entries in byte
  // order. Edges lead to lower addresses only, so every walk ends; the
  // visits are counted so that a crafted file of many paths ends soon too.
  struct Frame {
    Node node;
    unsigned next;
    int last_label;  // labels ascend, as a lookup takes them to
  };
  // Each frame is made as the walk gets to its depth: most walks stay far
  // from the deepest, and making them all first cost more than the walk.
  std::unique_ptr<unsigned char[]> frames(new (std::nothrow) unsigned char[sizeof(Frame) * (header.longest_held + 1)]);
  std::unique_ptr<unsigned char[]> entry(new (std::nothrow) unsigned char[header.longest_held + 1]);
  if (frames == nullptr || entry == nullptr) return false;
  Frame* const stack = reinterpret_cast<Frame*>(frames.get());
  static_assert(alignof(Frame) <= alignof(std::max_align_t) && std::is_trivially_destructible<Frame>::value,
                "the frames lie in plain bytes, and are left without being ended");
  uint64_t found = 0, visits = 1;
  const uint64_t most_visits = (most + 1) * (header.longest_held + 2);
  size_t depth = 0;
  new (&stack[0]) Frame{Node(&area, header.root), 0, -1};
  if (!stack[0].node.Decode()) return false;
  for (;;) {
    Frame& frame = stack[depth];
    if (frame.next == 0 && frame.node.Final()) {
      if (++found > most) return false;
      take(context, ByteView{entry.get(), depth});
    }
    uint64_t target;
    const int edge = frame.node.Edge(frame.next, &entry[depth], &target);
    if (edge < 0) return false;
    if (edge == 0) {
      if (depth == 0) return true;
      --depth;
      continue;
    }
    // (No folded entry holds A-Z, NUL or LF, the bytes that head nodes.)
    if (entry[depth] <= frame.last_label || node::IsHead(entry[depth])) return false;
    frame.last_label = entry[depth];
    ++frame.next;
    if (depth == header.longest_held) return false;  // longer than any entry it holds
    new (&stack[++depth]) Frame{Node(&area, target), 0, -1};
    if (++visits > most_visits || !stack[depth].node.Decode()) return false;
  }
}

}  // namespace list_index
}  // namespace keblo
