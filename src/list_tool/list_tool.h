#ifndef KEBLO_LIST_TOOL_LIST_TOOL_H_
#define KEBLO_LIST_TOOL_LIST_TOOL_H_

// keblo-list: the companion command for the people who keep the lists. Its
// commands read lists with keblo's own reader and judge entries with its own
// match tests; what they add is reporting, in the FILE:LINE: message form
// that editors and CI logs understand.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "byte_view.h"
#include "match.h"
#include "sorted_entries.h"

namespace keblo {
namespace list_tool {

// The statuses: the report's (0 nothing, 1 something) or keblo's (0 not
// refused, 1 refused), and 2 for a list that cannot be read or a call that
// is wrong.
constexpr int kClean = 0, kReported = 1, kTrouble = 2;

// A progress bar on the error stream, when it is a terminal: the path, a
// step and how far it is. Clear() takes it away before anything else is
// written there.
class TerminalProgress {
 public:
  explicit TerminalProgress(const std::string& path);
  ~TerminalProgress() { Clear(); }
  void Clear();
  void Show(const char* step, uint64_t done, uint64_t total);

 private:
  std::string path_;
  bool shown_, drawn_ = false;
  int percent_ = -1;
  const char* step_ = nullptr;
};

// The memory a command may take: at most 1 GiB, no more than a quarter of
// the machine's, and no more than asked (`asked`, 0: not asked), but at
// least 1 MiB.
size_t MemoryAllowed(uint64_t asked);
// A size such as 64M or 1G (K, M, G: powers of 1,024), in bytes; 0 for
// anything else.
uint64_t SizeOf(const std::string& text);

// A command's command line, taken apart alike for every command, GNU
// style: an option that takes a value as --NAME VALUE or --NAME=VALUE (one
// of a letter as -X VALUE or -XVALUE), a flag as --NAME, operands anywhere
// among them, and after "--" only operands.
struct KnownOption {
  int id;            // the command's own number for it
  const char* name;  // "--memory"
  char letter;       // 'o' for -o; 0: none
  // What its value is, for a message ("a size such as 64M or 1G"); null:
  // it takes none.
  const char* value;
};
struct GivenOption {
  int id;
  std::string value;
};
// The options given, in order, and the operands; false, having said why as
// "COMMAND: ...", for an option `known` does not name, a value missing or
// given to a flag. Without `operands` the command takes none, and one is
// refused as "no option here", and `hint` said.
bool ParseCommandLine(const char* command, const std::vector<std::string>& arguments,
                      const std::vector<KnownOption>& known, std::vector<GivenOption>* options,
                      std::vector<std::string>* operands, const char* hint = nullptr);
// --memory's value: a size SizeOf takes; false, having said so, for another.
bool MemoryValue(const char* command, const GivenOption& option, uint64_t* memory);

// What reading a list front to back found of it as a whole.
struct ListEnd {
  bool utf16 = false;          // no DOS text: keblo cannot read it
  bool ctrl_z = false;         // the data ends at a Ctrl-Z ...
  uint64_t ctrl_z_offset = 0;  // ... here
  uint64_t size = 0;           // the bytes of the file, read or not
  uint64_t entries = 0;
};

// Reads the list at `path` ("-": standard input) with keblo's reader, an
// entry at a time, in memory for the longest entry: gives each entry and
// its line (counted from 1) to `take`, and each stretch of the file's bytes
// as it is read, past the data's end too, to `bytes` where that is set.
// False, with a message on the error stream, for a list that cannot be
// opened or read, or that holds an entry longer than `longest`; a UTF-16
// list is read no further and said so in *end.
bool ReadList(const std::string& path, size_t longest, TerminalProgress* progress,
              const std::function<void(ByteView entry, uint64_t line)>& take,
              const std::function<void(ByteView bytes)>& bytes, ListEnd* end);

inline ByteView View(const std::string& bytes) {
  return ByteView{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// `bytes` for a report line: printable ASCII as it is, a backslash doubled,
// everything else as \xNN.
std::string Escaped(ByteView bytes);
inline std::string Escaped(const std::string& bytes) { return Escaped(View(bytes)); }

// The bytes with A-Z folded, as the match tests compare them.
std::string Folded(const std::string& bytes);
std::string Folded(ByteView bytes);

// A number as kNumberSize bytes, the most significant first, so that numbers
// order as their bytes do; and back. (Not for records sorted with letters
// folded: some of these bytes are letters.)
constexpr size_t kNumberSize = 8;
void AppendNumber(std::string* out, uint64_t n);
uint64_t NumberAt(ByteView bytes, size_t at);

// Whether an entry looks like a comment line of another tool's list: its
// first byte other than a blank or tab is '#', or it starts with "//".
bool LooksLikeComment(const std::string& entry);

// Fragments, folded, one after the other in one string: a few bytes each
// besides their own.
class Fragments {
 public:
  void Add(std::string_view fragment) {
    bytes_.append(fragment);
    ends_.push_back(bytes_.size());
  }
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  // The last `n` given back, to be given again elsewhere.
  Fragments TakeLast(size_t n);
  void Clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  std::string bytes_;
  std::vector<uint64_t> ends_;
};

// A list's fragments, folded and each once: whether a fragment holds
// another, shorter one. Where the fragments have few lengths, each piece of
// each length is looked up; where that would take many lookups a byte (a
// thousand lengths, say), an Aho-Corasick automaton of them all tells it in
// time linear in the fragment's length instead. `folded` must outlive it,
// and hold each fragment once.
class FragmentSet {
 public:
  explicit FragmentSet(const Fragments& folded) : FragmentSet(folded, ByLengths(folded)) {}
  // The same, ByLengths(folded) already known.
  FragmentSet(const Fragments& folded, bool by_lengths);
  // Whether these fragments are looked up by their lengths rather than by
  // the automaton; and about what memory each way takes at most, with the
  // fragments' own.
  static bool ByLengths(const Fragments& folded);
  static constexpr size_t kBytesPerFragment = 48, kBytesPerAutomatonByte = 128;

  // Whether the folded bytes hold one of the fragments shorter than they
  // are; sets which (its place among the fragments) and where. The empty
  // fragment, if any, is held by any bytes but none.
  bool HoldsAnother(std::string_view folded, size_t* which, size_t* from) const {
    return Find(folded, true, which, from);
  }
  // The same, a fragment as long as the bytes included.
  bool Holds(std::string_view folded, size_t* which, size_t* from) const { return Find(folded, false, which, from); }
  // HoldsAnother of the set's own i-th fragment; where the fragments came in
  // byte order, the one at its start is known beforehand and not looked up.
  bool HoldsAnotherOf(size_t i, size_t* which, size_t* from) const;
  size_t size() const { return folded_->size(); }

 private:
  struct Node {
    uint32_t fail = 0, dict = 0;  // longest proper suffix that is a node; longest one that ends a fragment
    uint32_t first_child = 0, next_sibling = 0, depth = 0;
    int64_t fragment = -1;        // the fragment that ends here
    unsigned char label = 0;
  };
  uint32_t Child(uint32_t node, unsigned char c) const;

  bool Find(std::string_view folded, bool shorter, size_t* which, size_t* from) const;
  // Looks up the pieces shorter than `below` that start at `first_place` or
  // later.
  bool FindByLengths(std::string_view folded, size_t below, size_t first_place, size_t* which, size_t* from) const;

  std::vector<Node> nodes_;
  std::unordered_map<uint64_t, uint32_t> edges_;  // node << 8 | byte -> child
  int64_t empty_ = -1;
  // Or by their lengths: the lengths, least first, each with the power of
  // the hash's base that long, and each fragment by a polynomial hash of
  // its bytes, in a table of open addressing (the hash's low half kept, to
  // compare first) behind a bitmap of the same hashes; and a bitmap of the
  // hashes of their first bytes, as many as the shortest has.
  bool by_lengths_ = false;
  const Fragments* folded_ = nullptr;
  std::vector<std::pair<size_t, uint64_t>> lengths_;
  static constexpr uint32_t kNoFragment = 0xFFFFFFFF;
  // A slot: the hash's low half, then the fragment (kNoFragment: empty).
  static constexpr uint64_t kEmptySlot = kNoFragment;
  std::vector<uint64_t> table_;
  std::vector<uint64_t> seen_, starts_;  // a bit for each hash's top bits
  // Fragments in byte order: for each, the shortest other one it starts
  // with (kNoFragment for none); empty where they came in another order.
  std::vector<uint32_t> starts_with_;
  int table_bits_ = 0, seen_bits_ = 0;
  // Whether the piece, of the mixed hash given, is in the table.
  bool InTable(uint64_t mixed, std::string_view piece, size_t* which) const;
};

// An entry in a record: where it stands (its line, say), its bytes folded,
// and as they are.
struct ListedEntry {
  uint64_t line;
  ByteView folded, bytes;
};
// As a record to sort entries by: the bytes folded, then the line, and
// (`with_bytes`) the bytes as they are where those differ.
void AppendEntryKey(std::string* record, ByteView entry, uint64_t line, bool with_bytes);
ListedEntry EntryKeyIn(ByteView record);

// Finishes `entries`, sorted records of AppendEntryKey, and gives each to
// `take` with the line of the first of its kind (its own line, for the
// first), showing `progress` as "sorting"; false, with *error, when the
// sorted runs could not be written or read back.
bool EachOfKind(SortedEntries* entries, TerminalProgress* progress,
                const std::function<void(const ListedEntry& entry, uint64_t first_line)>& take, std::string* error);

// A list's distinct fragments, spooled as records: the line first, then the
// bytes folded, and as they are where those differ.
void AppendFragment(std::string* record, uint64_t line, ByteView folded, ByteView bytes);
ListedEntry FragmentIn(ByteView record);
// Reads the spool's fragments in blocks, each as many as a FragmentSet of
// them holds in `memory`, and gives each block, folded, with their lines,
// the set of them and the place of its first in the spool, to `take`; false
// when the spool could not be read back.
bool EachBlock(const Spool& spool, size_t memory,
               const std::function<void(const Fragments& folded, const std::vector<uint64_t>& lines,
                                        const FragmentSet& set, uint64_t first)>& take);

// Calls `work` on parts of [0, n) that together make all of it: on threads
// of their own where there are threads and n is large; all have ended when
// it returns.
void InParts(size_t n, const std::function<void(size_t first, size_t last)>& work);

// Asks `set`, for each fragment of the spool in turn, whether it holds
// another, a batch at a time on threads of their own where there are
// threads; gives each fragment, in the spool's order, with what it holds
// (which and where, as HoldsAnother sets them), to `take`. The set's own
// fragments start at `set_first` in the spool. False when the spool could
// not be read back.
bool EachHolding(const Spool& spool, const FragmentSet& set, uint64_t set_first, TerminalProgress* progress,
                 const std::function<void(const ListedEntry& fragment, bool holds, size_t which, size_t from)>& take);

// Writes "keblo-list: " and the message on the error stream.
void Complain(const std::string& message);

int Why(const std::vector<std::string>& arguments);
// Where why's word is among its arguments; their count when it has none.
size_t WhyWordAt(const std::vector<std::string>& arguments);
int Check(const std::vector<std::string>& arguments);
int Clean(const std::vector<std::string>& arguments);
int Index(const std::vector<std::string>& arguments);
// index --verify: whether keblo answers from the index beside the list, and
// whether it holds exactly the list's entries (0 when both, 1 when not).
int VerifyIndex(const std::string& path, uint64_t memory_asked);

}  // namespace list_tool
}  // namespace keblo

#endif  // KEBLO_LIST_TOOL_LIST_TOOL_H_
