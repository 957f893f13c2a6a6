// The index beside a list: keblo-list writes it, keblo answers from it only
// while it describes the list as it is, and its answers are the ones
// reading the list gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "list_index.h"
#include "memory_source.h"
#include "process.h"
#include "random_lists.h"
#include "reference.h"

namespace keblo {
namespace {

namespace ix = list_index;
using namespace std::string_literals;

// A file that cannot be opened comes back as an empty string, which Loaded then reports as not
// well formed.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The first list refuses whole words, the second refuses fragments. The tests read exit status 1
// as the word refused and 0 as the word passed.
Finished Keblo(const std::string& tcan, const std::string& pwdcan, const std::string& word) {
  return RunProgram({KEBLO_BINARY, tcan, pwdcan, word});
}

// Writes to `path` plus ix::kSuffix, replacing the index already there. The default kind keeps
// every entry and so can answer both rules; --pwdcan gives an index that answers for fragments
// only.
Finished Index(const std::string& path, const std::string& kind = "--tcan") {
  return RunProgram({KEBLO_LIST_BINARY, "index", kind, path});
}

// An index file in memory, read as keblo reads one.
struct Loaded {
  std::string bytes;
  // Means something only when well_formed is true; Screen checks that before it passes the header
  // on.
  ix::Header header;
  bool well_formed;

  explicit Loaded(std::string file) : bytes(std::move(file)) {
    well_formed = bytes.size() >= ix::kHeaderSize &&
                  ix::ReadHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &header);
  }
  Verdict Screen(Rule rule, const std::string& word) {
    if (!well_formed) return Verdict::kUndecided;
    const ByteView view{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
    PositionalMemory file{bytes, std::string::npos};
    return ix::Screen(ix::IndexSource{PositionalMemory::Read, &file}, header, rule, view);
  }
};

Verdict Expected(Rule rule, const std::string& word, const std::string& list) {
  for (const std::string& entry : reference::Entries(list)) {
    if (rule == Rule::kFragment ? reference::FragmentRefuses(word, entry) : reference::WholeWordRefuses(word, entry)) {
      return Verdict::kRefused;
    }
  }
  return Verdict::kNotRefused;
}

// Over few bytes, high ones among them; entries of up to 5 pieces.
const std::vector<std::string> kPieces = {"a", "A", "b", "B", "ab", "c", "\xE9", "\r", "\0"s};
const std::string kWordBytes = "aAbBc\xE9\r";

TEST(ListIndex, ChecksumIsZlibsCrc32) {
  const unsigned char check[] = "123456789";
  // The standard check input for CRC-32, with its well-known result. The length 9 leaves out the
  // literal's terminating NUL.
  EXPECT_EQ(ix::Crc32(check, 9), 0xCBF43926u);
  std::mt19937 random(3);
  std::vector<unsigned char> bytes(100);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  for (size_t size = 0; size <= bytes.size(); ++size) {
    // The definition worked bit by bit: start from all ones, shift right through the reflected
    // polynomial, and complement at the end. Every length from 0 to 100 is compared, so that a
    // wrong treatment of leftover bytes would show whatever number of bytes Crc32 takes at a time.
    uint32_t plain = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
      plain ^= bytes[i];
      for (int k = 0; k < 8; ++k) plain = (plain & 1) ? 0xEDB88320u ^ (plain >> 1) : plain >> 1;
    }
    ASSERT_EQ(ix::Crc32(bytes.data(), size), ~plain) << size;
    // Summed in two parts, the same.
    ASSERT_EQ(ix::Crc32(bytes.data() + size / 3, size - size / 3, ix::Crc32(bytes.data(), size / 3)), ~plain);
  }
}

// Every kind of node, encoded and decoded again: the same finality, labels
// and targets, and no byte read outside the node's own.
TEST(ListIndex, EachNodeDecodesAsItWasEncoded) {
  struct Area {
    uint64_t base;
    std::vector<unsigned char> bytes;  // bytes[i] at address base + i
    bool Get(uint64_t address, unsigned char* out) {
      if (address < base || address - base >= bytes.size()) return false;
      *out = bytes[address - base];
      return true;
    }
  };
  using Edge = ix::node::Edge;
  const uint64_t base = uint64_t{1} << 60;
  std::vector<Edge> many;
  for (int label = 0x80; label < 0x80 + 100; ++label) {
    many.push_back(Edge{static_cast<unsigned char>(label), base - 1 - (uint64_t{1} << (label % 40))});
  }
  std::vector<Edge> all;
  for (int label = 0; label < 256; ++label) {
    const unsigned char c = static_cast<unsigned char>(label);
    if (!ix::node::IsHead(c)) all.push_back(Edge{c, base - 300});
  }
  const struct {
    const char* name;
    std::vector<Edge> edges;
    size_t size;  // the bytes its encoding takes
  } kCases[] = {
      {"no edges", {}, 1},
      {"one edge to the node just below", {{'a', base - 1}}, 1},
      {"one edge a little below", {{'a', base - 200}}, 4},
      {"one edge near the area's start", {{'a', ix::kHeaderSize + 5}}, 3},
      {"two edges, one byte each", {{'a', base - 1}, {'b', base - 255}}, 7},
      {"edges eight bytes wide", {{'a', base - 1}, {'z', ix::kHeaderSize}}, 21},
      {"a hundred edges", many, 0},
      {"every label there may be", all, 0},
  };
  for (const auto& c : kCases) {
    for (bool final : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (final ? ", final" : ""));
      unsigned char out[ix::node::kLongest];
      const size_t size = ix::node::Encode(final, c.edges.data(), c.edges.size(), base, out);
      ASSERT_LE(size, sizeof out);
      if (c.size != 0) {
        // The one edge to the node below costs a byte more when final.
        EXPECT_EQ(size, c.size + (final && c.edges.size() == 1 && c.edges[0].target == base - 1));
      }
      Area area{base, std::vector<unsigned char>(out, out + size)};
      std::reverse(area.bytes.begin(), area.bytes.end());  // read from the address down
      ix::node::Node<Area> node(&area, base + size - 1);
      ASSERT_TRUE(node.Decode());
      EXPECT_EQ(node.Final(), final);
      unsigned i = 0;
      for (unsigned char label; i < c.edges.size(); ++i) {
        uint64_t target = 0;
        ASSERT_EQ(node.Edge(i, &label, &target), 1) << i;
        EXPECT_EQ(label, c.edges[i].label);
        EXPECT_EQ(target, c.edges[i].target);
        target = 0;
        ASSERT_EQ(node.Find(c.edges[i].label, &target), 1);
        EXPECT_EQ(target, c.edges[i].target);
      }
      unsigned char label;
      uint64_t target;
      EXPECT_EQ(node.Edge(i, &label, &target), 0);
      EXPECT_EQ(node.Find('A', &target), 0);  // (no label is a head byte)
    }
  }
}

