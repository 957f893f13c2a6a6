/*
 * Parses the command line, reads a list entry by entry into callbacks, packs entries and fragments
 * into byte records, and finds which fragments hold others. Entries pass from ReadList to its
 * callback; records made by AppendEntryKey come back sorted through EachOfKind, and those made by
 * AppendFragment come back from a Spool. EachBlock cuts the spool into blocks that fit the memory
 * and builds a FragmentSet for each, and EachHolding asks such a set about a whole spool.
 * Comparison is on case-folded bytes, with the original bytes stored in a record only where they
 * differ. Each record's writer and reader must agree on its layout.
 */
#include "list_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <thread>
#endif

#include "list_reader.h"

namespace keblo {
namespace list_tool {
void Complain(const std::string& message) { std::fprintf(stderr, "keblo-list: %s\n", message.c_str()); }

#ifdef _WIN32
// Progress is drawn only when stderr is a terminal, so a redirected stderr receives neither bars
// nor escape codes.
TerminalProgress::TerminalProgress(const std::string& path) : path_(path), shown_(_isatty(_fileno(stderr)) != 0) {}
#else
TerminalProgress::TerminalProgress(const std::string& path) : path_(path), shown_(isatty(STDERR_FILENO) == 1) {}
#endif

// Returns to the line's start and erases it, but only if Show has drawn there, so that the escape
// code never reaches a redirected stderr.
void TerminalProgress::Clear() {
  if (drawn_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

// A total of 0 means the size is unknown, so no percentage can be drawn. The bar is redrawn only
// when the percent or the step changes, which keeps a call after every small read cheap.
void TerminalProgress::Show(const char* step, uint64_t done, uint64_t total) {
  if (!shown_ || total == 0) return;
  // Capped because done can pass total, as when a file grows while it is read; an uncapped percent
  // would make the bar's padding negative.
  const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
  if (percent == percent_ && step == step_) return;
  percent_ = percent;
  step_ = step;
  drawn_ = true;
  // One cell for five percent: 47 gives 9 filled cells and 11 blank ones, so the bar keeps its
  // width of 20.
  const int bar = percent / 5;
  std::fprintf(stderr, "\r%s: %-8s [%.*s%*s] %3d%%", path_.c_str(), step, bar, "####################", 20 - bar,
               "", percent);
}

// Starts from 1 GiB, which a request can lower but not raise, then holds it to a quarter of the
// machine's memory, with 1 MiB as the floor. Asking for 64 MiB on a machine of 128 MiB gives 32
// MiB; asking for 4 KiB gives 1 MiB.
size_t MemoryAllowed(uint64_t asked) {
  uint64_t machine = 0;
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) machine = status.ullTotalPhys;
#else
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // If the system does not tell, machine stays 0 and the quarter rule is left out.
  if (pages > 0 && page > 0) machine = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
#endif
  uint64_t allowed = uint64_t{1} << 30;
  if (asked != 0 && asked < allowed) allowed = asked;
  if (machine != 0 && machine / 4 < allowed) allowed = machine / 4;
  return static_cast<size_t>(std::max<uint64_t>(allowed, 1 << 20));
}

// Returns 0 for whatever it cannot read, so a caller can't tell a bad size from a written 0. "64M"
// gives 64 << 20 = 67108864; units are capital letters only, and nothing may follow them.
uint64_t SizeOf(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  // strtoull accepts a minus sign and wraps the value round, so "-1" would otherwise become a huge
  // size. A number too large for the type shows in errno, which is why it is cleared before the
  // call.
  if (errno != 0 || end == text.c_str() || text[0] == '-') return 0;
  const std::string unit = end;
  const int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  // The largest n that survives the shift is all ones shifted down by as much: 2^34 - 1 for G. A
  // negative shift is ruled out first, since shifting by it is undefined.
  if (shift < 0 || n > (~0ULL >> shift)) return 0;
  return n << shift;
}

// Options are appended in the order given, repeats included, and it is for the caller to settle
// them. A null operands means that the command takes none. On false the complaint has been
// printed, and the outputs may already hold what came before the bad argument.
bool ParseCommandLine(const char* command, const std::vector<std::string>& arguments,
                      const std::vector<KnownOption>& known, std::vector<GivenOption>* options,
                      std::vector<std::string>* operands, const char* hint) {
  const std::string prefix = std::string(command) + ": ";
  bool options_end = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // A lone "-" is shorter than two characters and so counts as an operand, which lets ReadList
    // take it as standard input.
    if (options_end || a.size() < 2 || a[0] != '-') {
      if (operands == nullptr) {
        Complain(prefix + "'" + a + "' is no option here; " + hint);
        return false;
      }
      operands->push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    const bool long_name = a[1] == '-';
    const size_t equals = long_name ? a.find('=') : std::string::npos;
    // "--memory=64M" has its equals sign at 8, so the name is "--memory"; without one, npos makes
    // substr take the whole argument. The name keeps its dashes, so the known long names must have
    // theirs too. A short option's name is its first two characters.
    const std::string name = long_name ? a.substr(0, equals) : a.substr(0, 2);
    const KnownOption* option = nullptr;
    for (const KnownOption& k : known) {
      // A letter of 0 marks an option without a short form.
      if (long_name ? name == k.name : k.letter != 0 && a[1] == k.letter) option = &k;
    }
    if (option == nullptr) {
      Complain(prefix + "no option '" + name + "'; try 'keblo-list --help'");
      return false;
    }
    GivenOption given{option->id, ""};
    // "--name=" counts as attached with an empty value, so the next argument is not taken for it.
    // Short flags can't be run together: what follows the letter is taken as a value.
    const bool attached = long_name ? equals != std::string::npos : a.size() > 2;
    if (option->value == nullptr) {
      if (attached) {
        Complain(prefix + name + " takes no value; try 'keblo-list --help'");
        return false;
      }
    } else if (attached) {
      given.value = long_name ? a.substr(equals + 1) : a.substr(2);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like, even with a leading dash, and the
      // increment keeps the loop from parsing it again.
      given.value = arguments[++i];
    } else {
      Complain(prefix + name + " takes " + option->value + "; try 'keblo-list --help'");
      return false;
    }
    options->push_back(given);
  }
  return true;
}

bool MemoryValue(const char* command, const GivenOption& option, uint64_t* memory) {
  *memory = SizeOf(option.value);
  // Zero is refused along with unreadable sizes, since MemoryAllowed takes 0 to mean that nothing
  // was asked.
  if (*memory == 0) Complain(std::string(command) + ": --memory takes a size such as 64M or 1G");
  return *memory != 0;
}

namespace {

// The list's file as the reader's source: each stretch read is shown to
// whoever watches the bytes, and counted.
struct FileSource {
  std::FILE* file;
  const std::function<void(ByteView)>* bytes;
  TerminalProgress* progress;
  uint64_t size;  // 0: not known
  uint64_t read = 0;
  int error = 0;

  static long Read(void* context, unsigned char* destination, size_t capacity) {
    auto* self = static_cast<FileSource*>(context);
    const size_t got = std::fread(destination, 1, capacity, self->file);
    // fread gives 0 both at the end and on failure; ferror tells them apart. An error after some
    // bytes is reported by a later call, once those bytes have been delivered.
    if (got == 0 && std::ferror(self->file)) {
      // fread need not set errno, and error must not stay 0 here: ReadList takes a failed result
      // without an error as a sign of UTF-16.
      self->error = errno != 0 ? errno : EIO;
      return -1;
    }
    self->read += got;
    // At the end of the file the callback gets an empty view, so it must accept a size of 0.
    if (*self->bytes) (*self->bytes)(ByteView{destination, got});
    if (self->progress != nullptr) self->progress->Show("reading", self->read, self->size);
    return static_cast<long>(got);
  }
};

}  // namespace

// Hands each entry to take with its number, counted from 1, and each stretch of raw bytes to the
// bytes callback if there is one. False means that a complaint was printed; entries taken before
// it have already been handed over.
bool ReadList(const std::string& path, size_t longest, TerminalProgress* progress,
              const std::function<void(ByteView, uint64_t)>& take, const std::function<void(ByteView)>& bytes,
              ListEnd* end) {
#ifdef _WIN32
  // Text mode would translate line ends and stop at Ctrl-Z before the reader could see them.
  if (path == "-") _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    Complain(path + ": cannot open: " + std::strerror(errno));
    return false;
  }
  FileSource source{file, &bytes, progress, 0};
  struct stat status;
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  // Only a regular file's size is used; a pipe or a terminal leaves it at 0, and no reading
  // progress is shown.
  if (regular) source.size = static_cast<uint64_t>(status.st_size);
  *end = ListEnd{};
  // (The buffer's pages are touched only as far as lines reach.)
  const size_t capacity = ListReader::BufferSize(longest, 1 << 16);
  // Plain new leaves the bytes unset, where make_unique would write zeros over the whole buffer
  // and so touch all its pages.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);
  ListReader reader(ByteSource{&FileSource::Read, &source}, buffer.get(), capacity, longest);
  ByteView entry;
  ReadResult result;
  // The count of passed-over lines is tested before the entry is taken, so reading stops at the
  // first line that was too long and no entry after it reaches take.
  while ((result = reader.Next(&entry)) == ReadResult::kEntry && reader.LinesPassedOver() == 0) {
    take(entry, ++end->entries);
  }
  bool read = true;
  if (reader.LinesPassedOver() != 0) {
    Complain(path + ":" + std::to_string(end->entries + 1) + ": an entry longer than " + std::to_string(longest) +
             " bytes, more than the memory allowed holds; give more with --memory");
    read = false;
  } else if (result == ReadResult::kError && source.error == 0) {
    // The read itself did not fail, so the reader refused the content. This is left to the caller
    // through end, and the function still returns true.
    end->utf16 = true;
  } else if (result == ReadResult::kError) {
    Complain(path + ": cannot read: " + std::strerror(source.error));
    read = false;
  } else if (reader.EndedAtCtrlZ()) {
    end->ctrl_z = true;
    end->ctrl_z_offset = reader.CtrlZOffset();
    // What follows it is read too, to be counted and seen.
    unsigned char rest[1 << 16];
    // Runs only when the size is not known; otherwise the file's own size already counts the bytes
    // after the Ctrl-Z.
    while (source.size == 0 && FileSource::Read(&source, rest, sizeof rest) > 0) {
    }
    if (source.error != 0) {
      Complain(path + ": cannot read: " + std::strerror(source.error));
      read = false;
    }
  }
  // The size is 0 for a pipe and can fall behind for a file that grows, so the larger of the two
  // is reported.
  end->size = std::max(source.size, source.read);
  if (progress != nullptr) progress->Clear();
  if (file != stdin) std::fclose(file);
  return read;
}

std::string Folded(const std::string& bytes) { return Folded(View(bytes)); }

// Folding goes byte for byte and keeps the length, so a position in the folded text is the same
// position in the original.
std::string Folded(ByteView bytes) {
  std::string folded(reinterpret_cast<const char*>(bytes.data), bytes.size);
  for (char& c : folded) c = static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
  return folded;
}

// The most significant byte comes first, so records compared byte by byte sort by number; 258 ends
// in the bytes 01 02.
void AppendNumber(std::string* out, uint64_t n) {
  char bytes[kNumberSize];
  for (size_t i = 0; i < kNumberSize; ++i) bytes[i] = static_cast<char>(n >> (8 * (kNumberSize - 1 - i)));
  out->append(bytes, kNumberSize);
}

// The inverse of AppendNumber. It stops at the end of the bytes, so a short record gives the
// number of what is there instead of reading beyond it.
uint64_t NumberAt(ByteView bytes, size_t at) {
  uint64_t n = 0;
  for (size_t i = at; i < at + kNumberSize && i < bytes.size; ++i) n = n << 8 | bytes.data[i];
  return n;
}

bool LooksLikeComment(const std::string& entry) {
  const size_t first = entry.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  // compare clips at the end of the entry, so a single "/" at the end is unequal and not read
  // past.
  return entry[first] == '#' || entry.compare(first, 2, "//") == 0;
}

// Gives printable ASCII only. The backslash is doubled so that an escape can't be confused with
// the same characters in the input: a tab becomes \x09, while a written \x09 becomes \\x09.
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
// FindByLengths builds its prefix hashes by this same step. A change to one without the other
// would make lookups miss fragments that are there.
uint64_t RollingHash(std::string_view bytes) {
  uint64_t hash = 0;
  for (char c : bytes) hash = hash * kHashBase + static_cast<unsigned char>(c);
  return hash;
}
uint64_t Mix(uint64_t hash) { return (hash ^ (hash >> 31)) * 0x9E3779B97F4A7C15; }

}  // namespace

// Moves the last n fragments into a new list, in the same order; n must not exceed the size. They
// are copied before the resizes, which drop their bytes.
Fragments Fragments::TakeLast(size_t n) {
  Fragments last;
  const size_t first = ends_.size() - n;
  for (size_t i = first; i < ends_.size(); ++i) last.Add((*this)[i]);
  // An end is the offset just past its fragment. With ends 2, 5, 6 and n = 1, first is 2, so the
  // bytes are cut to ends_[1] = 5 and two fragments stay.
  bytes_.resize(first == 0 ? 0 : ends_[first - 1]);
  ends_.resize(first);
  return last;
}

namespace {

// The distinct lengths of the fragments but the empty one, least first.
std::vector<size_t> LengthsOf(const Fragments& folded) {
  std::vector<bool> short_ones(4096);  // (most are)
  std::unordered_set<size_t> long_ones;
  for (size_t i = 0; i < folded.size(); ++i) {
    const size_t size = folded[i].size();
    if (size < short_ones.size()) {
      short_ones[size] = true;
    } else {
      long_ones.insert(size);
    }
  }
  std::vector<size_t> lengths(long_ones.begin(), long_ones.end());
  // Starts at 1 to leave out the empty fragment. The long lengths already stand ahead of these in
  // the vector, hence the sort.
  for (size_t n = 1; n < short_ones.size(); ++n) {
    if (short_ones[n]) lengths.push_back(n);
  }
  std::sort(lengths.begin(), lengths.end());
  return lengths;
}

}  // namespace

// Splits 0 to n into ranges that don't overlap, runs the first on the calling thread, and returns
// when all are finished. Work may therefore write to its own range's elements without a lock, but
// whatever the ranges share needs atomic steps.
void InParts(size_t n, const std::function<void(size_t first, size_t last)>& work) {
#ifdef _WIN32
  const unsigned threads = 1;
#else
  // hardware_concurrency may return 0 when it can't tell, so at least 1 is forced; it also divides
  // below.
  const unsigned threads = n < 4096 ? 1 : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
#endif
  // Rounded up so that no remainder is lost: 4097 items on 8 threads make 513 each, and the last
  // range is clipped to 506.
  const size_t each = (n + threads - 1) / threads;
#ifndef _WIN32
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && t * each < n; ++t) {
    helpers.emplace_back(work, t * each, std::min(n, (t + 1) * each));
  }
#endif
  work(0, std::min(n, each));
#ifndef _WIN32
  for (std::thread& helper : helpers) helper.join();
#endif
}

