#ifndef KEBLO_TESTS_FUZZ_CHECKS_H_
#define KEBLO_TESTS_FUZZ_CHECKS_H_

// What the fuzzers hold the program to, also replayed on the seed corpus by
// the unit tests. Each check turns arbitrary bytes into a case, runs the
// program's code on it and the reference model, and returns a description
// of the first difference, or nothing.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chunked.h"
#include "keblo.h"
#include "list_index.h"
#include "match.h"
#include "memory_source.h"
#include "reference.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEBLO_FUZZ_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KEBLO_FUZZ_ASAN 1
#endif
#if KEBLO_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(from, n) ((void)(from), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(from, n) ((void)(from), (void)(n))
#endif

namespace keblo {
namespace fuzz {

constexpr size_t kPieces[] = {1, 2, 3, 5, 8, 64, 4096, 1 << 20};
constexpr size_t kReadSizes[] = {1, 2, 5, 64, 300, 1000, 4096, 8192};
constexpr size_t kChunkSizes[] = {1, 2, 3, 7, 16, 64, 100, 4096};

// Memory as keblo gets it from the system: not cleared (it holds what the
// cases before left there), which for the dense index of a long word would
// cost more than the case itself. It comes from a few blocks kept from case
// to case, as a fresh one this large would cost the sanitizer a mapping of
// its own each time; the sanitizer still sees only the `n` bytes asked for.
class Memory {
 public:
  explicit Memory(size_t n) : block_(Take(n)), size_(n) {
    ASAN_POISON_MEMORY_REGION(block_->bytes.get() + n, block_->size - n);
  }
  ~Memory() {
    ASAN_UNPOISON_MEMORY_REGION(block_->bytes.get(), block_->size);
    block_->taken = false;
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  unsigned char* data() const { return block_->bytes.get(); }
  size_t size() const { return size_; }

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    bool taken = false;
  };
  static Block* Take(size_t n) {
    static Block blocks[4];  // (no case holds more at once)
    for (Block& block : blocks) {
      if (block.taken) continue;
      if (block.bytes == nullptr || block.size < n) {
        block.size = (n | 0xFFFF) + 1;
        block.bytes.reset(new unsigned char[block.size]);
      }
      block.taken = true;
      return &block;
    }
    throw std::logic_error("more memory at once than the fuzz checks keep");
  }
  Block* block_;
  size_t size_;
};

inline ByteView View(const std::string& s) {
  return ByteView{reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Workers that take turns on the calling thread, so that a case starts no
// thread and gives the same answer every time: each "started" worker waits
// until the last one is, and then all run to their end one after the other,
// the one `first` first. (Real threads are for the stress tests.)
struct Turns {
  std::vector<std::pair<void (*)(void*), void*>> waiting;
  unsigned workers = 1;
  unsigned first = 0;

  static Turns& Now() {
    static Turns turns;
    return turns;
  }

  static bool Start(void (*work)(void*), void* context, unsigned i) {
    Turns& turns = Now();
    turns.waiting.emplace_back(work, context);
    if (i + 1 < turns.workers) return true;
    const auto waiting = std::move(turns.waiting);
    turns.waiting.clear();
    for (size_t k = 0; k < waiting.size(); ++k) {
      const auto& worker = waiting[(turns.first + k) % waiting.size()];
      worker.first(worker.second);
    }
    return true;
  }
};

inline const char* Name(Verdict v) {
  switch (v) {
    case Verdict::kNotRefused: return "not refused";
    case Verdict::kRefused: return "refused";
    case Verdict::kUnreadable: return "unreadable";
    case Verdict::kUndecided: return "undecided";
  }
  return "?";
}

inline const char* Name(Finding f) {
  switch (f) {
    case Finding::kNotRefused: return "not refused";
    case Finding::kRefusedByPwdcan: return "refused by PWDCAN";
    case Finding::kRefusedByTcan: return "refused by TCAN";
    case Finding::kTcanNotOpened: return "TCAN not opened";
    case Finding::kPwdcanNotOpened: return "PWDCAN not opened";
    case Finding::kPwdcanUnreadable: return "PWDCAN unreadable";
    case Finding::kTcanUnreadable: return "TCAN unreadable";
    case Finding::kOutOfMemory: return "out of memory";
  }
  return "?";
}

// One list screened in chunks, failing at `fail_at`: `want` is what the
// reference, reading it front to back, says.
inline std::string CheckChunks(const std::string& word, const std::string& list, Verdict want, Rule test,
                               size_t fail_at, size_t chunk_size, unsigned workers, unsigned first, bool indexed) {
  const bool fragment = test == Rule::kFragment;
  // The fragment pass's test: the word's index, or the plain one.
  indexed = indexed && fragment;
  Memory memory(indexed ? FragmentIndex::MemorySize(word.size()) : 0);
  const LazyFragmentIndex lazy(View(word), memory.data(), first % 2 == 0);
  const LazyFragmentIndex* index = indexed ? &lazy : nullptr;
  const LineFilter filter(test, View(word));
  PositionalMemory file{list, fail_at};
  Turns::Now().workers = workers;
  Turns::Now().first = first;
  const Verdict got = ReadInChunks(PositionalSource{PositionalMemory::Read, &file},
                                   Screening(test, View(word), &filter, index),
                                   ChunkPlan{chunk_size, workers, &Turns::Start});
  if (got == want) return "";
  return std::string("in chunks of ") + std::to_string(chunk_size) + " on " + std::to_string(workers) +
         " workers the " + (fragment ? "fragment" : "whole-word") + " pass gave " + Name(got) + ", expected " +
         Name(want) +
         " for word [" + Escaped(word) + "] list [" + Escaped(list) + "] failing at " + std::to_string(fail_at) +
         (fragment && !indexed ? ", without the index" : "");
}

inline std::string Take(const uint8_t*& data, size_t& size, size_t n) {
  n = n < size ? n : size;
  std::string taken(reinterpret_cast<const char*>(data), n);
  data += n;
  size -= n;
  return taken;
}

// Layout: piece/failure/read-size byte, failure offset, word length, TCAN
// length (15 bits, little-endian; the top bit: screen without the word's
// index), then the word, TCAN and PWDCAN.
inline std::string CheckScreening(const uint8_t* data, size_t size) {
  if (size < 5) return "";
  const size_t piece = kPieces[data[0] & 7];
  const int failing = (data[0] >> 3) & 3;  // 1: PWDCAN, 2: TCAN
  const size_t read_size = kReadSizes[data[0] >> 5];
  const size_t fail_at = data[1];
  const size_t word_size = data[2];
  const size_t tcan_size = data[3] | static_cast<size_t>(data[4] & 0x7F) << 8;
  const bool indexed = (data[4] & 0x80) == 0;
  data += 5;
  size -= 5;
  std::string word = Take(data, size, word_size);
  word.erase(std::remove(word.begin(), word.end(), '\0'), word.end());  // no NUL in an argument
  const std::string tcan = Take(data, size, tcan_size);
  const std::string pwdcan = Take(data, size, size);

  const size_t never = std::string::npos;
  MemorySource pwdcan_source(pwdcan, piece, failing == 1 ? fail_at : never);
  MemorySource tcan_source(tcan, piece, failing == 2 ? fail_at : never);
  Memory memory(WorkingMemorySize(word.size(), read_size, indexed));
  const Finding got = CheckWord(View(word), pwdcan_source.AsSource(), tcan_source.AsSource(),
                                memory.data(), memory.size(), indexed);
  const Verdict pwdcan_says = reference::Says(word, reference::ReadList(pwdcan, failing == 1 ? fail_at : never), true);
  const Verdict tcan_says = reference::Says(word, reference::ReadList(tcan, failing == 2 ? fail_at : never), false);
  const Finding want = reference::Screen(pwdcan_says, tcan_says);
  if (got != want) {
    return std::string("verdict ") + Name(got) + ", expected " + Name(want) +
           " for word [" + Escaped(word) + "] TCAN [" + Escaped(tcan) + "] PWDCAN [" + Escaped(pwdcan) +
           "] piece " + std::to_string(piece) + " read size " + std::to_string(read_size) + " failing " +
           std::to_string(failing) + " at " + std::to_string(fail_at);
  }
  // Each list again in chunks, their size, the number of workers and which
  // runs first taken from the case itself.
  const size_t chunk_size = kChunkSizes[(fail_at + word_size + tcan_size) % 8];
  const unsigned workers = 1 + static_cast<unsigned>((tcan_size + fail_at / 8) % 4);
  const unsigned first = static_cast<unsigned>(fail_at / 32 + word_size);
  std::string difference = CheckChunks(word, pwdcan, pwdcan_says, Rule::kFragment,
                                       failing == 1 ? fail_at : never, chunk_size, workers, first, indexed);
  if (difference.empty()) {
    difference = CheckChunks(word, tcan, tcan_says, Rule::kWholeWord, failing == 2 ? fail_at : never,
                             chunk_size, workers, first, indexed);
  }
  return difference;
}

inline std::string Joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += "[" + Escaped(e) + "]";
  return out;
}

// Layout: piece/read-size/index-layout byte, longest entry wanted (255:
// any), word length, then the word and the list.
inline std::string CheckReader(const uint8_t* data, size_t size) {
  if (size < 3) return "";
  const size_t piece = kPieces[data[0] & 7];
  const size_t read_size = kReadSizes[(data[0] >> 3) & 7];
  const bool dense = (data[0] & 0x40) == 0;
  size_t max_entry = data[1];
  const size_t word_size = data[2];
  data += 3;
  size -= 3;
  const std::string word = Take(data, size, word_size);
  const std::string list = Take(data, size, size);
  if (max_entry == 255) max_entry = list.size();

  // Entry by entry, or (`where`) asking the reader only for the entries
  // wanted, as keblo does.
  auto read = [&](size_t longest, const LineFilter* filter, bool fragment, bool set_aside = false,
                  bool where = false) {
    MemorySource source(list, piece);
    Memory buffer(ListReader::BufferSize(longest, read_size));
    ListReader reader(source.AsSource(), buffer.data(), buffer.size(), longest, filter);
    if (set_aside) reader.TryFilterEvery(48, 80);
    auto wanted = [&](ByteView entry) {
      return filter == nullptr ||
             (fragment ? ContainsIgnoringAsciiCase(View(word), entry) : EqualsIgnoringAsciiCase(View(word), entry));
    };
    std::vector<std::string> entries;
    ByteView entry;
    while ((where ? reader.NextWhere(wanted, &entry) : reader.Next(&entry)) == ReadResult::kEntry) {
      if (where || wanted(entry)) entries.emplace_back(reinterpret_cast<const char*>(entry.data), entry.size);
    }
    return entries;
  };

  // A UTF-16 list yields no entry at all.
  const std::vector<std::string> entries =
      reference::IsUtf16(list) ? std::vector<std::string>{} : reference::Entries(list);
  std::vector<std::string> want;
  for (const auto& e : entries) {
    if (e.size() <= max_entry) want.push_back(e);
  }
  const std::vector<std::string> got = read(max_entry, nullptr, false);
  if (read(max_entry, nullptr, false, false, true) != got) return "NextWhere gives other entries than Next";
  if (got != want) {
    return "entries " + Joined(got) + ", expected " + Joined(want) + " for [" + Escaped(list) + "] piece " +
           std::to_string(piece) + " read size " + std::to_string(read_size) + " longest " +
           std::to_string(max_entry);
  }
  const reference::Fragments fragments(word);
  // The fragment index answers as the plain test does, entry by entry.
  Memory memory(FragmentIndex::MemorySize(word.size()));
  const FragmentIndex index(View(word), memory.data(), dense);
  for (const auto& e : reference::Entries(list)) {
    if (index.Contains(View(e)) != fragments.Refuse(e)) {
      return std::string(dense ? "dense" : "compact") + " fragment index says " +
             std::to_string(index.Contains(View(e))) + " for word [" + Escaped(word) + "] entry [" + Escaped(e) + "]";
    }
  }
  for (bool fragment : {true, false}) {
    std::vector<std::string> refusing;
    for (const auto& e : entries) {
      if (fragment ? fragments.Refuse(e) : reference::WholeWordRefuses(word, e)) refusing.push_back(e);
    }
    // Portable, vector, and vector with the pairs from the first block;
    // then portable and vector, set aside and taken up again every few bytes.
    // (A filter keeps nothing from one read to the next but its tables.)
    static const char* const kKinds[] = {" portable", " vector", " vector with pairs", " portable set aside",
                                         " vector set aside"};
    const Rule rule = fragment ? Rule::kFragment : Rule::kWholeWord;
    const LineFilter portable(rule, View(word), false), vector(rule, View(word), true),
        with_pairs(rule, View(word), true, true);
    const LineFilter* const filters[] = {&portable, &vector, &with_pairs, &portable, &vector};
    for (int kind : {0, 1, 2, 3, 4}) {
      const std::vector<std::string> filtered = read(word.size(), filters[kind], fragment, kind >= 3, kind != 2);
      if (filtered != refusing) {
        return std::string(fragment ? "fragment" : "whole-word") + kKinds[kind] +
               " filter refused " + Joined(filtered) + ", expected " + Joined(refusing) + " for word [" +
               Escaped(word) + "] list [" + Escaped(list) + "] piece " + std::to_string(piece) +
               " read size " + std::to_string(read_size);
      }
    }
  }
  return "";
}

// An index of arbitrary nodes, with its checksums made right so that the
// nodes themselves are what is read: a byte of rule, kind and word size,
// the word, a byte that places the root, and the node area. The walk must
// end, read nothing outside the file (the sanitizers watch), and answer.
inline std::string CheckIndex(const uint8_t* data, size_t size) {
  namespace ix = list_index;
  if (size < 3) return "";
  const Rule rule = (data[0] & 1) != 0 ? Rule::kFragment : Rule::kWholeWord;
  const size_t word_size = std::min<size_t>(data[0] >> 2, size - 3);
  const std::string word(reinterpret_cast<const char*>(data) + 1, word_size);
  const size_t place = data[1 + word_size];
  const std::string nodes(reinterpret_cast<const char*>(data) + 2 + word_size, size - 2 - word_size);
  ix::Header header{};
  header.kind = (data[0] & 2) != 0 ? ix::Kind::kFragments : ix::Kind::kEntries;
  header.longest_held = ix::kLongestHeld;
  header.nodes_size = nodes.size();
  header.root = ix::kHeaderSize + (place == 0 ? nodes.size() - 1 : place * nodes.size() / 256);
  std::string file(ix::kHeaderSize, '\0');
  ix::WriteHeader(header, reinterpret_cast<unsigned char*>(&file[0]));
  file += nodes;
  for (size_t at = 0; at < nodes.size(); at += ix::kBlockSize) {
    const size_t n = std::min<size_t>(ix::kBlockSize, nodes.size() - at);
    const uint32_t crc = ix::Crc32(reinterpret_cast<const unsigned char*>(nodes.data()) + at, n);
    for (int b = 0; b < 4; ++b) file += static_cast<char>(crc >> (8 * b));
  }
  ix::Header read;
  if (!ix::ReadHeader(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &read)) {
    return "a header written by WriteHeader does not read back";
  }
  PositionalMemory source{file, std::string::npos};
  const Verdict answer = ix::Screen(ix::IndexSource{PositionalMemory::Read, &source}, read, rule, View(word));
  if (answer != Verdict::kRefused && answer != Verdict::kNotRefused && answer != Verdict::kUndecided) {
    return "no answer";
  }
  if (header.kind == ix::Kind::kFragments && rule == Rule::kWholeWord && answer != Verdict::kUndecided) {
    return "an index of fragments answered for a whole word";
  }
  // Its entries, listed, end too, and are what the walk for each finds.
  std::vector<std::string> listed;
  const auto take = [](void* context, ByteView entry) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(entry.data),
                                                                 entry.size);
  };
  if (ix::Each(ix::IndexSource{PositionalMemory::Read, &source}, read, 64, take, &listed)) {
    for (size_t i = 0; i < listed.size(); ++i) {
      if (i > 0 && !(listed[i - 1] < listed[i])) return "entries listed out of order or twice";
      ix::Header whole = read;
      whole.kind = ix::Kind::kEntries;
      if (ix::Screen(ix::IndexSource{PositionalMemory::Read, &source}, whole, Rule::kWholeWord, View(listed[i])) !=
          Verdict::kRefused) {
        return "an entry listed that the walk for it does not find: [" + Escaped(listed[i]) + "]";
      }
    }
  }
  return "";
}

}  // namespace fuzz
}  // namespace keblo

#endif  // KEBLO_TESTS_FUZZ_CHECKS_H_
