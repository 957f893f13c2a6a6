#include "chunked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "keblo.h"
#include "memory_source.h"

namespace keblo {
namespace {

using namespace std::string_literals;

ByteView View(const std::string& s) { return ByteView{reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

const char* Name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNotRefused: return "not refused";
    case Verdict::kRefused: return "refused";
    case Verdict::kUnreadable: return "unreadable";
    case Verdict::kUndecided: return "undecided";
  }
  return "?";
}

// Screens `list` for `word` front to back, and in chunks of each size on
// each number of workers; every chunked answer must be the one-thread one.
// Returns the one-thread answer.
Verdict ExpectSameInChunks(const std::string& list, const std::string& word, Rule test,
                           size_t fail_at, const std::vector<size_t>& chunk_sizes, const std::vector<unsigned>& workers,
                           const std::string& what) {
  // Each reading with an index of its own, which it builds as it needs.
  std::vector<unsigned char> index_memory(FragmentIndex::MemorySize(word.size()));
  const LineFilter filter(test, View(word));
  MemorySource source(list, 1 << 20, fail_at);
  std::vector<unsigned char> buffer(ListReader::BufferSize(word.size(), 4096));
  const LazyFragmentIndex first_index(View(word), index_memory.data());
  const Verdict plain = ReadFrontToBack(source.AsSource(), Screening(test, View(word), &filter, &first_index),
                                        buffer.data(), buffer.size());
  PositionalMemory file{list, fail_at};
  for (size_t chunk : chunk_sizes) {
    for (unsigned count : workers) {
      const LazyFragmentIndex index(View(word), index_memory.data());
      const Screening screening(test, View(word), &filter, &index);
      const Verdict chunked =
          ReadInChunks(PositionalSource{PositionalMemory::Read, &file}, screening, ChunkPlan{chunk, count, nullptr});
      EXPECT_NE(chunked, Verdict::kUndecided);
      EXPECT_EQ(Name(chunked), std::string(Name(plain)))
          << what << ": list [" << Escaped(list) << "] word [" << Escaped(word) << "] "
          << (test == Rule::kFragment ? "fragment" : "whole-word") << " pass, chunks of " << chunk
          << ", " << count << " workers, reads fail at " << fail_at;
    }
  }
  return plain;
}

const size_t kNever = std::string::npos;

TEST(ChunkedTest, BoundariesReadAsFrontToBack) {
  // Chunks of 8 bytes: offsets 8, 16, 24, ... begin a chunk.
  const auto fragment = Rule::kFragment, whole = Rule::kWholeWord;
  struct Case {
    const char* name;
    std::string list;
    std::string word;
    Rule test;
    size_t fail_at;
    Verdict want;
  };
  const Case cases[] = {
      {"line holding the word straddling a boundary", "zzzzzz\r\nzzzz\r\nxxsecretyy\r\n", "secret", whole, kNever,
       Verdict::kNotRefused},
      {"whole line straddling a boundary", "zzzzzz\r\nzzzz\r\nsecret\r\n", "SECRET", whole, kNever, Verdict::kRefused},
      {"fragment straddling a boundary", "zzzzzz\r\nzz\r\ncret\r\n", "Secret", fragment, kNever, Verdict::kRefused},
      {"CR ends a chunk, LF starts the next", "zzzzz\r\nabcdefgh\r\nz\r\n", "abcdefgh", whole, kNever,
       Verdict::kRefused},
      {"CR ends a chunk and the data", "zzzzz\r\nabcdefgh\r", "abcdefgh", whole, kNever, Verdict::kRefused},
      {"lone CR at a boundary stays", "zzzzz\r\nabcdefgh\rg\r\n", "abcdefgh", whole, kNever, Verdict::kNotRefused},
      {"line starts right at a boundary", "zzzzzz\r\nabc\r\n", "abc", whole, kNever, Verdict::kRefused},
      {"Ctrl-Z in chunk 2, match before", "zzzzzz\r\nabc\r\nzz\x1A" "def\r\n", "abc", whole, kNever, Verdict::kRefused},
      {"Ctrl-Z in chunk 1, match after", "zzzzzz\r\nz\x1A" "zz\r\nabc\r\n", "abc", whole, kNever, Verdict::kNotRefused},
      {"Ctrl-Z at a boundary", "zzzzzz\r\n\x1A" "abc\r\n", "abc", whole, kNever, Verdict::kNotRefused},
      {"CR and Ctrl-Z end the matching line", "zzzzzz\r\nzzzzzzzzabc\r\x1A", "zzzzzzzzabc", whole, kNever,
       Verdict::kRefused},
      {"Ctrl-Z cuts a line at a boundary", "zzzzz\r\nabcdefgh\x1A" "ij\r\n", "abcdefgh", whole, kNever,
       Verdict::kRefused},
      {"Ctrl-Z in a line longer than chunks", "y" + std::string(30, 'z') + "\x1A\nabc\n", "abc", whole, kNever,
       Verdict::kNotRefused},
      {"read failure in chunk 3, match before", "zzzzzz\r\nabc\r\nzzzzzzzzzzzzzz\r\n", "abc", whole, 26,
       Verdict::kRefused},
      {"read failure in chunk 1, match after", "zzzzzz\r\nzzzzzz\r\nabc\r\n", "abc", whole, 12, Verdict::kUnreadable},
      {"read failure before the matching line's LF", "zzzzzz\r\nzabc\r\n", "qzabcq", fragment, 13,
       Verdict::kUnreadable},
      {"read failure just after the matching line", "zzzzzz\r\nzabc\r\n", "qzabcq", fragment, 14, Verdict::kRefused},
      {"read failure after a Ctrl-Z", "zzzzzz\r\n\x1Azzzzzzzz", "abc", whole, 12, Verdict::kNotRefused},
      {"read failure at the start", "abc\r\n", "abc", whole, 0, Verdict::kUnreadable},
      {"line longer than a chunk matches", "zz\r\n" + std::string(20, 'w') + "\r\n", std::string(20, 'W'), whole,
       kNever, Verdict::kRefused},
      {"line longer than a chunk, longer than the word", "zz\r\n" + std::string(21, 'w') + "\r\n",
       std::string(20, 'W'), fragment, kNever, Verdict::kNotRefused},
      {"NUL in a long line cuts the entry", "zz\r\nab\0"s + std::string(40, 'q') + "\r\n", "ab", whole, kNever,
       Verdict::kRefused},
      {"NUL-cut line lost to a read failure", "zz\r\nab\0"s + std::string(40, 'q') + "\r\n", "ab", whole, 30,
       Verdict::kUnreadable},
      {"NUL-cut line at the end without LF", "zz\r\nab\0"s + std::string(40, 'q'), "ab", whole, kNever,
       Verdict::kRefused},
      {"empty line at a boundary refuses every word", "zzzzzz\r\n\r\nzz\r\n", "w", fragment, kNever,
       Verdict::kRefused},
      {"NUL-led line at a boundary refuses every word", "zzzzzz\r\n\0abc\r\n"s, "w", fragment, kNever,
       Verdict::kRefused},
      {"empty TCAN line at a boundary, empty word", "zzzzzz\r\n\r\n", "", whole, kNever, Verdict::kRefused},
      {"NUL-led TCAN line, a word", "zzzzzz\r\n\0abc\r\n"s, "abc", whole, kNever, Verdict::kNotRefused},
      {"last line without line end", "zzzzzz\r\nzzzzzzzabc", "qzzzzzzzabc", fragment, kNever, Verdict::kRefused},
      {"last line without line end, whole", "zzzzzz\r\nzzzzzzzabc", "zzzzzzzabc", whole, kNever,
       Verdict::kRefused},
      {"last line ends in a lone CR", "zzzzzz\r\nabc\r", "abc", whole, kNever, Verdict::kRefused},
      {"the first match counts, failure later", "abc\r\n" + std::string(40, 'z'), "abc", whole, 30,
       Verdict::kRefused},
  };
  for (const Case& c : cases) {
    const Verdict plain =
        ExpectSameInChunks(c.list, c.word, c.test, c.fail_at, {1, 2, 3, 8, 64}, {1, 2, 3, 8}, c.name);
    EXPECT_EQ(Name(plain), std::string(Name(c.want))) << c.name;
  }
}

TEST(ChunkedTest, AgreesWithFrontToBackOnRandomLists) {
  // Few distinct bytes, so that lines and the word meet often.
  static const char kBytes[] = "aAbB\r\n\n\0\x1A @";
  const size_t kinds = sizeof kBytes - 1;
  std::mt19937 random(20261223);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    std::string list;
    for (size_t size = pick(300); list.size() < size;) {
      char c = kBytes[pick(kinds)];
      if (c == '\x1A' && pick(6) != 0) c = 'a';
      if (pick(40) == 0) list.append(pick(70), 'a');
      list += c;
    }
    std::string word;
    for (size_t n = pick(6); word.size() < n;) {
      const char c = kBytes[pick(kinds)];
      if (c != '\0') word += c;
    }
    const size_t fail_at = pick(3) == 0 ? pick(list.size() + 1) : kNever;
    for (auto test : {Rule::kFragment, Rule::kWholeWord}) {
      ExpectSameInChunks(list, word, test, fail_at, {1 + pick(4), 1 + pick(40)}, {1, 1 + static_cast<unsigned>(pick(6))},
                         "round " + std::to_string(round));
    }
  }
}

TEST(ChunkedTest, FindsARefusalWhileTheFilterIsSetAside) {
  // Lines the filter lets through, so that each worker's reader, chunk
  // after chunk, sets it aside; a refusing line in each place of interest.
  const std::string word = std::string(127, 'a') + "b" + std::string(127, 'a');
  std::string through;
  while (through.size() < (3u << 20)) through += std::string(128, 'a') + "\n";
  for (size_t at : {size_t{100} << 10, size_t{1} << 20, size_t{2} << 20, through.size()}) {
    std::string list = through;
    list.insert(list.find('\n', at - 1) + 1, "ab\n");
    EXPECT_EQ(Name(ExpectSameInChunks(list.substr(0, at + 200000), word, Rule::kFragment, kNever, {32 << 10, 1 << 20},
                                      {1, 2, 4}, "refusal at " + std::to_string(at))),
              std::string("refused"));
  }
}

TEST(ChunkedTest, WorkersAskTheWordsPiecesWhileOneBuildsTheRest) {
  // A long word's pieces tell most entries; the first few they do not
  // (here ones whose last piece is common in the word) are scanned for in
  // the word, and then one worker builds the rest while the others go on
  // asking the pieces: lines that are pieces of the word with a byte
  // changed, now and then a line of the word's run one longer than it, and
  // in most lists a refusing line somewhere. (Run under ThreadSanitizer
  // too.)
  std::mt19937 random(31);
  std::string word;
  while (word.size() < 3000) word += static_cast<char>('a' + random() % 26);
  word += std::string(40, 'q');
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 24; ++round) {
    std::string list;
    while (list.size() < 96 * 1024) {
      std::string line = word.substr(pick(word.size() - 30), 8 + pick(20));
      char& changed = line[pick(line.size())];
      changed = static_cast<char>('a' + (changed - 'a' + 1 + pick(25)) % 26);
      if (pick(200) == 0) line = std::string(41 + pick(20), 'q');  // its last piece is everywhere in the run
      list += line + (pick(2) == 0 ? "\r\n" : "\n");
    }
    if (round % 3 != 0) {
      const size_t at = list.find('\n', pick(list.size())) + 1;
      list.insert(at, word.substr(pick(word.size() - 40), 1 + pick(40)) + "\n");
    }
    ExpectSameInChunks(list, word, Rule::kFragment, kNever, {1024, 8192}, {8}, "round " + std::to_string(round));
  }
}