bool FragmentSet::ByLengths(const Fragments& folded) {
  // What looking up each piece of each length would take, against the bytes.
  const std::vector<size_t> lengths = LengthsOf(folded);
  uint64_t bytes = 0, lookups = 0;
  for (size_t i = 0; i < folded.size(); ++i) {
    const size_t size = folded[i].size();
    bytes += size;
    // lower_bound counts the distinct lengths below this size, each needing about one lookup per
    // starting place. With sizes 3, 5 and 5, each 5 has one shorter length, so the lookups are 10
    // against 13 bytes.
    lookups += size * static_cast<uint64_t>(std::lower_bound(lengths.begin(), lengths.end(), size) - lengths.begin());
  }
  constexpr uint64_t kLookupsPerByte = 32;
  // A fragment's index must fit in the 32 bits a slot gives it and stay distinct from kNoFragment.
  return lookups <= kLookupsPerByte * bytes && folded.size() < kNoFragment;
}

// Builds one of two structures: a hash table of whole fragments, probed once for each length, or
// an Aho-Corasick automaton. The set keeps a pointer to folded, which must outlive it unchanged.
// Node 0 is the automaton's root.
FragmentSet::FragmentSet(const Fragments& folded, bool by_lengths) : nodes_(1), folded_(&folded) {
  if (by_lengths) {
    by_lengths_ = true;
    for (size_t n : LengthsOf(folded)) {
      uint64_t power = 1;
      // The base to the power n is what takes a prefix's share out of a window of n bytes.
      for (size_t i = 0; i < n; ++i) power *= kHashBase;
      lengths_.emplace_back(n, power);
    }
    while ((size_t{1} << table_bits_) < 2 * folded.size() + 2) ++table_bits_;
    seen_bits_ = table_bits_ + 3;  // eight bits a slot: one in 16 set
    // At least twice as many slots as fragments, plus two, so an empty slot is always left and
    // every probe ends. A thousand fragments want 2002 slots and get at least 2048.
    table_.assign(size_t{1} << table_bits_, kEmptySlot);
    seen_.assign(((size_t{1} << seen_bits_) + 63) / 64, 0);
    starts_.assign(seen_.size(), 0);
    for (size_t i = 0; i < folded.size() && empty_ < 0; ++i) {
      if (folded[i].empty()) empty_ = static_cast<int64_t>(i);
    }
    // On several threads: each bit set and each slot taken by one atomic
    // step, so that no two take the same.
    const size_t least = lengths_.empty() ? 0 : lengths_.front().first;
    InParts(folded.size(), [&](size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        if (folded[i].empty()) continue;
        const uint64_t hash = RollingHash(folded[i]);
        const uint64_t mixed = Mix(hash), top = mixed >> (64 - seen_bits_);
        // Relaxed order is enough: nothing reads the tables until InParts has joined its threads.
        __atomic_fetch_or(&seen_[top / 64], uint64_t{1} << (top % 64), __ATOMIC_RELAXED);
        const uint64_t start = Mix(RollingHash(folded[i].substr(0, least))) >> (64 - seen_bits_);
        __atomic_fetch_or(&starts_[start / 64], uint64_t{1} << (start % 64), __ATOMIC_RELAXED);
        // The slot's place comes from the top bits of the hash, so the low 32 are stored as a tag
        // and the index goes beneath them. A tag of ABCD1234 and index 5 make ABCD123400000005 in
        // hexadecimal.
        const uint64_t taken = (mixed & 0xFFFFFFFF) << 32 | i;
        for (size_t slot = mixed >> (64 - table_bits_);; slot = (slot + 1) & (table_.size() - 1)) {
          // A failed exchange writes the slot's content into this variable, so it has to be set
          // afresh for each slot.
          uint64_t empty = kEmptySlot;
          if (__atomic_compare_exchange_n(&table_[slot], &empty, taken, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            break;
          }
        }
      }
    });
    // In byte order, a fragment's shortest other fragment at its start, if
    // any, is that of the one before it, when that is no longer than what
    // the two share: every fragment between a fragment and one it starts
    // starts with it too.
    starts_with_.assign(folded.size(), kNoFragment);
    uint32_t shortest = kNoFragment;  // the one before's at its start, itself included
    for (size_t i = 0; i < folded.size(); ++i) {
      const std::string_view f = folded[i];
      if (i > 0) {
        const std::string_view before = folded[i - 1];
        // The rule needs strictly rising fragments. If one is out of order or repeated, the table
        // is emptied and HoldsAnotherOf does a full search instead.
        if (!(before < f)) {
          starts_with_.clear();
          break;
        }
        const size_t shared = static_cast<size_t>(
            std::mismatch(before.begin(), before.begin() + std::min(before.size(), f.size()), f.begin()).first -
            before.begin());
        // For "a", "ab", "abc", "b": "ab" shares 1 byte and "abc" shares 2 with the one before,
        // both enough for "a" at index 0. "b" shares none, so it gets no entry and becomes the new
        // shortest.
        if (folded[shortest].size() <= shared) starts_with_[i] = shortest;
      }
      if (starts_with_[i] == kNoFragment) shortest = static_cast<uint32_t>(i);
    }
    return;
  }
  for (size_t i = 0; i < folded.size(); ++i) {
    const std::string_view fragment = folded[i];
    if (fragment.empty()) {
      empty_ = static_cast<int64_t>(i);
      continue;
    }
    uint32_t at = 0;
    for (char byte : fragment) {
      const unsigned char c = static_cast<unsigned char>(byte);
      uint32_t next = Child(at, c);
      if (next == 0) {
        next = static_cast<uint32_t>(nodes_.size());
        // The vector may move as it grows, so nodes are reached by index throughout and no
        // reference is held across this.
        nodes_.push_back(Node{});
        nodes_.back().label = c;
        nodes_.back().depth = nodes_[at].depth + 1;
        nodes_.back().next_sibling = nodes_[at].first_child;
        nodes_[at].first_child = next;
        edges_.emplace(static_cast<uint64_t>(at) << 8 | c, next);
      }
      at = next;
    }
    // Of equal fragments the first keeps the node.
    if (nodes_[at].fragment < 0) nodes_[at].fragment = static_cast<int64_t>(i);
  }
  // Failure links breadth first: a node's parent's is known before its own.
  std::vector<uint32_t> queue;
  for (uint32_t child = nodes_[0].first_child; child != 0; child = nodes_[child].next_sibling) queue.push_back(child);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t node = queue[head];
    for (uint32_t child = nodes_[node].first_child; child != 0; child = nodes_[child].next_sibling) {
      // The longest proper suffix of the child that is also in the trie is sought by climbing from
      // its parent's failure link until a node has an edge for c, or the root is reached.
      uint32_t fail = nodes_[node].fail;
      const unsigned char c = nodes_[child].label;
      while (fail != 0 && Child(fail, c) == 0) fail = nodes_[fail].fail;
      fail = Child(fail, c);
      nodes_[child].fail = fail;
      // The nearest fragment that ends here but is shorter than the node's own text. With "she"
      // and "he", the node for "she" fails to that for "he", which is a fragment and so becomes
      // its dict.
      nodes_[child].dict = nodes_[fail].fragment >= 0 ? fail : nodes_[fail].dict;
      queue.push_back(child);
    }
  }
}

