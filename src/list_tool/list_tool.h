#ifndef KEBLO_LIST_TOOL_LIST_TOOL_H_
#define KEBLO_LIST_TOOL_LIST_TOOL_H_

// keblo-list: the companion command for the people who keep the lists. Its
// commands read lists with keblo's own reader and judge entries with its own
// match tests; what they add is reporting, in the FILE:LINE: message form
// that editors and CI logs understand.

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "byte_view.h"
#include "match.h"

namespace keblo {
namespace list_tool {

// The statuses: the report's (0 nothing, 1 something) or keblo's (0 not
// refused, 1 refused), and 2 for a list that cannot be read or a call that
// is wrong.
constexpr int kClean = 0, kReported = 1, kTrouble = 2;

// One entry of a list as keblo reads it, with where it stands.
struct Entry {
  std::string bytes;     // the entry (what a match test sees)
  uint64_t offset;       // where its line starts in the list
  uint64_t line;         // its line number, counted from 1
};

// A whole list in memory, read with keblo's reader: its bytes and entries,
// and how its data ended.
struct List {
  std::string path;
  std::string bytes;
  std::vector<Entry> entries;
  bool utf16 = false;      // no DOS text: keblo cannot read it
  bool ctrl_z = false;     // the data ends at a Ctrl-Z ...
  uint64_t ctrl_z_offset = 0;  // ... here
};

// A progress bar on the error stream, when it is a terminal: the path, a
// step and how far it is. Clear() takes it away before anything else is
// written there.
class Progress {
 public:
  explicit Progress(const std::string& path);
  ~Progress() { Clear(); }
  void Clear();
  void Show(const char* step, uint64_t done, uint64_t total);

 private:
  std::string path_;
  bool shown_, drawn_ = false;
  int percent_ = -1;
  const char* step_ = nullptr;
};

// Reads the file at `path` whole ("-": standard input), showing `progress`
// as it reads. False, with a message on the error stream, when it cannot be
// opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes, Progress* progress = nullptr);
// Splits `bytes` into entries as keblo does.
void ReadEntries(List* list, Progress* progress = nullptr);

inline ByteView View(const std::string& bytes) {
  return ByteView{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// `bytes` for a report line: printable ASCII as it is, a backslash doubled,
// everything else as \xNN.
std::string Escaped(ByteView bytes);
inline std::string Escaped(const std::string& bytes) { return Escaped(View(bytes)); }

// The bytes with A-Z folded, as the match tests compare them.
std::string Folded(const std::string& bytes);

// Whether an entry looks like a comment line of another tool's list: its
// first byte other than a blank or tab is '#', or it starts with "//".
bool LooksLikeComment(const std::string& entry);

// Entries, letters folded, each kept once, in the order they came: a table
// of open addressing on a hash of their bytes.
class DistinctEntries {
 public:
  // Where among the distinct entries `folded` stands; `fresh` says whether it
  // came now.
  size_t Add(std::string folded, bool* fresh);
  const std::vector<std::string>& All() const { return all_; }

 private:
  std::vector<std::string> all_;
  std::vector<std::pair<uint64_t, uint32_t>> table_;  // hash, place + 1 (0: empty)
  int bits_ = 0;
};

// A list's fragments, folded and each once: whether a fragment holds
// another, shorter one. Where the fragments have few lengths, each piece of
// each length is looked up; where that would take many lookups a byte (a
// thousand lengths, say), an Aho-Corasick automaton of them all tells it in
// time linear in the fragment's length instead. `folded` must outlive it.
class FragmentSet {
 public:
  explicit FragmentSet(const std::vector<std::string>& folded);

  // Whether the folded bytes hold one of the fragments shorter than they
  // are; sets which (its place in the constructor's vector) and where. The
  // empty fragment, if any, is held by any bytes but none.
  bool HoldsAnother(const std::string& folded, size_t* which, size_t* from) const {
    return Find(folded, true, which, from);
  }
  // The same, a fragment as long as the bytes included.
  bool Holds(const std::string& folded, size_t* which, size_t* from) const { return Find(folded, false, which, from); }

 private:
  struct Node {
    uint32_t fail = 0, dict = 0;  // longest proper suffix that is a node; longest one that ends a fragment
    uint32_t first_child = 0, next_sibling = 0, depth = 0;
    int64_t fragment = -1;        // the fragment that ends here
    unsigned char label = 0;
  };
  uint32_t Child(uint32_t node, unsigned char c) const;

  bool Find(const std::string& folded, bool shorter, size_t* which, size_t* from) const;
  bool FindByLengths(const std::string& folded, bool shorter, size_t* which, size_t* from) const;

  std::vector<Node> nodes_;
  std::unordered_map<uint64_t, uint32_t> edges_;  // node << 8 | byte -> child
  int64_t empty_ = -1;
  // Or by their lengths: the lengths, least first, and each fragment by a
  // rolling hash of its bytes, in a table of open addressing behind a
  // bitmap of the same hashes.
  bool by_lengths_ = false;
  const std::vector<std::string>* folded_ = nullptr;
  std::vector<size_t> lengths_;
  struct Slot {
    uint64_t hash;
    uint32_t fragment;  // kNoFragment: empty
  };
  static constexpr uint32_t kNoFragment = 0xFFFFFFFF;
  std::vector<Slot> table_;
  std::vector<uint64_t> seen_;  // a bit for each hash's top bits
  int table_bits_ = 0, seen_bits_ = 0;
  bool Lookup(uint64_t hash, std::string_view piece, size_t* which) const;
};

// Writes "keblo-list: " and the message on the error stream.
void Complain(const std::string& message);

int Why(const std::vector<std::string>& arguments);
// Where why's word is among its arguments; their count when it has none.
size_t WhyWordAt(const std::vector<std::string>& arguments);
int Check(const std::vector<std::string>& arguments);
int Clean(const std::vector<std::string>& arguments);
int Index(const std::vector<std::string>& arguments);

}  // namespace list_tool
}  // namespace keblo

#endif  // KEBLO_LIST_TOOL_LIST_TOOL_H_