TEST(ChunkedTest, WorkersScanForTheFewEntriesThePiecesDoNotTell) {
  // Sixteen-byte lines of a and b, not in a word of a and b: each of their
  // pieces is the word's in many places, so the pieces do not tell them;
  // they are scanned for in the word, and only many of them have the
  // automaton built.
  std::mt19937 random(8);
  std::string word;
  while (word.size() < 20000) word += static_cast<char>('a' + random() % 2);
  const std::vector<std::string> short_lines = TwoLetterEntriesNotIn(word, 400, 16, 8);
  for (size_t lines : {size_t{3}, size_t{400}}) {
    std::string list;
    for (size_t i = 0; i < lines; ++i) list += std::string(2000, 'z') + "\n" + short_lines[i] + "\n";
    std::vector<unsigned char> index_memory(FragmentIndex::MemorySize(word.size()));
    const LineFilter filter(Rule::kFragment, View(word));
    const LazyFragmentIndex index(View(word), index_memory.data());
    const Screening screening(Rule::kFragment, View(word), &filter, &index);
    PositionalMemory file{list, kNever};
    const Verdict chunked =
        ReadInChunks(PositionalSource{PositionalMemory::Read, &file}, screening, ChunkPlan{4096, 4, nullptr});
    EXPECT_NE(chunked, Verdict::kUndecided);
    EXPECT_EQ(Name(chunked), std::string(Name(Verdict::kNotRefused))) << lines << " lines";
    EXPECT_EQ(index.Get().Built(), lines > 3) << lines << " lines";
  }
}