// The root is no node's child, so 0 can mean that there is none; for a search at the root it also
// means staying there.
uint32_t FragmentSet::Child(uint32_t node, unsigned char c) const {
  const auto found = edges_.find(static_cast<uint64_t>(node) << 8 | c);
  return found == edges_.end() ? 0 : found->second;
}

bool FragmentSet::InTable(uint64_t mixed, std::string_view piece, size_t* which) const {
  for (size_t slot = mixed >> (64 - table_bits_);; slot = (slot + 1) & (table_.size() - 1)) {
    const uint64_t s = table_[slot];
    if (s == kEmptySlot) return false;
    // The tag spares most of the visits to the fragments' bytes, and comparing the bytes then
    // rules out a mere clash of hashes.
    if (s >> 32 == (mixed & 0xFFFFFFFF) && (*folded_)[s & 0xFFFFFFFF] == piece) {
      *which = static_cast<size_t>(s & 0xFFFFFFFF);
      return true;
    }
  }
}

// Finds the shortest fragment, and the leftmost place for it, among pieces shorter than below that
// start at first_place or later. The outputs are set only on true. Neither the empty fragment nor
// its answer is handled here.
bool FragmentSet::FindByLengths(std::string_view bytes, size_t below, size_t first_place, size_t* which,
                                size_t* from) const {
  const size_t size = bytes.size();
  if (lengths_.empty() || lengths_.front().first > size || lengths_.front().first >= below) return false;
  // The hash of every piece from those of the prefixes: that of bytes
  // [at, at + n) is prefix[at + n] - prefix[at] * base^n.
  uint64_t on_stack[257];
  std::vector<uint64_t> on_heap;
  uint64_t* prefix = on_stack;
  if (size >= 257) {
    on_heap.resize(size + 1);
    prefix = on_heap.data();
  }
  prefix[0] = 0;
  for (size_t i = 0; i < size; ++i) prefix[i + 1] = prefix[i] * kHashBase + static_cast<unsigned char>(bytes[i]);
  // For "abc" with at = 1 and n = 2, the prefix "a" times base^2 is taken from the hash of "abc",
  // leaving that of "bc". Unsigned wrapping keeps this exact modulo 2^64.
  const auto hash = [&](size_t at, size_t n, uint64_t power) { return prefix[at + n] - prefix[at] * power; };

  // Where a fragment may start: where the first bytes of one, as many as
  // the shortest has, are. (Each bitmap word is asked for ahead of its test,
  // so that in a table larger than the caches the waits overlap.)
  const auto [least, least_power] = lengths_.front();
  const size_t places = size - least + 1;
  if (first_place >= places) return false;
  uint32_t starts_on_stack[257];
  std::vector<uint32_t> starts_on_heap;
  uint32_t* starts = starts_on_stack;
  if (places >= 257) {
    starts_on_heap.resize(places);
    starts = starts_on_heap.data();
  }
  for (size_t at = first_place; at < places; ++at) {
    const uint64_t top = Mix(hash(at, least, least_power)) >> (64 - seen_bits_);
    __builtin_prefetch(&starts_[top / 64]);
    // Holds the bit's number for now; the next loop reuses the array for the candidate places.
    starts[at] = static_cast<uint32_t>(top % 64);
  }
  size_t candidates = 0;
  for (size_t at = first_place; at < places; ++at) {
    const uint64_t top = Mix(hash(at, least, least_power)) >> (64 - seen_bits_);
    // Writing over the array is harmless because candidates never passes at, so each bit number is
    // read before its element is replaced. A set bit may be a clash, but a clear one proves that
    // no fragment starts here.
    if (starts_[top / 64] >> starts[at] & 1) starts[candidates++] = static_cast<uint32_t>(at);
  }
  // The pieces there, shortest first, each from the left, a few dozen at a
  // time: the bits of all of them asked for before any is tested, and the
  // slots of those whose bits are set, so that the waits overlap.
  constexpr size_t kAhead = 32;
  struct Piece {
    uint32_t at, n;
    uint64_t mixed;
  } pieces[kAhead];
  size_t count = 0;
  const auto try_pieces = [&]() {
    size_t kept = 0;
    for (size_t p = 0; p < count; ++p) {
      const uint64_t top = pieces[p].mixed >> (64 - seen_bits_);
      if (seen_[top / 64] >> (top % 64) & 1) {
        __builtin_prefetch(&table_[pieces[p].mixed >> (64 - table_bits_)]);
        // Packed to the front in their order, since the first hit must remain the shortest and
        // leftmost.
        pieces[kept++] = pieces[p];
      }
    }
    count = 0;
    for (size_t p = 0; p < kept; ++p) {
      if (InTable(pieces[p].mixed, bytes.substr(pieces[p].at, pieces[p].n), which)) {
        *from = pieces[p].at;
        return true;
      }
    }
    return false;
  };
  // Lengths rise, so the first one too long ends the search. Candidate places rise as well, which
  // lets the inner loop stop at the first piece that would run over the end.
  for (const auto& [n, power] : lengths_) {
    if (n > size || n >= below) break;
    for (size_t c = 0; c < candidates && starts[c] + n <= size; ++c) {
      const uint64_t mixed = Mix(hash(starts[c], n, power)), top = mixed >> (64 - seen_bits_);
      __builtin_prefetch(&seen_[top / 64]);
      pieces[count++] = Piece{starts[c], static_cast<uint32_t>(n), mixed};
      if (count == kAhead && try_pieces()) return true;
    }
  }
  // The last pieces seldom fill a batch and are still untested here.
  return try_pieces();
}