// A list and an index that describes it, and then each with one rule
// broken alone: every one must make keblo read the list.
TEST(ListIndex, TrustsAnIndexOnlyWhenEveryRuleHolds) {
  const ix::FileFacts list{7, 1234, 5000, 1700000000, 1700000000, 250000000, 250000001, 1000, 0100644};
  ix::Header header{};
  header.kind = ix::Kind::kEntries;
  header.list = list;
  ix::FileFacts index = list;
  index.inode = 99;
  index.size = 300;
  index.mtime_sec = index.ctime_sec = list.ctime_sec + 1;  // a second after
  index.mode = 0100644;
  ASSERT_TRUE(ix::Describes(header, index, list));
  index.owner = 0;
  EXPECT_TRUE(ix::Describes(header, index, list)) << "root's index";

  struct Case {
    const char* name;
    std::function<void(ix::Header*, ix::FileFacts* index, ix::FileFacts* list)> change;
  };
  const std::vector<Case> cases = {
      {"another device", [](ix::Header*, ix::FileFacts*, ix::FileFacts* l) { ++l->device; }},
      {"another inode", [](ix::Header*, ix::FileFacts*, ix::FileFacts* l) { ++l->inode; }},
      {"another size", [](ix::Header*, ix::FileFacts*, ix::FileFacts* l) { --l->size; }},
      {"another modification second", [](ix::Header* h, ix::FileFacts*, ix::FileFacts*) { --h->list.mtime_sec; }},
      {"another modification nanosecond",
       [](ix::Header* h, ix::FileFacts*, ix::FileFacts*) { --h->list.mtime_nsec; }},
      {"another change second", [](ix::Header* h, ix::FileFacts*, ix::FileFacts*) { --h->list.ctime_sec; }},
      {"another change nanosecond", [](ix::Header* h, ix::FileFacts*, ix::FileFacts*) { --h->list.ctime_nsec; }},
      {"the index on another device than the list", [](ix::Header*, ix::FileFacts* i, ix::FileFacts*) { ++i->device; }},
      {"the index owned by uid 1", [](ix::Header*, ix::FileFacts* i, ix::FileFacts*) { i->owner = 1; }},
      {"the index owned by the list's owner plus one", [](ix::Header*, ix::FileFacts* i, ix::FileFacts*) { i->owner = 1001; }},
      {"the index writable by its group", [](ix::Header*, ix::FileFacts* i, ix::FileFacts*) { i->mode |= 020; }},
      {"the index writable by others", [](ix::Header*, ix::FileFacts* i, ix::FileFacts*) { i->mode |= 002; }},
      {"the index a FIFO", [](ix::Header*, ix::FileFacts* i, ix::FileFacts*) { i->mode = 0010644; }},
      {"the index a symbolic link", [](ix::Header*, ix::FileFacts* i, ix::FileFacts*) { i->mode = 0120644; }},
      {"the list a device", [](ix::Header* h, ix::FileFacts*, ix::FileFacts* l) { h->list.mode = l->mode = 0020644; }},
      {"the index written 19 ms after the list's change",
       [](ix::Header*, ix::FileFacts* i, ix::FileFacts* l) {
         i->mtime_sec = l->ctime_sec;
         i->mtime_nsec = l->ctime_nsec + 19000000;
       }},
      {"the index written within the list's modification time's granularity",
       [](ix::Header* h, ix::FileFacts* i, ix::FileFacts* l) {
         h->list.mtime_sec = l->mtime_sec = l->ctime_sec + 1;
         i->mtime_sec = l->mtime_sec;
         i->mtime_nsec = l->mtime_nsec + 19000000;
       }},
      {"whole-second times, the index written a second after",
       [](ix::Header* h, ix::FileFacts* i, ix::FileFacts* l) {
         h->list.mtime_nsec = h->list.ctime_nsec = l->mtime_nsec = l->ctime_nsec = 0;
         i->mtime_sec = l->ctime_sec + 1;
         i->mtime_nsec = 999999999;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ix::Header h = header;
    ix::FileFacts i = index, l = list;
    c.change(&h, &i, &l);
    EXPECT_FALSE(ix::Describes(h, i, l));
  }
  // The edges of the waits themselves: 20 ms, and 2 s for whole seconds.
  ix::FileFacts i = index, l = list;
  i.mtime_sec = l.ctime_sec;
  i.mtime_nsec = l.ctime_nsec + 20000000;
  EXPECT_TRUE(ix::Describes(header, i, l));
  ix::Header whole = header;
  whole.list.mtime_nsec = whole.list.ctime_nsec = l.mtime_nsec = l.ctime_nsec = 0;
  i.mtime_sec = l.ctime_sec + 2;
  i.mtime_nsec = 0;
  EXPECT_TRUE(ix::Describes(whole, i, l));
}

// A header is believed only with its magic, version and kind, each checked
// even when the header's checksum is made right for the change.
TEST(ListIndex, ReadsOnlyAHeaderOfItsOwnKind) {
  ScratchDir dir;
  const std::string path = dir.Write("L", "pass\r\nword\r\n");
  ASSERT_EQ(Index(path).status, 0);
  const std::string good = Slurp(path + ix::kSuffix);
  ASSERT_TRUE(Loaded(good).well_formed);
  const auto changed = [&](size_t at, unsigned char to) {
    std::string bad = good;
    bad[at] = static_cast<char>(to);
    const uint32_t crc = ix::Crc32(reinterpret_cast<const unsigned char*>(bad.data()), ix::kHeaderSize - 4);
    for (int b = 0; b < 4; ++b) bad[ix::kHeaderSize - 4 + b] = static_cast<char>(crc >> (8 * b));
    return Loaded(bad).well_formed;
  };
  EXPECT_TRUE(changed(100, 0x55)) << "an unused byte";
  EXPECT_FALSE(changed(0, 'k')) << "the magic";
  EXPECT_FALSE(changed(7, 'Y')) << "the magic's last byte";
  EXPECT_FALSE(changed(8, 2)) << "the version";
  EXPECT_FALSE(changed(11, 1)) << "the version's high byte";
  EXPECT_FALSE(changed(12, 0)) << "no kind";
  EXPECT_FALSE(changed(12, 3)) << "a kind that does not exist";
  EXPECT_FALSE(changed(15, 1)) << "the kind's high byte";
}

TEST(ListIndex, AnswersAsReadingTheListDoes) {
  ScratchDir dir;
  std::mt19937 random(20261224);
  for (int round = 0; round < 40; ++round) {
    const std::string list = RandomList(random, kPieces, random() % 3 == 0 ? random() % 4 : 5 + random() % 200);
    const std::string path = dir.Write("L" + std::to_string(round), list);
    ASSERT_EQ(Index(path).status, 0);
    Loaded entries(Slurp(path + ix::kSuffix));
    ASSERT_TRUE(entries.well_formed);
    ASSERT_EQ(Index(path, "--pwdcan").status, 0);
    Loaded fragments(Slurp(path + ix::kSuffix));
    ASSERT_TRUE(fragments.well_formed);
    EXPECT_LE(fragments.header.entries, entries.header.entries);
    for (int i = 0; i < 60; ++i) {
      const std::string word = RandomWord(random, kWordBytes, 7);
      SCOPED_TRACE("list " + std::to_string(round) + ", word '" + word + "'");
      EXPECT_EQ(entries.Screen(Rule::kWholeWord, word), Expected(Rule::kWholeWord, word, list));
      // An index of every entry answers for fragments too.
      EXPECT_EQ(entries.Screen(Rule::kFragment, word), Expected(Rule::kFragment, word, list));
      EXPECT_EQ(fragments.Screen(Rule::kFragment, word), Expected(Rule::kFragment, word, list));
      // One of fragments only cannot tell whole words.
      EXPECT_EQ(fragments.Screen(Rule::kWholeWord, word), Verdict::kUndecided);
    }
  }
}

// Big enough that the builder's table of states to share is full and states
// meet in its slots that must not be shared.
TEST(ListIndex, ABigListAnswersAsReadingItDoes) {
  ScratchDir dir;
  std::mt19937 random(11);
  std::string list;
  std::unordered_set<std::string> entries;
  for (int i = 0; i < 300000; ++i) {
    std::string entry;
    for (size_t n = 1 + random() % 12; n > 0; --n) entry += "abcd"[random() % 4];
    entries.insert(entry);
    list += entry + "\r\n";
  }
  const std::string path = dir.Write("L", list);
  ASSERT_EQ(Index(path).status, 0);
  Loaded index(Slurp(path + ix::kSuffix));
  ASSERT_TRUE(index.well_formed);
  EXPECT_EQ(index.header.entries, entries.size());
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    for (size_t n = 1 + random() % 14; n > 0; --n) word += "abcd"[random() % 4];
    bool held = false;
    for (size_t from = 0; from < word.size() && !held; ++from) {
      for (size_t n = 1; from + n <= word.size() && !held; ++n) held = entries.count(word.substr(from, n)) > 0;
    }
    const auto answer = [](bool refused) { return refused ? Verdict::kRefused : Verdict::kNotRefused; };
    ASSERT_EQ(index.Screen(Rule::kWholeWord, word), answer(entries.count(word) > 0)) << word;
    ASSERT_EQ(index.Screen(Rule::kFragment, word), answer(held)) << word;
  }
}

TEST(ListIndex, HoldsEachEntryOnceAndLeavesOutLongerOnes) {
  ScratchDir dir;
  const std::string path =
      dir.Write("L", "Pass\r\npass\nPASS\r\n" + std::string(ix::kLongestHeld + 1, 'x') + "\r\nword\n");
  ASSERT_EQ(Index(path).status, 0);
  Loaded index(Slurp(path + ix::kSuffix));
  ASSERT_TRUE(index.well_formed);
  EXPECT_EQ(index.header.entries, 2u);
  EXPECT_EQ(index.header.longest_held, ix::kLongestHeld);
  EXPECT_EQ(index.Screen(Rule::kWholeWord, "pAsS"), Verdict::kRefused);
  EXPECT_EQ(index.Screen(Rule::kWholeWord, std::string(ix::kLongestHeld, 'x')), Verdict::kNotRefused);
  // A longer word might be the entry left out: the list is read for it.
  EXPECT_EQ(index.Screen(Rule::kWholeWord, std::string(ix::kLongestHeld + 1, 'x')), Verdict::kUndecided);
  EXPECT_EQ(Keblo(path, dir.Write("P", ""), std::string(ix::kLongestHeld + 1, 'X')).status, 1);
}

TEST(ListIndex, SortedOnDiskWhenMemoryIsShortTheSame) {
  ScratchDir dir;
  std::mt19937 random(7);
  std::string list;
  for (int i = 0; i < 30000; ++i) {
    for (size_t n = 1 + random() % 12; n > 0; --n) list += static_cast<char>("abcdXYZ019"[random() % 10]);
    list += "\r\n";
  }
  const std::string path = dir.Write("L", list);
  ASSERT_EQ(Index(path).status, 0);
  // Kept before the second build, which replaces the file.
  const std::string in_memory = Slurp(path + ix::kSuffix);
  // No kind is given, so the comparison below also holds the default to be the same as --tcan. The
  // list must stay untouched between the two builds, because the header records facts about it and
  // is compared as well.
  const Finished done = RunProgram({KEBLO_LIST_BINARY, "index", "--memory=1M", path});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Slurp(path + ix::kSuffix), in_memory);
  EXPECT_EQ(RunProgram({KEBLO_LIST_BINARY, "index", "--memory=lots", path}).status, 2);
}