TEST(ChunkedTest, RealWorkersUnderContention) {
  // Eight threads on small chunks of a list of a quarter MiB, with a
  // refusing line, a Ctrl-Z and a read failure planted at chunk boundaries
  // or a byte beside them: every run must give the answer reading front to
  // back gives, however the threads meet. (Run under ThreadSanitizer too.)
  std::mt19937 random(20261224);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  int refused = 0, passed = 0, failed = 0;
  for (int round = 0; round < 400; ++round) {
    const size_t chunk = size_t{64} << pick(4);
    std::string list;
    while (list.size() < 256 * 1024) {
      list.append(1 + pick(40), static_cast<char>('o' + pick(8)));  // none of the word's letters
      list += pick(2) == 0 ? "\r\n" : "\n";
    }
    const size_t chunks = list.size() / chunk;
    // In the second half mostly, so that the threads meet for a while.
    auto boundary = [&] { return (chunks / 2 + pick(chunks / 2)) * chunk + pick(3) - 1; };
    const size_t needle_at = boundary();
    list.replace(needle_at - 1, 8, "\nneedle\n");
    if (pick(2) == 0) list[boundary()] = '\x1A';
    const size_t fail_at = pick(3) == 0 ? boundary() : kNever;
    const auto test = pick(2) == 0 ? Rule::kFragment : Rule::kWholeWord;
    const Verdict plain = ExpectSameInChunks(list, test == Rule::kFragment ? "xneedlex" : "needle", test,
                                             fail_at, {chunk}, {8}, "round " + std::to_string(round));
    ++(plain == Verdict::kRefused ? refused : plain == Verdict::kNotRefused ? passed : failed);
  }
  // Each answer must come up often, or the runs show little.
  EXPECT_GT(refused, 40);
  EXPECT_GT(passed, 20);
  EXPECT_GT(failed, 20);
}