// With shorter set, a match on the whole of folded does not count. The two structures may name
// different fragments when several are held: the table gives the shortest, the automaton one that
// ends earliest.
bool FragmentSet::Find(std::string_view folded, bool shorter, size_t* which, size_t* from) const {
  if (folded.empty()) return false;
  // The empty fragment is in every text that is not empty, so no search is needed.
  if (empty_ >= 0) {
    *which = static_cast<size_t>(empty_);
    *from = 0;
    return true;
  }
  if (by_lengths_) return FindByLengths(folded, shorter ? folded.size() : folded.size() + 1, 0, which, from);
  uint32_t at = 0;
  for (size_t i = 0; i < folded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(folded[i]);
    while (at != 0 && Child(at, c) == 0) at = nodes_[at].fail;
    at = Child(at, c);
    // The longest fragment that ends here, unless it is the whole of them.
    uint32_t found = nodes_[at].fragment >= 0 ? at : nodes_[at].dict;
    // Only at the last byte can a match cover the whole. For "she" with fragments "she" and "he",
    // the match of depth 3 gives way to "he", found at 2 + 1 - 2 = 1.
    if (found != 0 && shorter && nodes_[found].depth == folded.size()) found = nodes_[found].dict;
    if (found != 0) {
      *which = static_cast<size_t>(nodes_[found].fragment);
      *from = i + 1 - nodes_[found].depth;
      return true;
    }
  }
  return false;
}