// An index of several MiB, written in several flushes, answers as the list
// does; sorted on disk in many runs it is the same bytes; and a build that
// runs out of room leaves nothing behind.
TEST(ListIndex, BigIndexesSpillsAndAFullDisk) {
  ScratchDir dir;
  std::mt19937 random(17);
  std::string list;
  std::unordered_set<std::string> entries;
  // (Fewer under an emulator, where each build takes ten times as long.)
  for (int i = 0; i < (kEmulated ? 200000 : 1500000); ++i) {
    std::string entry;
    for (size_t n = 6 + random() % 8; n > 0; --n) entry += static_cast<char>('a' + random() % 26);
    entries.insert(entry);
    list += entry + "\r\n";
  }
  const std::string path = dir.Write("L", list);
  const Finished spilled =
      RunProgram({KEBLO_LIST_BINARY, "index", kEmulated ? "--memory=1M" : "--memory=4M", path}, Stdout::kPipe,
                 nullptr, 300);
  ASSERT_EQ(spilled.status, 0) << spilled.err;
  const std::string on_disk = Slurp(path + ix::kSuffix);
  ASSERT_EQ(Index(path).status, 0);
  const std::string in_memory = Slurp(path + ix::kSuffix);
  EXPECT_EQ(on_disk == in_memory, true) << "sorted in runs on disk, the index differs";
  EXPECT_GT(in_memory.size(), size_t{1} << 20);
  Loaded index(in_memory);
  ASSERT_TRUE(index.well_formed);
  EXPECT_EQ(index.header.entries, entries.size());
  size_t checked = 0;
  for (const std::string& entry : entries) {
    if (++checked > 2000) break;
    ASSERT_EQ(index.Screen(Rule::kWholeWord, entry), Verdict::kRefused) << entry;
    std::string other = entry, folded = entry;
    other.back() = 'A';  // folded 'a', so sometimes an entry too
    folded.back() = 'a';
    ASSERT_EQ(index.Screen(Rule::kWholeWord, other),
              entries.count(folded) ? Verdict::kRefused : Verdict::kNotRefused);
  }
  // No room for the whole index: no index, and no temporary file.
  ASSERT_EQ(unlink((path + ix::kSuffix).c_str()), 0);
  if (kEmulated) return;  // the shell runs keblo-list without the emulator
  // (Room for all but the last write's end, or for half.)
  for (size_t room : {in_memory.size() - 1000, in_memory.size() / 2}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(in_memory.size()) + " bytes");
    const Finished full = RunProgram({"/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=$2 \"$0\" index \"$1\"",
                                      KEBLO_LIST_BINARY, path, std::to_string(room)});
    EXPECT_EQ(full.status, 2) << full.err;
    EXPECT_NE(full.err.find("no index written"), std::string::npos) << full.err;
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(file.path().filename().string().find(".kix"), std::string::npos) << file.path();
    }
  }
  // Killed as it writes (by the file size limit's signal): no file either.
  const Finished killed = RunProgram({"/bin/sh", "-c", "exec prlimit --fsize=$2 \"$0\" index \"$1\"",
                                      KEBLO_LIST_BINARY, path, std::to_string(in_memory.size() / 2)});
  EXPECT_EQ(killed.status, 128 + SIGXFSZ) << killed.err;
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(file.path().filename().string().find(".kix"), std::string::npos) << file.path();
  }
}

