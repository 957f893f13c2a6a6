// keblo as batch files see it: run as a process, judged by status and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "keblo.h"
#include "memory_source.h"
#include "process.h"

namespace keblo {
namespace {

using namespace std::string_literals;

// Stand-ins for list contents that are not plain files.
const std::string kMissing = "<missing>";
// ListPath answers this with the scratch directory itself, a path that exists but is no list.
const std::string kDirectory = "<directory>";
const std::string kUnreadable = "<unreadable>";  // opens, then fails on the first read
// ListPath does not know this one and would write it out as list contents, so the tests compare
// for it first and hand over TCAN's path again.
const std::string kSameAsTcan = "<same as TCAN>";

struct Case {
  const char* name;
  std::string tcan;
  std::string pwdcan;
  std::string word;
  int status;
  std::string out;
};

std::string ListPath(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
  if (bytes == kMissing) return dir.path() + "/no-such-" + name;
  if (bytes == kDirectory) return dir.path();
  // "self" is whichever process opens the path, so keblo gets its own memory and starts reading at
  // address 0, where nothing is mapped.
  if (bytes == kUnreadable) return "/proc/self/mem";
  return dir.Write(name, bytes);
}

// Runs keblo with `args` after the program's name and compares status and both streams. Standard
// error must be empty even when a failure is expected, as the messages belong on standard output.
// `what` names the case in a failed expectation.
void ExpectRun(const std::vector<std::string>& args, int status, const std::string& out,
               const std::string& what) {
  std::vector<std::string> argv{KEBLO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Finished done = RunProgram(argv);
  EXPECT_EQ(done.status, status) << what;
  // Both sides go through Escaped, so a difference in line ends or control bytes can be read in
  // the report.
  EXPECT_EQ(Escaped(done.out), Escaped(out)) << what;
  EXPECT_EQ(done.err, "") << what;
}

TEST(KebloTest, WrongNumberOfArgumentsGivesUsage) {
  ScratchDir dir;
  const std::string list = dir.Write("L", "word\r\n");
  // Calls with none, one, two and four arguments; three is the right number. The last call shows
  // that empty arguments count too: four empty strings are still one too many.
  const std::vector<std::vector<std::string>> calls = {
      {}, {list}, {list, list}, {list, list, "word", "extra"}, {"", "", "", ""}};
  for (const auto& args : calls) ExpectRun(args, 2, kUsage, std::to_string(args.size()) + " arguments");
}

// Status 0 means not refused, 1 a match, 2 a list that could not be opened or read. Several rows
// use an unreadable TCAN to show the order of work: both lists are opened before either is read,
// then PWDCAN is read first, so a fragment found there gives 1 although TCAN would have failed.
TEST(KebloTest, ScreensWordAgainstLists) {
  // Longer than 255 bytes, so a word cut at that length would show: 280 times W must be found in
  // these 300, while a TCAN entry of 255 must not pass for the whole word.
  const std::string long_word(300, 'w');
  const Case cases[] = {
      // Open failures: TCAN is opened first, and only the first failure speaks.
      {"both missing", kMissing, kMissing, "w", 2, kNoTcan},
      {"TCAN missing", kMissing, "w\r\n", "w", 2, kNoTcan},
      {"PWDCAN missing", "w\r\n", kMissing, "w", 2, kNoPwdcan},
      {"TCAN a directory", kDirectory, "", "w", 2, kNoTcan},
      {"PWDCAN a directory", "", kDirectory, "w", 2, kNoPwdcan},
      // Read failures are failures, unless a match came first.
      {"TCAN unreadable", kUnreadable, "", "w", 2, kBadTcan},
      {"PWDCAN unreadable", "", kUnreadable, "w", 2, kBadPwdcan},
      {"PWDCAN unreadable, TCAN would match", "w\r\n", kUnreadable, "w", 2, kBadPwdcan},
      {"PWDCAN match, TCAN never read", kUnreadable, "or\r\n", "Word", 1, ""},
      // Verdicts.
      {"both empty", "", "", "word", 0, ""},
      {"whole word, case folded", "alpha\r\nPassWord\r\n", "", "pASSwORD", 1, ""},
      {"TCAN needs the whole word", "pass\r\n", "", "password", 0, ""},
      {"fragment anywhere", "", "zz\r\nSWO\r\n", "passwords", 1, ""},
      {"fragment at the very end", "", "ds\n", "passwords", 1, ""},
      {"fragment longer than word", "", "passwordss\r\n", "passwords", 0, ""},
      {"no match", "alpha\r\n", "beta\r\n", "gamma", 0, ""},
      {"both match, fragment pass first", kUnreadable, "a\r\n", "a", 1, ""},
      {"empty PWDCAN line refuses any word", "", "abc\r\n\r\nxyz\r\n", "q", 1, ""},
      {"empty word, empty PWDCAN line", "", "\r\n", "", 0, ""},
      {"empty word, empty TCAN line", "x\r\n\r\n", "", "", 1, ""},
      {"empty word, no empty TCAN line", "x\r\n", "", "", 0, ""},
      {"word kept as given, blanks too", " pw \r\n", "", " PW ", 1, ""},
      {"trailing blank in word", "pw\r\n", "", "pw ", 0, ""},
      {"high bytes not folded", "\x90\r\n", "", "\x82", 0, ""},
      {"high bytes match themselves", "\x90\xE9\r\n", "", "\x90\xE9", 1, ""},
      {"next to the letters", "@[\r\n", "", "`{", 0, ""},
      {"Ctrl-Z ends the data", "a\r\n\x1Aword\r\n", "\x1Aor\r\n", "word", 0, ""},
      {"bare LF line ends", "one\ntwo\n", "", "TWO", 1, ""},
      {"same file as both lists", "pass\r\n", kSameAsTcan, "xPASSx", 1, ""},
      {"same file as both lists, no match", "pass\r\n", kSameAsTcan, "pas", 0, ""},
      // Whole lines: no piece limit, no lost last character.
      {"last line without line end", "abc", "", "abc", 1, ""},
      {"last line ends in a lone CR", "abc\r", "", "abc", 1, ""},
      {"254-character PWDCAN line", "", std::string(254, 'k') + "\r\n", "x", 0, ""},
      {"long TCAN line whole", std::string(300, 'k') + "\r\n", "", std::string(300, 'K'), 1, ""},
      {"long TCAN line not cut", std::string(300, 'k') + "\r\n", "", std::string(253, 'k'), 0, ""},
      // A NUL cuts the entry after the characters before it.
      {"NUL in PWDCAN", "", "ab\0cd\r\n"s, "xaby", 1, ""},
      {"NUL in TCAN", "ab\0cd\r\n"s, "", "AB", 1, ""},
      {"NUL first in PWDCAN line", "", "\0zz\r\n"s, "q", 1, ""},
      // What Windows tools write: a UTF-8 byte-order mark is no part of the
      // first entry; a UTF-16 list cannot be read as a list.
      {"UTF-8 mark before the first TCAN entry", "\xEF\xBB\xBFPassword\r\nother\r\n", "", "password", 1, ""},
      {"UTF-8 mark before the first PWDCAN entry", "", "\xEF\xBB\xBFpass\r\n", "xPASSx", 1, ""},
      {"UTF-8 mark only at the very start", "x\r\n\xEF\xBB\xBFpw\r\n", "", "pw", 0, ""},
      {"UTF-16 TCAN", "\xFF\xFEp\0w\0\r\0\n\0"s, "", "pw", 2, kBadTcan},
      {"UTF-16 PWDCAN", "", "\xFF\xFEp\0w\0\r\0\n\0"s, "hello", 2, kBadPwdcan},
      {"UTF-16 big-endian PWDCAN", "", "\xFE\xFF\0p\0w\0\r\0\n"s, "hello", 2, kBadPwdcan},
      {"UTF-16 TCAN, PWDCAN refuses first", "\xFF\xFEp\0w\0"s, "ell\r\n", "hello", 1, ""},
      // A word longer than 255 bytes is screened whole.
      {"long word, whole", long_word + "\r\n", "", long_word, 1, ""},
      {"long word, fragment not in it", "", "w" + std::string(279, 'w') + "x\r\n", long_word, 0, ""},
      {"long word, fragment at its end", "", std::string(280, 'W') + "\r\n", long_word, 1, ""},
      {"long word, not its first 255 bytes", std::string(255, 'w') + "\r\n", "", long_word, 0, ""},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so no list written for one case can be found by the next.
    ScratchDir dir;
    const std::string tcan = ListPath(dir, "TCAN", c.tcan);
    // The same path twice, not a second copy: keblo has to read one file as both lists.
    const std::string pwdcan = c.pwdcan == kSameAsTcan ? tcan : ListPath(dir, "PWDCAN", c.pwdcan);
    ExpectRun({tcan, pwdcan, c.word}, c.status, c.out, c.name);
  }
}

// PlanReading takes the CPU count as a function; these two fixed answers make the expected plans
// the same on any machine.
unsigned FifteenCpus() { return 15; }
unsigned OneCpu() { return 1; }

// A cost guard, not a rule of behaviour: it pins the tuning (where several
// cores start to pay, how many workers, how big a chunk) that bench/run.sh
// measured; change it with the bench, not alone.
TEST(KebloTest, PlansHowEachListIsRead) {
  constexpr uint64_t kMiB = 1 << 20;
  struct PlanCase {
    const char* name;
    uint64_t size;
    size_t word_size;
    unsigned (*cpus)();
    unsigned workers;
    // 0 goes with a single worker, which reads the list front to back and needs no chunks.
    size_t chunk_size;
  };
  // The last row traced: 16 x 400000 is 6,400,000 bytes, more than the whole list of 3,145,728, so
  // there is one chunk and nothing to share out, although the size alone would allow two workers.
  const PlanCase cases[] = {
      {"no size told (a pipe)", 0, 8, FifteenCpus, 1, 0},
      {"below 3 MiB", 3 * kMiB - 1, 8, FifteenCpus, 1, 0},
      {"3 MiB: two workers", 3 * kMiB, 8, FifteenCpus, 2, 256 * 1024},
      {"a worker per 2 MiB", 9 * kMiB, 8, FifteenCpus, 5, 256 * 1024},
      {"no more workers than CPUs", 1000 * kMiB, 8, FifteenCpus, 15, 256 * 1024},
      {"one CPU", 1000 * kMiB, 8, OneCpu, 1, 0},
      {"a word of 16 KiB keeps 256 KiB chunks", 100 * kMiB, 16384, FifteenCpus, 15, 256 * 1024},
      {"a longer word, chunks of 16 words", 100 * kMiB, 20000, FifteenCpus, 15, 320000},
      {"no more workers than chunks", 5 * kMiB, 131071, FifteenCpus, 3, 16 * 131071},
      {"one chunk: front to back", 3 * kMiB, 400000, FifteenCpus, 1, 0},
  };
  for (const PlanCase& c : cases) {
    const ReadingPlan plan = PlanReading(c.size, c.word_size, c.cpus);
    EXPECT_EQ(plan.workers, c.workers) << c.name;
    EXPECT_EQ(plan.chunk_size, c.chunk_size) << c.name;
  }
}

TEST(KebloTest, BuildsTheWordsIndexOnlyForALineThatNeedsIt) {
  // A cost guard, as well as a check of the answers. For a long word the
  // index costs more than reading a list that no line of passes the
  // filter: it is built for the first entry tested, and then
  // the answer is the same. Its pieces, a small part, come first and tell
  // most entries of four bytes or more; the first few entries they do not
  // tell are scanned for in the word; the rest, the most of its memory, is
  // built only when many entries need it (over a word of two letters, whose
  // pieces tell little).
  std::string word;
  std::mt19937 random(5);
  while (word.size() < 20000) word += static_cast<char>('a' + random() % 26);
  std::string short_lines;
  for (const std::string& entry : ShortEntriesNotIn(word, 100)) short_lines += entry + "\r\n";
  ASSERT_EQ(word.find(word.substr(word.size() - 5)), word.size() - 5);  // only there
  std::string two_letters;
  while (two_letters.size() < 20000) two_letters += static_cast<char>('a' + random() % 2);
  std::string untold;
  for (const std::string& entry : TwoLetterEntriesNotIn(two_letters, 100, 16, 5)) untold += entry + "\r\n";
  enum Built { kNothing, kPieces, kAll };
  struct IndexCase {
    const char* name;
    const std::string* word;
    std::string pwdcan;
    Built built;
    Finding finding;
  };
  const IndexCase cases[] = {
      {"empty PWDCAN", &word, "", kNothing, Finding::kNotRefused},
      {"no line passes the filter", &word, "0123\r\n#!comment\r\n", kNothing, Finding::kNotRefused},
      {"a line to test, not in the word", &word, "0123\r\n" + word.substr(100, 50) + word.substr(3001, 50) + "\r\n",
       kPieces, Finding::kNotRefused},
      {"a line to test, in the word", &word, "0123\r\n" + word.substr(9000, 300) + "\r\n", kPieces,
       Finding::kRefusedByPwdcan},
      {"eight bytes of the word, and the last ones", &word,
       word.substr(5000, 8) + "x\r\n" + word.substr(19992) + "\r\n", kPieces, Finding::kRefusedByPwdcan},
      {"a short line of the word's", &word, word.substr(700, 50) + "qq\r\n" + word.substr(12345, 5) + "\r\n",
       kPieces, Finding::kRefusedByPwdcan},
      {"a short line, the word's last bytes", &word, "0123\r\n" + word.substr(word.size() - 5) + "\r\n", kPieces,
       Finding::kRefusedByPwdcan},
      {"many short lines", &word, short_lines + word.substr(12345, 5) + "\r\n", kPieces, Finding::kRefusedByPwdcan},
      {"many short lines, none the word's", &word, short_lines, kPieces, Finding::kNotRefused},
      {"a line of a and b, not in the word", &two_letters, "0123\r\n" + untold.substr(0, 18), kPieces,
       Finding::kNotRefused},
      {"many lines of a and b", &two_letters, untold + two_letters.substr(777, 16) + "\r\n", kAll,
       Finding::kRefusedByPwdcan},
      {"many lines of a and b, none the word's", &two_letters, untold, kAll, Finding::kNotRefused},
  };
  for (const IndexCase& c : cases) {
    const ByteView w{reinterpret_cast<const unsigned char*>(c.word->data()), c.word->size()};
    std::vector<unsigned char> memory(WorkingMemorySize(w.size, 4096, true), 0xA5);
    MemorySource pwdcan(c.pwdcan, 1 << 20), tcan("", 1);
    EXPECT_EQ(static_cast<int>(CheckWord(w, pwdcan.AsSource(), tcan.AsSource(), memory.data(), memory.size(), true)),
              static_cast<int>(c.finding))
        << c.name;
    const auto index = memory.begin() + kFilterRoom;
    const size_t size = FragmentIndex::MemorySize(w.size);
    const size_t touched =
        static_cast<size_t>(std::count_if(index, index + size, [](unsigned char b) { return b != 0xA5; }));
    EXPECT_EQ(touched == 0 ? kNothing : touched < size / 4 ? kPieces : kAll, c.built)
        << c.name << ": " << touched << " bytes of " << size;
  }
}

// A cost guard: a short word's bitmap of its long substrings, most of its
// index's memory, is made only once the walks of entries of 16 bytes or
// more have taken about what making it takes: not for a list of short
// entries, nor for a long one; the answers are the same.
TEST(KebloTest, MakesAShortWordsSubstringsOnlyOnceLongEntriesWalkFar) {
  // Of four letters, so that lines of them pass the filter and are walked.
  std::mt19937 random(7);
  const auto letters = [&](size_t size) {
    std::string text;
    while (text.size() < size) text += static_cast<char>('a' + random() % 4);
    return text;
  };
  const std::string word = letters(200);
  std::string short_entries, long_entry, near_misses;
  while (short_entries.size() < 100) {
    const std::string entry = letters(10);
    if (word.find(entry) == std::string::npos) short_entries += entry + "\r\n";
  }
  do {
    long_entry = letters(40);
  } while (word.find(long_entry) != std::string::npos);
  // Pieces of the word with their last letter changed: walked to the end.
  for (size_t walked = 0; walked < 2 * FragmentIndex::SubstringsWorth(word.size());) {
    std::string entry = word.substr(random() % (word.size() - 40), 40);
    entry.back() = static_cast<char>('a' + (entry.back() - 'a' + 1 + random() % 3) % 4);
    if (word.find(entry) != std::string::npos) continue;
    near_misses += entry + "\r\n";
    walked += entry.size();
  }
  const ByteView w{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
  const auto touched = [&](const std::string& list, Finding finding) {
    std::vector<unsigned char> memory(WorkingMemorySize(word.size(), 4096, true), 0xA5);
    MemorySource pwdcan(list, 1 << 20), tcan("", 1);
    EXPECT_EQ(static_cast<int>(CheckWord(w, pwdcan.AsSource(), tcan.AsSource(), memory.data(), memory.size(), true)),
              static_cast<int>(finding))
        << list.substr(0, 200);
    const auto index = memory.begin() + kFilterRoom;
    return static_cast<size_t>(std::count_if(index, index + FragmentIndex::MemorySize(word.size()),
                                             [](unsigned char b) { return b != 0xA5; }));
  };
  const size_t without = touched(short_entries, Finding::kNotRefused);
  EXPECT_GT(without, 0u) << "the short entries never reached the index";
  EXPECT_LT(touched(short_entries + long_entry + "\r\n", Finding::kNotRefused), without + 32 * 1024);
  EXPECT_LT(touched(short_entries + word.substr(20, 40) + "\r\n", Finding::kRefusedByPwdcan), without + 32 * 1024);
  EXPECT_GT(touched(short_entries + near_misses, Finding::kNotRefused), without + 32 * 1024);
  EXPECT_GT(touched(short_entries + near_misses + word.substr(20, 40) + "\r\n", Finding::kRefusedByPwdcan),
            without + 32 * 1024);
}

// Lists of 3 MiB and more are screened in chunks of 256 KiB on several
// cores; each of these has one definite answer.
TEST(KebloTest, BigListsOnSeveralCores) {
  // Must equal the chunk size PlanReading gives for short words. If that changes and this does
  // not, the boundary cases below still pass but no longer put anything on a boundary.
  constexpr size_t kChunk = 256 * 1024;
  // Lines that refuse nothing, up to `size` bytes exactly.
  auto filler = [](size_t size) {
    std::string lines;
    char line[32];
    // Lines of 15 bytes, and one of 3 to 17 (never an empty one) to end.
    for (int i = 0; size - lines.size() >= 18 || size - lines.size() == 15; ++i) {
      // 6 letters, 7 digits, CR and LF make the 15 bytes; the remainder keeps the number from
      // growing to an eighth digit.
      std::snprintf(line, sizeof line, "filler%07d\r\n", i % 10000000);
      lines += line;
    }
    // The loop leaves 0, 3 to 14, 16 or 17 bytes, so there is room for at least one z before CR
    // LF. For 1000 it writes 66 lines, 990 bytes, and this adds eight z and the line end. `size`
    // has to be 0 or at least 3.
    if (lines.size() < size) lines += std::string(size - lines.size() - 2, 'z') + "\r\n";
    return lines;
  };
  // Above the 3 MiB from which a list is shared out, so each list holding it is big enough for
  // several workers.
  const std::string big = filler(4500000);
  const std::string mark = "\xEF\xBB\xBF";
  // The filler's length sets where the entry falls. 6 chunks less 3 bytes puts "nee" before the
  // boundary and "dle" after it; 9 chunks less 5 leaves only the last "e" for the next chunk; 8
  // chunks less 7 puts "needle" and its CR before and the LF after.
  const Case cases[] = {
      {"TCAN: the last line", big + "needle\r\n", "", "NEEDLE", 1, ""},
      {"TCAN: the last line, no line end", big + "needle", "", "needle", 1, ""},
      {"PWDCAN: the last line", "", big + "eedl\r\n", "xneedlex", 1, ""},
      {"TCAN: in the first chunk", filler(1000) + "needle\r\n" + big, "", "needle", 1, ""},
      {"TCAN: across a chunk boundary", filler(6 * kChunk - 3) + "needle\r\n" + big, "", "needle", 1, ""},
      {"PWDCAN: across a chunk boundary", "", filler(9 * kChunk - 5) + "needle\r\n" + big, "xneedlex", 1, ""},
      {"TCAN: a line starting at a chunk boundary", filler(8 * kChunk) + "needle\r\n" + big, "", "needle", 1, ""},
      {"TCAN: CR LF split by a chunk boundary", filler(8 * kChunk - 7) + "needle\r\n" + big, "", "needle", 1, ""},
      {"TCAN: Ctrl-Z before the entry", big + "\x1A" "needle\r\n" + big, "", "needle", 0, ""},
      {"PWDCAN: Ctrl-Z at a chunk boundary before the entry", "", filler(10 * kChunk) + "\x1A" + big + "eedl\r\n",
       "xneedlex", 0, ""},
      {"no match", big + "needle\r\n", big + "eedlq\r\n", "needles", 0, ""},
      {"same list as both, fragment", big + "eedl\r\n", kSameAsTcan, "xneedlex", 1, ""},
      {"same list as both, whole word", big + "needle\r\n", kSameAsTcan, "needle", 1, ""},
      {"same list as both, no match", big + "needle\r\n", kSameAsTcan, "needlf", 0, ""},
      {"UTF-8 mark before the first entry", mark + "needle\r\n" + big, "", "needle", 1, ""},
      {"UTF-16 TCAN", "\xFF\xFE" + big + "needle\r\n", "", "needle", 2, kBadTcan},
      {"UTF-16 PWDCAN", "", "\xFE\xFF" + big + "eedl\r\n", "xneedlex", 2, kBadPwdcan},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // These lists are real contents, apart from kSameAsTcan, so they are written directly, without
    // ListPath.
    const std::string tcan = dir.Write("TCAN", c.tcan);
    const std::string pwdcan = c.pwdcan == kSameAsTcan ? tcan : dir.Write("PWDCAN", c.pwdcan);
    ExpectRun({tcan, pwdcan, c.word}, c.status, c.out, c.name);
  }
}

}  // namespace
}  // namespace keblo