// Does the search for a fragment of the set itself, using the known answer for its start. This
// holds only for the index in the list that the set was built from.
bool FragmentSet::HoldsAnotherOf(size_t i, size_t* which, size_t* from) const {
  const std::string_view folded = (*folded_)[i];
  if (starts_with_.empty() || folded.empty() || empty_ >= 0) return HoldsAnother(folded, which, from);
  // The shortest wins, and of those the first: a piece elsewhere only if it
  // is shorter than the one at the start.
  const uint32_t start = starts_with_[i];
  const size_t below = start == kNoFragment ? folded.size() : (*folded_)[start].size();
  // Place 0 is already answered, so the search begins at 1. For "abcb" among "abc", "abcb" and
  // "b", below is 3 and the "b" at 1 wins over "abc"; on equal length the start wins, being
  // further left.
  if (FindByLengths(folded, below, 1, which, from)) return true;
  if (start == kNoFragment) return false;
  *which = start;
  *from = 0;
  return true;
}

// Lays out the line number, the folded bytes, a zero byte and then the original bytes, if they
// differ. FragmentIn reads this back.
void AppendFragment(std::string* record, uint64_t line, ByteView folded, ByteView bytes) {
  AppendNumber(record, line);
  record->append(reinterpret_cast<const char*>(folded.data), folded.size);
  record->push_back('\0');  // (no entry holds one)
  if (folded.size != bytes.size || (bytes.size != 0 && std::memcmp(folded.data, bytes.data, bytes.size) != 0)) {
    record->append(reinterpret_cast<const char*>(bytes.data), bytes.size);
  }
}

