#ifndef KEBLO_LIST_INDEX_H_
#define KEBLO_LIST_INDEX_H_

// An index beside a list (the list's name plus ".kix"): the list's entries
// as keblo's reader yields them, folded and without duplicates, as an
// acyclic automaton that answers a word in steps of the word, not the list.
// keblo-list index writes it; keblo answers from it only while it describes
// the list as it is. docs/index-format.md describes the file.

#include <stddef.h>
#include <stdint.h>

#include "byte_view.h"
#include "index_nodes.h"
#include "match.h"
#include "verdict.h"

namespace keblo {
namespace list_index {

constexpr char kSuffix[] = ".kix";
constexpr unsigned char kMagic[8] = {'K', 'E', 'B', 'L', 'O', 'I', 'D', 'X'};
constexpr uint32_t kVersion = 1;
// Entries of up to this many bytes are held; a longer word is screened by
// reading the list.
constexpr uint32_t kLongestHeld = 4096;

// What an index holds: every entry (it answers for TCAN and PWDCAN alike),
// or only the fragments no shorter fragment starts (PWDCAN only).
enum class Kind : uint32_t { kEntries = 1, kFragments = 2 };

// What fstat tells of a file, as far as an index needs it.
struct FileFacts {
  uint64_t device, inode, size;
  int64_t mtime_sec, ctime_sec;
  uint32_t mtime_nsec, ctime_nsec;
  uint32_t owner, mode;
};

// FileFacts of what fstat(2) filled in.
template <typename Stat>
FileFacts FactsOf(const Stat& s) {
  return FileFacts{static_cast<uint64_t>(s.st_dev),         static_cast<uint64_t>(s.st_ino),
                   static_cast<uint64_t>(s.st_size),        static_cast<int64_t>(s.st_mtim.tv_sec),
                   static_cast<int64_t>(s.st_ctim.tv_sec),  static_cast<uint32_t>(s.st_mtim.tv_nsec),
                   static_cast<uint32_t>(s.st_ctim.tv_nsec), static_cast<uint32_t>(s.st_uid),
                   static_cast<uint32_t>(s.st_mode)};
}

// The changes of a list that its timestamps may not show: a list changed
// less than this before its index was written is not trusted by it. On a
// file system that keeps whole seconds (both nanosecond fields 0), two
// seconds; else 20 ms, more than the coarse clock Linux stamps files by.
int64_t GranularityNsec(const FileFacts& list);

// Seconds and nanoseconds as nanoseconds (in 64 bits until 2262).
inline int64_t Nsec(int64_t sec, uint32_t nsec) { return sec * 1000000000 + nsec; }
// When the list last changed, by its time stamps: the later of its
// modification and status-change times.
inline int64_t LastChangeNsec(const FileFacts& list) {
  const int64_t modified = Nsec(list.mtime_sec, list.mtime_nsec), changed = Nsec(list.ctime_sec, list.ctime_nsec);
  return modified > changed ? modified : changed;
}
// Whether the file is a regular one, which keeps its bytes while its
// identity stays.
inline bool IsRegular(const FileFacts& file) { return (file.mode & 0170000) == 0100000; }
// The same file, unchanged: device, inode, size and both times alike.
bool SameFile(const FileFacts& a, const FileFacts& b);
// Whether a file last written as `written` says was written at least the
// list's granularity after the list's last change: a change within it
// could have left the list's time stamps as they were.
bool WrittenAfterSettling(const FileFacts& written, const FileFacts& list);

// The header's fields. Node addresses are file offsets.
struct Header {
  Kind kind;
  FileFacts list;        // device, inode, size and times of the list indexed
  uint32_t longest_held;  // every entry of up to this many bytes is in the index
  uint64_t nodes_size;    // the node area: bytes kHeaderSize .. kHeaderSize + nodes_size - 1
  uint64_t root;          // the root node's address
  uint64_t entries;       // how many entries the automaton holds
};

// The node area is checked in blocks: after it, a CRC-32 of each block of
// kBlockSize bytes (the last one may be shorter), 4 bytes each.
constexpr uint64_t kBlockSize = 1024;
constexpr uint64_t Blocks(uint64_t nodes_size) { return (nodes_size + kBlockSize - 1) / kBlockSize; }

uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc = 0);

// The 128 header bytes for `header`, its checksum last.
void WriteHeader(const Header& header, unsigned char out[kHeaderSize]);
// Parses and checks the first 128 bytes of an index file of `file_size`
// bytes: its magic, version, checksum, and that its node area, block checks
// and root fit the file.
bool ReadHeader(const unsigned char in[kHeaderSize], uint64_t file_size, Header* header);

// A little-endian number of `bytes` bytes.
uint64_t Load(const unsigned char* at, int bytes);

// An index file, read at offsets: `read` stores up to `capacity` bytes from
// `offset` on and gives how many, 0 at the end, negative on failure.
struct IndexSource {
  long (*read)(void* context, unsigned char* destination, size_t capacity, uint64_t offset);
  void* context;
};

// Whether an index, whose file fstat describes as `index_file`, may answer
// for the open list `list_now`, a regular file: it records the list's
// identity exactly, was written at least the list's granularity after the
// list last changed, and is a regular file on the list's device, owned by
// the list's owner or root, that neither group nor others may write.
// Why it may not, or null when it may.
const char* Distrust(const Header& header, const FileFacts& index_file, const FileFacts& list_now);
inline bool Describes(const Header& header, const FileFacts& index_file, const FileFacts& list_now) {
  return Distrust(header, index_file, list_now) == nullptr;
}

// Walks the automaton for `word`: whether the entries refuse it under
// `rule`, or kUndecided when the index cannot answer
// (a word longer than it holds, a fragments index asked for whole words), a
// node it reads is malformed, or a fragment walk would take longer than
// reading the list (more than kLeastVisits nodes, and one more for each
// kListBytesPerVisit bytes of the list). Reads only the nodes on the word's
// paths, each checked as it is read.
constexpr uint64_t kLeastVisits = 4096;
constexpr uint64_t kListBytesPerVisit = 4096;
// *matched, for a refusal where it is given: the word's bytes that the
// entry matched (the whole word for TCAN).
Verdict Screen(const IndexSource& file, const Header& header, Rule rule, ByteView word, ByteView* matched = nullptr);

// Gives each entry the index holds, in byte order, to `take` (the bytes stay
// valid for the call only); false when a node is malformed or the index
// holds more than `most` entries.
bool Each(const IndexSource& file, const Header& header, uint64_t most, void (*take)(void*, ByteView),
          void* context);

}  // namespace list_index
}  // namespace keblo

#endif  // KEBLO_LIST_INDEX_H_