TEST(ListIndex, AnyByteChangedOrCutIsNeverAWrongAnswer) {
  ScratchDir dir;
  const std::string list = "pass\r\nword\r\nabc\r\nabd\r\nzzz\r\nqwerty\r\n\xE9t\xE9\r\n";
  const std::string path = dir.Write("L", list);
  ASSERT_EQ(Index(path).status, 0);
  const std::string good = Slurp(path + ix::kSuffix);
  const std::vector<std::string> words = {"pass", "word", "abd", "abe", "qwerty", "xpassx", "\xE9t\xE9", "", "zz"};
  size_t told = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      Loaded index(bad);
      for (const std::string& word : words) {
        for (Rule rule : {Rule::kWholeWord, Rule::kFragment}) {
          const Verdict answer = index.Screen(rule, word);
          if (answer != Verdict::kUndecided) ++told;
          ASSERT_TRUE(answer == Verdict::kUndecided || answer == Expected(rule, word, list))
              << "byte " << at << " ^ " << int{flip} << ", word '" << word << "'";
        }
      }
    }
  }
  EXPECT_EQ(told, 0u) << "a changed byte went unnoticed";
  for (size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(Loaded(good.substr(0, size)).well_formed) << size;
  }
}

// A word of one letter against entries of that letter repeated: a walk from
// each position runs the length of the word, and all of them visit nodes in
// the square of its length. Past what reading the list would cost, the
// index gives up and keblo reads the list.
TEST(ListIndex, AFragmentWalkCostsNoMoreThanReadingTheList) {
  ScratchDir dir;
  std::string list;
  for (size_t k = 1; k < 600; ++k) list += std::string(k, 'a') + "b" + std::string(k % 7, 'c') + "\r\n";
  const std::string path = dir.Write("L", list);
  ASSERT_EQ(Index(path, "--pwdcan").status, 0);
  Loaded index(Slurp(path + ix::kSuffix));
  ASSERT_TRUE(index.well_formed);
  EXPECT_EQ(index.Screen(Rule::kFragment, std::string(40, 'a')), Verdict::kNotRefused) << "within the bound";
  EXPECT_EQ(index.Screen(Rule::kFragment, std::string(40, 'a') + "b"), Verdict::kRefused);
  // 600 walks of up to 600 nodes: past 16,384 visits and a few for the list.
  ASSERT_LT(ix::kLeastVisits + list.size() / ix::kListBytesPerVisit, 600u * 599 / 2);
  EXPECT_EQ(index.Screen(Rule::kFragment, std::string(600, 'a')), Verdict::kUndecided);
  EXPECT_EQ(Keblo(dir.Write("T", ""), path, std::string(600, 'a')).status, 0);
  EXPECT_EQ(Keblo(dir.Write("T", ""), path, std::string(600, 'A') + "b").status, 1);
}