// The folded bytes come first and the line number after the zero byte, so sorting by bytes puts
// entries alike but for case together, in line order. The entry must hold no zero byte. What
// record held before is kept.
void AppendEntryKey(std::string* record, ByteView entry, uint64_t line, bool with_bytes) {
  const size_t start = record->size();
  record->resize(start + entry.size);
  // Points into the record, which may move when it grows, so it is not used after the loop.
  char* folded = &(*record)[start];
  bool same = true;
  for (size_t i = 0; i < entry.size; ++i) {
    const unsigned char c = FoldAsciiCase(entry.data[i]);
    same = same && c == entry.data[i];
    folded[i] = static_cast<char>(c);
  }
  record->push_back('\0');
  AppendNumber(record, line);
  if (with_bytes && !same) record->append(reinterpret_cast<const char*>(entry.data), entry.size);
}

// The views point into the record and last only as long as its bytes. When no original bytes
// follow, bytes is the folded text, also for a record written without them although folding
// changed the entry.
ListedEntry EntryKeyIn(ByteView record) {
  ListedEntry e;
  const unsigned char* end = record.data + record.size;
  const unsigned char* nul = std::find(record.data, end, '\0');
  e.folded = ByteView{record.data, static_cast<size_t>(nul - record.data)};
  e.line = NumberAt(record, e.folded.size + 1);
  const unsigned char* rest = nul + 1 + kNumberSize;
  e.bytes = rest >= end ? e.folded : ByteView{rest, static_cast<size_t>(end - rest)};
  return e;
}