TEST(ChunkedTest, AnEarlierEventWinsOverASlowLaterRefusal) {
  // Each check takes a millisecond or so (the plain fragment test on a long
  // word): a worker's refusing line in the chunks after a Ctrl-Z is still
  // being checked when another worker records that Ctrl-Z, and must lose to
  // it however late it comes in.
  const std::string word = std::string(3000, 'a') + "b";
  const std::string slow_pass = std::string(800, 'a') + "ba\n";  // no match, found out at the word's end
  const std::string slow_refusal = std::string(800, 'a') + "b\n";
  const size_t chunk = 4096;
  std::string list;
  while (list.size() + 17 < 50 * chunk - 1) list += "opqrstuvopqrstuv\n";  // passed over at once
  list += std::string(50 * chunk - 1 - list.size(), 'o') + "\n" + slow_pass + "\x1A";
  list.resize(51 * chunk, 'o');
  list += "\n";
  while (list.size() < 80 * chunk) list += slow_refusal;
  const LineFilter filter(Rule::kFragment, View(word));
  const Screening screening(Rule::kFragment, View(word), &filter, nullptr);
  PositionalMemory file{list, kNever};
  int wrong = 0;
  for (int round = 0; round < 60; ++round) {
    const Verdict chunked =
        ReadInChunks(PositionalSource{PositionalMemory::Read, &file}, screening, ChunkPlan{chunk, 8, nullptr});
    ASSERT_NE(chunked, Verdict::kUndecided);
    if (chunked != Verdict::kNotRefused) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "runs of 60 in which a refusal after the Ctrl-Z won";
}

TEST(ChunkedTest, ALaterEventNeverReplacesAnEarlierOne) {
  // A refusal found at once at the start of chunk 12, while the workers of
  // chunks 13 and 14 are still checking slow lines before the Ctrl-Z that
  // is the last byte of each: those Ctrl-Zs come in later, and must lose.
  const std::string word = std::string(3000, 'a') + "b";
  const std::string slow_pass = std::string(800, 'a') + "ba\n";
  const size_t chunk = 4096;
  std::string list;
  while (list.size() + 17 < 12 * chunk) list += "opqrstuvopqrstuv\n";
  list.resize(12 * chunk - 1, 'o');
  list += "\nb\n";  // chunk 12: "b" refuses the word
  for (size_t end : {14 * chunk, 15 * chunk}) {
    while (list.size() + slow_pass.size() < end - 1) list += slow_pass;
    list.resize(end - 2, 'o');
    list += "\n\x1A";
  }
  const LineFilter filter(Rule::kFragment, View(word));
  const Screening screening(Rule::kFragment, View(word), &filter, nullptr);
  PositionalMemory file{list, kNever};
  int wrong = 0;
  for (int round = 0; round < 100; ++round) {
    const Verdict chunked =
        ReadInChunks(PositionalSource{PositionalMemory::Read, &file}, screening, ChunkPlan{chunk, 4, nullptr});
    ASSERT_NE(chunked, Verdict::kUndecided);
    if (chunked != Verdict::kRefused) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "runs of 100 in which a later Ctrl-Z won over the refusal";
}

}  // namespace
}  // namespace keblo