// In an index of many blocks each block is checked by its own checksum: a
// byte changed in any one block is seen by the words whose walk reads it.
TEST(ListIndex, EveryBlockIsCheckedByItsOwnChecksum) {
  ScratchDir dir;
  std::mt19937 random(5);
  std::vector<std::string> entries;
  std::string list;
  for (int i = 0; i < 3000; ++i) {
    std::string entry;
    for (size_t n = 3 + random() % 10; n > 0; --n) entry += static_cast<char>('a' + random() % 26);
    entries.push_back(entry);
    list += entry + "\r\n";
  }
  const std::string path = dir.Write("L", list);
  ASSERT_EQ(Index(path).status, 0);
  const std::string good = Slurp(path + ix::kSuffix);
  const Loaded parsed(good);
  ASSERT_TRUE(parsed.well_formed);
  const uint64_t blocks = ix::Blocks(parsed.header.nodes_size);
  ASSERT_GE(blocks, 8u);
  for (uint64_t block = 0; block < blocks; ++block) {
    const uint64_t from = ix::kHeaderSize + block * ix::kBlockSize;
    const uint64_t size = std::min<uint64_t>(ix::kBlockSize, ix::kHeaderSize + parsed.header.nodes_size - from);
    Loaded bad(good);
    bad.bytes[from + size / 2] = static_cast<char>(bad.bytes[from + size / 2] ^ 0x01);
    size_t untold = 0;
    for (const std::string& entry : entries) {
      const Verdict answer = bad.Screen(Rule::kWholeWord, entry);
      ASSERT_NE(answer, Verdict::kNotRefused) << "block " << block << ", entry " << entry;
      untold += answer == Verdict::kUndecided;
    }
    EXPECT_GT(untold, 0u) << "a changed byte in block " << block << " went unnoticed";
  }
}

// An index whose automaton holds `entries`, made to describe the list at
// `path` as it is now and written `after_ms` after the list's last change
// (by default more than any file system's granularity): keblo answering by
// it shows that it used it.
void Forge(const ScratchDir& dir, const std::string& path, const std::string& entries, long after_ms = 3000) {
  // The automaton is built from a scratch list of its own, so the list at `path` is neither read
  // for its entries nor changed.
  const std::string other = dir.Write("forge", entries);
  ASSERT_EQ(Index(other).status, 0);
  std::string index = Slurp(other + ix::kSuffix);
  Loaded parsed(index);
  ASSERT_TRUE(parsed.well_formed);
  struct stat list;
  ASSERT_EQ(stat(path.c_str(), &list), 0);
  parsed.header.list = ix::FactsOf(list);
  unsigned char head[ix::kHeaderSize];
  // The header is written anew as a whole. Patching single bytes in the file would not do, since a
  // changed byte makes the index unusable.
  ix::WriteHeader(parsed.header, head);
  index.replace(0, ix::kHeaderSize, reinterpret_cast<const char*>(head), ix::kHeaderSize);
  const std::string target = path + ix::kSuffix;
  std::ofstream(target, std::ios::binary | std::ios::trunc) << index;
  // Sets the mode whatever the umask is, because keblo does not use an index that its group or
  // others can write.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  // The later of the two times, by seconds and then nanoseconds. The status-change time is the
  // later one when the modification time has been set back.
  const struct timespec changed = list.st_ctim.tv_sec > list.st_mtim.tv_sec ||
                                          (list.st_ctim.tv_sec == list.st_mtim.tv_sec &&
                                           list.st_ctim.tv_nsec > list.st_mtim.tv_nsec)
                                      ? list.st_ctim
                                      : list.st_mtim;
  // Summed in nanoseconds so that the carry into seconds comes out right: 998,000,000 ns plus 5 ms
  // is 1,003,000,000 ns, which gives one more second and 3,000,000 ns.
  long long at = changed.tv_sec * 1000000000LL + changed.tv_nsec + after_ms * 1000000LL;
  const struct timespec stamp[2] = {{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)},
                                    {static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)}};
  // Must come last, since writing the file would stamp it with the current time. Setting a time
  // ahead of the clock saves the test from waiting until the list's change is old enough.
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), stamp, 0), 0);
}