bool EachOfKind(SortedEntries* entries, TerminalProgress* progress,
                const std::function<void(const ListedEntry&, uint64_t)>& take, std::string* error) {
  const uint64_t total = entries->Added();
  if (!entries->Finish(error)) return false;
  std::string first;
  uint64_t first_line = 0;
  const bool read = entries->Each(
      [&](ByteView record) {
        const ListedEntry e = EntryKeyIn(record);
        if (first_line == 0 || first.size() != e.folded.size ||
            std::memcmp(first.data(), e.folded.data, first.size()) != 0) {
          // Copied, because the comparison with later records must not depend on this record's
          // bytes staying in place.
          first.assign(reinterpret_cast<const char*>(e.folded.data), e.folded.size);
          first_line = e.line;
        }
        take(e, first_line);
      },
      [&](uint64_t done) { progress->Show("sorting", done, total); });
  if (!read) *error = "cannot read back the sorted runs";
  return read;
}

// The search for the zero byte starts after the number, whose own bytes may be zero.
ListedEntry FragmentIn(ByteView record) {
  ListedEntry f;
  f.line = NumberAt(record, 0);
  const unsigned char* start = record.data + kNumberSize;
  const unsigned char* end = record.data + record.size;
  const unsigned char* nul = std::find(start, end, '\0');
  f.folded = ByteView{start, static_cast<size_t>(nul - start)};
  f.bytes = nul + 1 == end ? f.folded : ByteView{nul + 1, static_cast<size_t>(end - nul - 1)};
  return f;
}

// Reads the spool once and gives each fragment to take in exactly one block, in the spool's order,
// with the block's first place. False means a failed read, by which time earlier blocks may have
// been taken.
bool EachBlock(const Spool& spool, size_t memory,
               const std::function<void(const Fragments&, const std::vector<uint64_t>&, const FragmentSet&, uint64_t)>& take) {
  Spool::Reader reader(spool);
  uint64_t first = 0;  // the block's first fragment's place in the spool
  Fragments block, carried;
  std::vector<uint64_t> lines, carried_lines;
  bool failed = false, more = true;
  while (more || !carried.empty()) {
    // Fragments left over from the last block go first in this one, or places counted from first
    // would no longer match the spool.
    std::swap(block, carried);
    lines.swap(carried_lines);
    carried.Clear();
    carried_lines.clear();
    // As many as their table holds in the memory...
    size_t cost = 0;
    for (size_t i = 0; i < block.size(); ++i) cost += FragmentSet::kBytesPerFragment + block[i].size();
    ByteView record;
    // The cost is tested before each read, so a block may go over the memory by its last fragment.
    while (cost < memory && (more = reader.Next(&record, &failed))) {
      const ListedEntry f = FragmentIn(record);
      block.Add(std::string_view(reinterpret_cast<const char*>(f.folded.data), f.folded.size));
      lines.push_back(f.line);
      cost += FragmentSet::kBytesPerFragment + f.folded.size;
    }
    if (failed) return false;
    if (block.empty()) break;
    // ... or as many as an automaton of them holds, where they need one.
    bool by_lengths = FragmentSet::ByLengths(block);
    if (!by_lengths) {
      size_t fit = 0;
      for (cost = 0; fit < block.size(); ++fit) {
        cost += FragmentSet::kBytesPerFragment + FragmentSet::kBytesPerAutomatonByte * block[fit].size();
        // One fragment is let through whatever it costs; otherwise the block would be empty and
        // the loop would never end.
        if (cost > memory && fit > 0) break;
      }
      carried = block.TakeLast(block.size() - fit);
      carried_lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(fit), lines.end());
      lines.resize(fit);
      // A shorter block may have fewer distinct lengths, so the cheaper table can now be possible.
      if (!carried.empty()) by_lengths = FragmentSet::ByLengths(block);
    }
    // The set points into block and lives only for this call, so take must not keep it.
    take(block, lines, FragmentSet(block, by_lengths), first);
    first += block.size();
  }
  return true;
}

// Asks for every fragment of the spool whether it holds another of the set. set_first is the place
// of the set's first fragment in this same spool.
bool EachHolding(const Spool& spool, const FragmentSet& set, uint64_t set_first, TerminalProgress* progress,
                 const std::function<void(const ListedEntry&, bool, size_t, size_t)>& take) {
  constexpr size_t kBatch = 1 << 16;
  struct Answer {
    bool holds;
    size_t which, from;
  };
  std::string records;  // the batch's, one after the other
  // Offsets, since the string may move as it grows; the views are made only when the batch is
  // complete.
  std::vector<size_t> ends;
  std::vector<ListedEntry> fragments;
  std::vector<Answer> answers;
  Spool::Reader reader(spool);
  bool failed = false, more = true;
  uint64_t done = 0;
  const auto ask = [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const ByteView folded = fragments[i].folded;
      Answer& a = answers[i];
      const uint64_t place = done + i;
      // With set_first 100 and a set of 50, place 120 is the set's own fragment 20, while 150 lies
      // outside and gets the general search. The first test also keeps the unsigned subtraction
      // from wrapping.
      a.holds = place >= set_first && place - set_first < set.size()
                    ? set.HoldsAnotherOf(static_cast<size_t>(place - set_first), &a.which, &a.from)
                    : set.HoldsAnother(std::string_view(reinterpret_cast<const char*>(folded.data), folded.size),
                                       &a.which, &a.from);
    }
  };
  while (more) {
    records.clear();
    ends.clear();
    ByteView record;
    while (ends.size() < kBatch && (more = reader.Next(&record, &failed))) {
      records.append(reinterpret_cast<const char*>(record.data), record.size);
      ends.push_back(records.size());
    }
    if (failed) return false;
    fragments.clear();
    for (size_t i = 0; i < ends.size(); ++i) {
      const size_t start = i == 0 ? 0 : ends[i - 1];
      fragments.push_back(
          FragmentIn(ByteView{reinterpret_cast<const unsigned char*>(records.data()) + start, ends[i] - start}));
    }
    answers.assign(ends.size(), Answer{});
    InParts(ends.size(), ask);
    // Called on this thread alone and in spool order, however the answers were shared out. which
    // and from have a meaning only where holds is true.
    for (size_t i = 0; i < ends.size(); ++i) take(fragments[i], answers[i].holds, answers[i].which, answers[i].from);
    done += ends.size();
    progress->Show("fragments", done, spool.Added());
  }
  return true;
}

}  // namespace list_tool
}  // namespace keblo