TEST(ListIndex, KebloAnswersFromAnIndexThatDescribesTheList) {
  ScratchDir dir;
  const std::string tcan = dir.Write("T", "alpha\r\n"), pwdcan = dir.Write("P", "");
  // The list and its index disagree on purpose: reading the list would pass "beta" and refuse
  // "alpha", so both statuses below would be the other way round.
  Forge(dir, tcan, "beta\r\n");
  EXPECT_EQ(Keblo(tcan, pwdcan, "beta").status, 1) << "the index was not used";
  EXPECT_EQ(Keblo(tcan, pwdcan, "alpha").status, 0);
  // And for PWDCAN, in the same way.
  Forge(dir, pwdcan, "et\r\n");
  EXPECT_EQ(Keblo(tcan, pwdcan, "beta").status, 1);
  EXPECT_EQ(Keblo(tcan, pwdcan, "gamma").status, 0);
  // The index made by keblo-list itself is used as soon as it is written.
  const std::string real = dir.Write("R", "Secret\r\n");
  ASSERT_EQ(Index(real).status, 0);
  EXPECT_EQ(Keblo(real, pwdcan, "SECRET").status, 1);
}

// Each of these leaves an index beside the list that no longer describes
// it, or may not; keblo must then read the list.
TEST(ListIndex, KebloReadsTheListWhenTheIndexMayNotDescribeIt) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&, const std::string&)> change;
  };
  const auto rewrite = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::vector<Case> cases = {
      {"rewritten, the same size", [&](const ScratchDir&, const std::string& p) { rewrite(p, "gamma\r\n"); }},
      {"appended to",
       [&](const ScratchDir&, const std::string& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << "gamma\r\n";
       }},
      {"cut short", [&](const ScratchDir&, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 3), 0); }},
      {"replaced by rename",
       [&](const ScratchDir& d, const std::string& p) {
         ASSERT_EQ(rename(d.Write("new", "gamma\r\n").c_str(), p.c_str()), 0);
       }},
      {"rewritten and touched back to its old time",
       [&](const ScratchDir&, const std::string& p) {
         struct stat before;
         ASSERT_EQ(stat(p.c_str(), &before), 0);
         rewrite(p, "gamma\r\n");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"the index written within the list's time stamp granularity",
       [&](const ScratchDir& d, const std::string& p) { Forge(d, p, "beta\r\n", 5); }},
      {"the list's time set back, the index written within the granularity of that change",
       [&](const ScratchDir& d, const std::string& p) {
         struct stat before;
         ASSERT_EQ(stat(p.c_str(), &before), 0);
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         times[1].tv_sec -= 3600;  // what touch -d does: the status-change time is now
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         Forge(d, p, "beta\r\n", 5);
       }},
      {"the index writable by others",
       [&](const ScratchDir&, const std::string& p) { ASSERT_EQ(chmod((p + ix::kSuffix).c_str(), 0646), 0); }},
      {"the index writable by its group",
       [&](const ScratchDir&, const std::string& p) { ASSERT_EQ(chmod((p + ix::kSuffix).c_str(), 0664), 0); }},
      {"the index a FIFO, which no writer opens",
       [&](const ScratchDir&, const std::string& p) {
         ASSERT_EQ(unlink((p + ix::kSuffix).c_str()), 0);
         ASSERT_EQ(mkfifo((p + ix::kSuffix).c_str(), 0644), 0);
       }},
      {"the index a symbolic link to an index that describes the list",
       [&](const ScratchDir& d, const std::string& p) {
         const std::string elsewhere = d.path() + "/elsewhere.kix";
         ASSERT_EQ(rename((p + ix::kSuffix).c_str(), elsewhere.c_str()), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), (p + ix::kSuffix).c_str()), 0);
       }},
      {"the index for fragments only",
       [&](const ScratchDir& d, const std::string& p) {
         Forge(d, p, "beta\r\n");
         std::string index = Slurp(p + ix::kSuffix);
         Loaded parsed(index);
         parsed.header.kind = ix::Kind::kFragments;
         unsigned char head[ix::kHeaderSize];
         ix::WriteHeader(parsed.header, head);
         index.replace(0, ix::kHeaderSize, reinterpret_cast<const char*>(head), ix::kHeaderSize);
         struct stat own;
         ASSERT_EQ(stat((p + ix::kSuffix).c_str(), &own), 0);
         std::ofstream(p + ix::kSuffix, std::ios::binary | std::ios::trunc) << index;
         const struct timespec times[2] = {own.st_atim, own.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, (p + ix::kSuffix).c_str(), times, 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string tcan = dir.Write("T", "alpha\r\n"), pwdcan = dir.Write("P", "");
    Forge(dir, tcan, "beta\r\n");
    ASSERT_EQ(Keblo(tcan, pwdcan, "beta").status, 1);
    c.change(dir, tcan);
    // No case leaves "beta" in the list: reading it passes the word.
    EXPECT_EQ(Keblo(tcan, pwdcan, "beta").status, 0);
  }
  if (geteuid() == 0) {
    ScratchDir dir;
    const std::string tcan = dir.Write("T", "alpha\r\n"), pwdcan = dir.Write("P", "");
    Forge(dir, tcan, "beta\r\n");
    ASSERT_EQ(chown((tcan + ix::kSuffix).c_str(), 12345, 12345), 0);
    EXPECT_EQ(Keblo(tcan, pwdcan, "beta").status, 0) << "an index owned by someone else was used";
  }
}

// On a file system of whole seconds a change may hide within the second:
// an index is trusted only once two seconds have passed since the list's
// last change, not the 20 ms of a finer clock.
TEST(ListIndex, WholeSecondTimesWaitTwoSeconds) {
  WholeSecondFileSystem coarse;
  if (!coarse.Usable()) GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device";
  ScratchDir dir;
  const std::string tcan = coarse.path() + "/T", pwdcan = coarse.path() + "/P";
  std::ofstream(tcan, std::ios::binary) << "alpha\r\n";
  std::ofstream(pwdcan, std::ios::binary) << "";
  Forge(dir, tcan, "beta\r\n", 1500);
  EXPECT_EQ(Keblo(tcan, pwdcan, "beta").status, 0) << "trusted 1.5 s after a change in whole seconds";
  Forge(dir, tcan, "beta\r\n", 2000);
  EXPECT_EQ(Keblo(tcan, pwdcan, "beta").status, 1) << "not trusted 2 s after";
  // keblo-list's own index there waits for the two seconds.
  std::ofstream(tcan, std::ios::binary | std::ios::trunc) << "gamma\r\n";
  const Finished built = Index(tcan);
  ASSERT_EQ(built.status, 0) << built.err;
  struct stat list, index;
  ASSERT_EQ(stat(tcan.c_str(), &list), 0);
  ASSERT_EQ(stat((tcan + ix::kSuffix).c_str(), &index), 0);
  EXPECT_GE(index.st_mtim.tv_sec, list.st_ctim.tv_sec + 2);
}

// keblo-list check looks at the index beside a list too: one keblo will not
// use, and one it uses that no longer holds what the list holds.
TEST(ListIndex, CheckReportsAnIndexThatKebloWillNotUseOrThatLies) {
  ScratchDir dir;
  const std::string tcan = dir.Write("T", "alpha\r\nBeta\r\n"), index = tcan + ix::kSuffix;
  const auto check = [&](const char* kind = "--tcan") { return RunProgram({KEBLO_LIST_BINARY, "check", kind, tcan}); };
  // index --verify says the same of the index alone.
  const auto verify = [&] { return RunProgram({KEBLO_LIST_BINARY, "index", "--verify", tcan}); };
  const Finished none = verify();
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, index + ": none beside the list: keblo reads the list\n");
  EXPECT_EQ(RunProgram({KEBLO_LIST_BINARY, "index", "--verify", dir.path() + "/missing"}).status, 2);
  ASSERT_EQ(Index(tcan).status, 0);
  EXPECT_EQ(check().out, "0 reports in 1 list\n");
  const Finished exact = verify();
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(exact.out, index + ": keblo answers from it for TCAN and PWDCAN, and it holds exactly the list's entries\n");
  ASSERT_EQ(Index(tcan, "--pwdcan").status, 0);
  const std::string as_pwdcan = check("--pwdcan").out;
  EXPECT_EQ(as_pwdcan.substr(as_pwdcan.find('\n') + 1), "0 reports in 1 list\n") << as_pwdcan;
  const Finished as_tcan = check();
  EXPECT_EQ(as_tcan.status, 1);
  EXPECT_NE(as_tcan.out.find(index + ": holds fragments only"), std::string::npos) << as_tcan.out;

  struct Case {
    const char* name;
    std::function<void()> change;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"a forged index that describes the list", [&] { Forge(dir, tcan, "beta\r\n"); },
       ": does not hold what the list holds"},
      {"one entry more", [&] { Forge(dir, tcan, "alpha\r\nbeta\r\ngamma\r\n"); },
       ": does not hold what the list holds"},
      {"as many entries, one other", [&] { Forge(dir, tcan, "alpha\r\ngamma\r\n"); },
       ": does not hold what the list holds"},
      {"the list changed", [&] { std::ofstream(tcan, std::ios::binary | std::ios::app) << "gamma\r\n"; },
       ": stale: the list has changed since it was built: keblo will not use it"},
      {"writable by others", [&] { ASSERT_EQ(chmod(index.c_str(), 0666), 0); }, ": writable by its group or others"},
      {"a symbolic link",
       [&] {
         ASSERT_EQ(rename(index.c_str(), (dir.path() + "/elsewhere").c_str()), 0);
         ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), index.c_str()), 0);
       },
       ": a symbolic link: keblo will not use it"},
      {"cut short", [&] { ASSERT_EQ(truncate(index.c_str(), 200), 0); }, ": not an index keblo can read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(index.c_str());
    dir.Write("T", "alpha\r\nBeta\r\n");
    ASSERT_EQ(Index(tcan).status, 0);
    c.change();
    const Finished done = check();
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.out.find(index + c.report), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("1 report in 1 list"), std::string::npos) << done.out;
    const Finished verified = verify();
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.out.find(index + c.report), 0u) << verified.out;
  }
}

// A write through a shared mapping may change a list without a trace in its
// time stamps (tmpfs always, ext4 while the page stays dirty): keblo then
// trusts an index built before, and check is how to find out.
TEST(ListIndex, CheckFindsAChangeWrittenThroughAMapping) {
  // tmpfs, where the change never shows, if there is one to write to.
  ScratchDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
  const std::string tcan = dir.Write("T", "aaaa\r\nbbbb\r\n"), pwdcan = dir.Write("P", "");
  const int fd = open(tcan.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 12, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  close(fd);
  memcpy(mapped, "aaab", 4);
  ASSERT_EQ(msync(mapped, 12, MS_SYNC), 0);
  usleep(30000);
  ASSERT_EQ(Index(tcan).status, 0);
  struct stat before, after;
  ASSERT_EQ(stat(tcan.c_str(), &before), 0);
  memcpy(mapped, "cccc", 4);
  ASSERT_EQ(msync(mapped, 12, MS_SYNC), 0);
  munmap(mapped, 12);
  ASSERT_EQ(stat(tcan.c_str(), &after), 0);
  const Finished done = RunProgram({KEBLO_LIST_BINARY, "check", "--tcan", tcan});
  EXPECT_EQ(done.status, 1);
  if (ix::SameFile(ix::FactsOf(before), ix::FactsOf(after))) {
    // Unseen: keblo answers from the index, and check says so.
    EXPECT_EQ(Keblo(tcan, pwdcan, "cccc").status, 0);
    EXPECT_NE(done.out.find(tcan + ix::kSuffix + ": does not hold what the list holds"), std::string::npos)
        << done.out;
  } else {
    EXPECT_EQ(Keblo(tcan, pwdcan, "cccc").status, 1);
    EXPECT_NE(done.out.find(tcan + ix::kSuffix + ": stale"), std::string::npos) << done.out;
  }
}

// The owners seen from the other side: a list of an ordinary user, indexed
// by root or by that user, and screened by root and by that user.
TEST(ListIndex, TrustsTheListsOwnerOrRootAndNoOneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string tcan = dir.Write("T", "alpha\r\n"), pwdcan = dir.Write("P", "");
  ASSERT_EQ(chmod(tcan.c_str(), 0644), 0);
  ASSERT_EQ(chmod(pwdcan.c_str(), 0644), 0);
  ASSERT_EQ(chown(tcan.c_str(), 12345, 12345), 0);
  Forge(dir, tcan, "beta\r\n");
  const std::string index = tcan + ix::kSuffix;
  const auto as_user = [&](const std::string& word) {
    return RunProgram({"setpriv", "--reuid=12345", "--regid=12345", "--clear-groups", KEBLO_BINARY, tcan, pwdcan, word});
  };
  struct Case {
    uid_t owner;
    int status;  // 1: the index was used
  };
  for (const Case& c : {Case{0, 1}, Case{12345, 1}, Case{1, 0}, Case{12346, 0}}) {
    SCOPED_TRACE("the index owned by uid " + std::to_string(c.owner));
    ASSERT_EQ(lchown(index.c_str(), c.owner, 12345), 0);
    EXPECT_EQ(Keblo(tcan, pwdcan, "beta").status, c.status) << "screened by root";
    EXPECT_EQ(as_user("beta").status, c.status) << "screened by the list's owner";
    EXPECT_EQ(as_user("alpha").status, 1 - c.status);
  }
}

// The index holds the list's entries, so it is never readable by anyone who
// cannot read the list: it takes the list's owner and group, or loses the
// group's read bit where its builder cannot give it that group.
TEST(ListIndex, IsReadableByNoOneWhoCannotReadTheList) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make users' files and groups";
  ScratchDir dir;
  // A setgid directory of group 4343, owned by the list's owner 12345; the
  // list is 0640 of group 4242, which 4343's members may not read.
  ASSERT_EQ(chown(dir.path().c_str(), 12345, 4343), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 02775), 0);
  const std::string list = dir.Write("L", "secret\r\n");
  ASSERT_EQ(chown(list.c_str(), 12345, 4242), 0);
  ASSERT_EQ(chmod(list.c_str(), 0640), 0);
  const std::string index = list + ix::kSuffix;
  struct Case {
    const char* name;
    std::vector<std::string> run_as;  // empty: root
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"built by root", {}, 12345, 4242, 0640},
      {"built by the owner, in the list's group",
       {"setpriv", "--reuid=12345", "--regid=4343", "--groups=4242"}, 12345, 4242, 0640},
      {"built by the owner, not in the list's group",
       {"setpriv", "--reuid=12345", "--regid=4343", "--clear-groups"}, 12345, 4343, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(index.c_str());
    std::vector<std::string> command = c.run_as;
    for (const char* word : {KEBLO_LIST_BINARY, "index", list.c_str()}) command.push_back(word);
    const Finished done = RunProgram(command);
    ASSERT_EQ(done.status, 0) << done.err;
    struct stat own;
    ASSERT_EQ(stat(index.c_str(), &own), 0);
    EXPECT_EQ(own.st_uid, c.owner);
    EXPECT_EQ(own.st_gid, c.group);
    EXPECT_EQ(own.st_mode & 07777, c.mode);
    EXPECT_EQ(Keblo(list, dir.Write("P", ""), "SECRET").status, 1);
  }
}

TEST(ListIndex, AFailedBuildLeavesNoIndex) {
  ScratchDir dir;
  const std::string utf16 = dir.Write("U", "\xFF\xFEp\0a\0s\0s\0"s);
  const Finished done = Index(utf16);
  EXPECT_EQ(done.status, 2);
  EXPECT_NE(done.err.find("no index written"), std::string::npos) << done.err;
  EXPECT_FALSE(std::filesystem::exists(utf16 + ix::kSuffix));
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(file.path().filename().string().find(".kix"), std::string::npos) << file.path();
  }
  // Runs that cannot be written: the list does not fit the memory allowed.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919) + "\r\n";
  const std::string spilling = dir.Write("S", big);
  const Finished no_runs =
      RunProgram({"env", "TMPDIR=" + dir.path() + "/none", KEBLO_LIST_BINARY, "index", "--memory=1M", spilling});
  EXPECT_EQ(no_runs.status, 2);
  EXPECT_NE(no_runs.err.find("cannot write the sorted runs to $TMPDIR: No such file or directory; no index written"),
            std::string::npos)
      << no_runs.err;
  EXPECT_FALSE(std::filesystem::exists(spilling + ix::kSuffix));
  // A TMPDIR that is no directory to write in.
  const Finished not_a_dir = RunProgram(
      {"env", "TMPDIR=" + dir.Write("file", "x"), KEBLO_LIST_BINARY, "index", "--memory=1M", spilling});
  EXPECT_EQ(not_a_dir.status, 2);
  EXPECT_NE(not_a_dir.err.find("cannot write the sorted runs to $TMPDIR"), std::string::npos) << not_a_dir.err;
  EXPECT_FALSE(std::filesystem::exists(spilling + ix::kSuffix));
  EXPECT_EQ(Index(dir.path() + "/missing").status, 2);
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const Finished from_fifo = RunProgram({KEBLO_LIST_BINARY, "index", fifo}, Stdout::kPipe, nullptr, 5);
  EXPECT_EQ(from_fifo.status, 2) << "blocked on a FIFO no one writes to";
  EXPECT_NE(from_fifo.err.find("not a regular file"), std::string::npos) << from_fifo.err;
  EXPECT_EQ(RunProgram({KEBLO_LIST_BINARY, "index"}).status, 2);
  EXPECT_EQ(RunProgram({KEBLO_LIST_BINARY, "index", "--sorted", utf16}).status, 2);
}

}  // namespace
}  // namespace keblo
