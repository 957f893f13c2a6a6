#include "line_filter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "list_reader.h"
#include "match.h"
#include "memory_source.h"
#include "scan.h"

namespace keblo {
namespace {

using namespace std::string_literals;

std::string Show(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += "[" + Escaped(e) + "]";
  return out;
}

// The entries of `bytes` that `refuses` the word, read plainly or through a
// filter, which may only ever pass over entries that do not.
std::vector<std::string> Refusing(const std::string& bytes, const std::string& word,
                                  Rule test, int filter_kind, size_t piece,
                                  ReadResult* last) {
  const ByteView w{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
  // 1: portable; 2: vector; 3: vector, with the pairs from the first block;
  // 4 and 5: portable and vector, set aside and taken up again every few
  // bytes; 6 and 7: the same, the reader asked only for the entries that
  // refuse (NextWhere), as keblo asks it.
  const bool simd = filter_kind == 2 || filter_kind == 3 || filter_kind == 5 || filter_kind == 7;
  const LineFilter filter(test, w, simd, filter_kind == 3);
  MemorySource source(bytes, piece);
  std::vector<unsigned char> buffer(ListReader::BufferSize(word.size(), piece < 64 ? 7 : 4096));
  ListReader reader(source.AsSource(), buffer.data(), buffer.size(), word.size(),
                    filter_kind == 0 ? nullptr : &filter);
  if (filter_kind >= 4) reader.TryFilterEvery(48, 80);
  auto refuses = [&](ByteView entry) {
    return test == Rule::kFragment ? ContainsIgnoringAsciiCase(w, entry) : EqualsIgnoringAsciiCase(w, entry);
  };
  std::vector<std::string> refusing;
  ByteView entry;
  if (filter_kind >= 6) {
    while ((*last = reader.NextWhere(refuses, &entry)) == ReadResult::kEntry) {
      refusing.emplace_back(reinterpret_cast<const char*>(entry.data), entry.size);
    }
    return refusing;
  }
  while ((*last = reader.Next(&entry)) == ReadResult::kEntry) {
    if (refuses(entry)) refusing.emplace_back(reinterpret_cast<const char*>(entry.data), entry.size);
  }
  return refusing;
}

TEST(LineFilterTest, FilteredScanningAgreesWithPlainReading) {
  // Few distinct bytes, so that lines and words meet often: letters in both
  // cases, the bytes next to them, line ends, NUL, Ctrl-Z, high bytes.
  static const char kBytes[] = "aAaAbB\r\n\n\n\0\x1A @`[{\x90\x82";
  const size_t kinds = sizeof kBytes - 1;
  std::mt19937 random(12345);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  // Both verdicts must come up often, or the comparison shows little.
  int with_matches = 0, without_matches = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const size_t size = pick(4) == 0 ? pick(40) : pick(1200);
    while (bytes.size() < size) {
      if (pick(50) == 0) {
        bytes.append(pick(300), 'a');  // long lines across blocks and reads
      } else {
        char c = kBytes[pick(kinds)];
        if (c == '\x1A' && pick(8) != 0) c = 'a';  // keep most data past the first Ctrl-Z
        bytes += c;
      }
    }
    std::string word;
    for (size_t n = pick(7); word.size() < n;) {
      const char c = kBytes[pick(kinds)];
      if (c != '\0') word += c;
    }
    // A word that holds most bytes, whose pairs rule out more lines.
    if (round % 3 == 0) word.insert(pick(word.size() + 1), "cdefghijklmnopqrstuvwxyz0123456789");
    for (auto test : {Rule::kFragment, Rule::kWholeWord}) {
      for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
        ReadResult plain_last, last;
        const auto plain = Refusing(bytes, word, test, 0, piece, &plain_last);
        for (int filter_kind : {1, 2, 3, 4, 5, 6, 7}) {
          EXPECT_EQ(Show(Refusing(bytes, word, test, filter_kind, piece, &last)), Show(plain))
              << "input [" << Escaped(bytes) << "] word [" << Escaped(word) << "] piece " << piece << " filter "
              << filter_kind;
          EXPECT_EQ(last, plain_last);
        }
        ++(plain.empty() ? without_matches : with_matches);
      }
    }
  }
  EXPECT_GT(with_matches, 3000);
  EXPECT_GT(without_matches, 3000);
}


// Scans `data` as the list reader does: asks the filter for the next line
// that may match, takes that line up to its LF, and asks again after it.
// Returns how many times it asked.
size_t FilterCalls(const LineFilter& filter, const std::string& data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t from = 0, calls = 0;
  while (from < data.size()) {
    const size_t t = filter.Skip(bytes, from, data.size());
    ++calls;
    EXPECT_GE(t, from);
    const size_t lf = data.find('\n', t);
    if (t == data.size() || lf == std::string::npos) break;
    from = lf + 1;
  }
  return calls;
}

TEST(LineFilterTest, PassesOverLinesItRulesOutInOneCall) {
  // A cost guard: the answers are the same however often it is asked.
  // Each list holds no line that the filter may let through, so one call
  // must pass over all of it, however its lines end; asking again for every
  // line it has already ruled out would make reading quadratic.
  std::string long_lines, ends_inside_line = "";
  std::mt19937 random(7);
  while (long_lines.size() < 200000) {
    long_lines += std::string(60 + random() % 60, static_cast<char>('p' + random() % 8)) + "\r\n";
  }
  for (int i = 0; i < 20000; ++i) ends_inside_line += "b\n";
  ends_inside_line += std::string(100, 'b');
  // Lines that pass a look at their first bytes, but not at their last.
  const std::string word = "Xylo-Phon-Quie-Tude-Vexi";
  std::string all_but_last, cr_nul, cr_cr, doubled, cr_inside;
  for (int i = 0; i < 20000; ++i) {
    all_but_last += word.substr(0, 23) + "q\r\n";
    cr_nul += "\r\0\n"s;
    cr_cr += "\r\r\n";
    doubled += "qq\n";
    cr_inside += "q\rq\r\n";
  }
  struct Case {
    const char* name;
    Rule test;
    std::string word;
    std::string data;
  };
  const Case cases[] = {
      {"short lines, the last unfinished", Rule::kFragment, "a", ends_inside_line},
      {"long lines", Rule::kFragment, "Xylo-Phon-Quie-Tude-Vexi", long_lines},
      {"long lines, unfinished", Rule::kFragment, "abc", long_lines + std::string(5000, 'p')},
      {"long lines, whole word", Rule::kWholeWord, "Xylo-Phon-Quie-Tude-Vexi", long_lines},
      {"short lines, whole word", Rule::kWholeWord, "ab", ends_inside_line},
      {"no line can be the word", Rule::kWholeWord, "a\nb", ends_inside_line},
      {"no word, no fragment", Rule::kFragment, "", long_lines},
      {"the word's first bytes and one other", Rule::kFragment, word, all_but_last},
      {"longer than the word", Rule::kFragment, word.substr(0, 20), all_but_last},
      {"CR NUL LF", Rule::kFragment, word, cr_nul},
      {"CR CR LF", Rule::kFragment, word, cr_cr},
      {"lines that begin with the word", Rule::kWholeWord, "q", doubled},
      {"lines that begin with the word and a CR", Rule::kWholeWord, "q", cr_inside},
  };
  for (const Case& c : cases) {
    for (bool simd : {false, true}) {
      const LineFilter filter(c.test, ByteView{reinterpret_cast<const unsigned char*>(c.word.data()), c.word.size()},
                              simd);
      // The whole-word search may hand back the unfinished last line.
      EXPECT_LE(FilterCalls(filter, c.data), 2u) << c.name << (simd ? ", vector" : ", portable");
    }
  }
}

TEST(LineFilterTest, ClassifiesEachByteOfAListAboutOnce) {
  // A cost guard, pinning how far the filter's work may exceed the list.
  // Lists of lines that the filter must let through, none of them refusing
  // the word: after each, the filter goes on from what it learned of the
  // block, not from a fresh look at the next line. Over a whole list the
  // bytes read are the list, once, and the bytes classified exceed it only
  // by about a block for each refill of the reader's buffer.
  const std::string word = "Xylo-Phon-Quie-Tude-Vexi";
  const std::string long_word = [] {
    std::mt19937 random(3);
    std::string w;
    while (w.size() < 10000) w += static_cast<char>('a' + random() % 26);
    return w;
  }();
  // Where the filter lets every line through, the reader sets it aside
  // after its first look: it then classifies a trial's worth of the list.
  struct Shape {
    const char* name;
    Rule test;
    std::string word, line;
    bool all_through = false;
  } shapes[] = {
      {"the word's first 23 bytes and one other", Rule::kFragment, word, word.substr(0, 23) + "q\r\n"},
      {"two triples of the word, not side by side in it", Rule::kFragment, word, "ie-v\n"},
      {"the same, longer, CR LF", Rule::kFragment, word, "de-tIE-v\r\n"},
      {"CR NUL LF", Rule::kFragment, word, "\r\0\n"s},
      {"CR CR LF", Rule::kFragment, word, "\r\r\n"},
      {"every byte the word's", Rule::kFragment, std::string(127, 'a') + "b" + std::string(127, 'a'),
       std::string(128, 'a') + "\n", true},
      {"a piece of a long word and one wrong byte", Rule::kFragment, long_word,
       long_word.substr(5000, 20) + "\xE9\n"},
      {"whole word, lines that begin with it", Rule::kWholeWord, "q", "qq\n"},
  };
  for (const Shape& shape : shapes) {
    std::string list;
    while (list.size() < (1u << 20)) list += shape.line;
    const ByteView w{reinterpret_cast<const unsigned char*>(shape.word.data()), shape.word.size()};
    for (bool simd : {false, true}) {
      for (size_t read_size : {size_t{4096}, size_t{1} << 16}) {
        for (bool where : {false, true}) {
          const LineFilter filter(shape.test, w, simd);
          MemorySource source(list, read_size);
          std::vector<unsigned char> buffer(ListReader::BufferSize(w.size, read_size));
          ListReader reader(source.AsSource(), buffer.data(), buffer.size(), w.size, &filter);
          ByteView entry;
          size_t entries = 0;
          auto refuses = [&](ByteView e) {
            ++entries;
            return shape.test == Rule::kFragment ? ContainsIgnoringAsciiCase(w, e) : EqualsIgnoringAsciiCase(w, e);
          };
          if (where) {
            ASSERT_EQ(reader.NextWhere(refuses, &entry), ReadResult::kEnd) << shape.name;
          } else {
            while (reader.Next(&entry) == ReadResult::kEntry) ASSERT_FALSE(refuses(entry)) << shape.name;
          }
          const std::string what = std::string(shape.name) + (simd ? ", vector" : ", portable") + ", reads of " +
                                   std::to_string(read_size) + (where ? ", the refusing entries asked for" : "") +
                                   ", " + std::to_string(entries) + " entries";
          EXPECT_EQ(source.consumed(), list.size()) << what;
          const double per_byte = static_cast<double>(reader.BytesClassified()) / static_cast<double>(list.size());
          EXPECT_LE(per_byte, 1.1) << what;
          // And the reader's own look at the lines the filter is not asked about.
          EXPECT_LE(reader.BytesClassifiedForLineEnds(), list.size()) << what;
          // The portable code looks at the lines it lets through only to judge
          // them; the vector code classifies every block.
          if (shape.all_through) {
            EXPECT_LE(reader.BytesClassified(), ListReader::kTrialBytes + 4096) << what;
          } else if (simd && HasAvx2()) {
            EXPECT_GE(per_byte, 0.9) << what;
          }
        }
      }
    }
  }
}

TEST(LineFilterTest, StopsAtTheLineOfTheFirstCtrlZ) {
  const std::string before(300, 'z');
  for (auto test : {Rule::kFragment, Rule::kWholeWord}) {
    for (const std::string word : {"", "q", "Xylo", "a\nb"}) {
      for (bool simd : {false, true}) {
        const LineFilter filter(test, ByteView{reinterpret_cast<const unsigned char*>(word.data()), word.size()}, simd);
        for (size_t at : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{200}}) {
          // Lines of 'z', then one that holds a Ctrl-Z at `at`.
          std::string data;
          while (data.size() + 5 < at) data += "zzz\r\n";
          const size_t line = data.size();
          data += std::string(at - line, 'z') + "\x1A" + before;
          const size_t t = filter.Skip(reinterpret_cast<const unsigned char*>(data.data()), 0, data.size());
          EXPECT_LE(t, line) << "Ctrl-Z at " << at << " word [" << Escaped(word) << "]" << (simd ? " vector" : "");
          EXPECT_EQ(t == 0 || data[t - 1] == '\n', true);
        }
      }
    }
  }
}

// The plain reading's refusing entries and end, and each filter's: they
// must be the same.
void ExpectSameAsPlain(const std::string& bytes, const std::string& word, Rule test, size_t piece,
                       const std::string& what) {
  ReadResult plain_last, last;
  const auto plain = Refusing(bytes, word, test, 0, piece, &plain_last);
  for (int filter_kind : {1, 2, 3, 4, 5}) {
    EXPECT_EQ(Show(Refusing(bytes, word, test, filter_kind, piece, &last)), Show(plain))
        << what << ": word [" << Escaped(word) << "] filter " << filter_kind
        << (test == Rule::kFragment ? " fragment" : " whole-word") << " pass, piece " << piece;
    EXPECT_EQ(last, plain_last) << what;
  }
}

TEST(LineFilterTest, LetsThroughEveryPieceOfTheWordInEitherCase) {
  // Each piece of the word as it is and with its letters' case turned, on
  // lines of its own, each line ending another way: the filter's look at a
  // line's first and last bytes, and at the pairs in it, must fold case as
  // the match tests do. The second word holds most printable bytes.
  for (const std::string word : {"Xylo-Phon-Quie-Tude-Vexi", "Qwertyuiop-ASDFGHJKL-zxcvbnm-1234567890-!#$%&*+"}) {
    const char* const ends[] = {"\n", "\r\n", "\0tail\n"};
    std::string bytes;
    size_t n = 0;
    for (size_t from = 0; from < word.size(); ++from) {
      for (size_t length = 1; from + length <= word.size(); ++length) {
        std::string piece = word.substr(from, length);
        if (n % 2 == 1) {
          for (char& c : piece) c = static_cast<char>(std::isalpha(static_cast<unsigned char>(c)) ? c ^ 0x20 : c);
        }
        bytes += "zz\n" + piece + ends[n++ % 3];
      }
    }
    for (size_t piece : {size_t{1}, size_t{1} << 16}) {
      ExpectSameAsPlain(bytes, word, Rule::kFragment, piece, "the word's pieces");
    }
    // And each piece as the first line of the data, for the filter's first
    // block: nothing stands before it.
    const ByteView w{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
    for (bool pairs_at_once : {false, true}) {
      const LineFilter filter(Rule::kFragment, w, true, pairs_at_once);
      for (size_t from = 0; from < word.size(); ++from) {
        std::string data = word.substr(from, 32) + "\n";
        while (data.size() < 128) data += "zz\n";
        EXPECT_EQ(filter.Skip(reinterpret_cast<const unsigned char*>(data.data()), 0, data.size()), 0u)
            << Escaped(data) << (pairs_at_once ? ", pairs at once" : "");
      }
    }
  }
}

TEST(LineFilterTest, LetsThroughThePairsAndTriplesThatOnlyTheEndOfALongWordHolds) {
  // Some 20,000 random a-d, never two d side by side, hold every pair of
  // those bytes but dd and every triple without it; only the end holds
  // them. A long word's tables stop once they hold all there can be: they
  // must not stop one short.
  std::mt19937 random(7);
  std::string word;
  while (word.size() < 20000) {
    const char c = "abcd"[random() % 4];
    if (!(c == 'd' && !word.empty() && word.back() == 'd')) word += c;
  }
  word += "addab";
  std::string bytes;
  for (size_t from = word.size() - 8; from < word.size(); ++from) {
    for (size_t length = 2; length <= 4 && from + length <= word.size(); ++length) {
      bytes += "zz\n" + word.substr(from, length) + "\n";
    }
  }
  bytes += "dda\nadd\nDD\n";
  ExpectSameAsPlain(bytes, word, Rule::kFragment, 1 << 16, "the end of a long word");
}

TEST(LineFilterTest, ThreadsShareAFilterWhoseTablesOneOfThemMakes) {
  // A fresh filter of a long word, its tables made by the first thread to
  // need them while the others wait: every thread reads the same entries
  // as a plain reading. The lines that refuse are pieces
  // of the word's end, which the tables take in last.
  std::mt19937 random(11);
  std::string word(131071, 'a');
  for (char& c : word) c = static_cast<char>('a' + random() % 26);
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += (i % 50 == 0 ? word.substr(word.size() - 9 - i, 9) : "0123-" + std::to_string(i)) + "\n";
  const ByteView w{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
  ReadResult last;
  const std::string plain = Show(Refusing(bytes, word, Rule::kFragment, 0, 1 << 16, &last));
  for (int round = 0; round < 4; ++round) {
    const LineFilter filter(Rule::kFragment, w);
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&, t] {
        MemorySource source(bytes, 1 << 16);
        std::vector<unsigned char> buffer(ListReader::BufferSize(word.size(), 4096));
        ListReader reader(source.AsSource(), buffer.data(), buffer.size(), word.size(), &filter);
        std::vector<std::string> refusing;
        ByteView entry;
        while (reader.NextWhere([&](ByteView e) { return ContainsIgnoringAsciiCase(w, e); }, &entry) ==
               ReadResult::kEntry) {
          refusing.emplace_back(reinterpret_cast<const char*>(entry.data), entry.size);
        }
        got[t] = Show(refusing);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], plain) << "thread " << t << ", round " << round;
  }
}

TEST(LineFilterTest, IsSetAsideWhileItPassesOverLittleAndTakenUpAgain) {
  // A cost guard, pinning the trial's tuning (FilterTrial's constants).
  // 2 MiB of lines the filter must all let through, then 2 MiB of lines it
  // rules out at a glance, with a line that refuses the word near the end
  // of each half. The reader sets the filter aside for most of the first
  // half, takes it up again for the second, and misses no refusing line.
  const std::string word = std::string(127, 'a') + "b" + std::string(127, 'a');
  std::string list;
  while (list.size() < (2u << 20)) list += std::string(128, 'a') + "\r\n";
  list += "aaab\r\n";
  while (list.size() < (4u << 20)) list += "zz\r\n";
  list += "Ba\r\nzz\r\n";
  const ByteView w{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
  // Reads of 64 KiB, and the whole list in one: the filter is taken up
  // again where it is due, not only at the next read.
  for (bool simd : {false, true}) {
    for (size_t read_size : {size_t{1} << 16, size_t{8} << 20}) {
      const LineFilter filter(Rule::kFragment, w, simd);
      MemorySource source(list, read_size);
      std::vector<unsigned char> buffer(ListReader::BufferSize(w.size, read_size));
      ListReader reader(source.AsSource(), buffer.data(), buffer.size(), w.size, &filter);
      std::vector<std::string> refusing;
      ByteView entry;
      // As keblo reads: only the refusing entries asked for.
      while (reader.NextWhere([&](ByteView e) { return ContainsIgnoringAsciiCase(w, e); }, &entry) ==
             ReadResult::kEntry) {
        refusing.emplace_back(reinterpret_cast<const char*>(entry.data), entry.size);
      }
      EXPECT_EQ(Show(refusing), "[aaab][Ba]");
      const std::string what = std::string(simd ? "vector" : "portable") + ", reads of " + std::to_string(read_size);
      // The first half: a trial, a MiB without, a trial, a MiB without.
      EXPECT_LE(reader.BytesClassified(), (2u << 20) + 3 * ListReader::kTrialBytes) << what;
      if (simd && HasAvx2()) {
        EXPECT_GE(reader.BytesClassified(), (2u << 20) - ListReader::kTrialBytes) << what;
      }
    }
  }
  ExpectSameAsPlain(list, word, Rule::kFragment, size_t{1} << 16, "lines let through, then lines ruled out");
}

TEST(LineFilterTest, RulesOutLinesOfTheWordsBytesByTheirPairs) {
  // Lists whose lines' bytes are nearly all the word's, so that nearly
  // every line gets past the first look at a block, with a piece of the
  // word (either case) now and then. Once the lines prove to be like that,
  // the pairs side by side in the word must rule nearly all the others out
  // in the same pass over the block, not one line at a time.
  if (!HasAvx2()) GTEST_SKIP() << "the portable code judges each line";
  struct Case {
    const char* name;
    std::string word;
    std::function<std::string(std::mt19937&)> line;
  };
  const std::string most = "qwertyuiopASDFGHJKLzxcvb", few = "Xylo-Phon-Quie-Tude-Vexi";
  const Case cases[] = {
      {"random letters of a word that holds most", most,
       [&](std::mt19937& random) {
         std::string line;
         for (int i = 0; i < 9; ++i) line += static_cast<char>(most[random() % most.size()] ^ (random() % 2 ? 0x20 : 0));
         return line;
       }},
      {"the word's first 23 bytes and one other", few, [&](std::mt19937&) { return few.substr(0, 23) + "q"; }},
      {"two triples of the word, not side by side in it", few, [&](std::mt19937&) { return std::string("ie-v"); }},
  };
  for (const Case& c : cases) {
    std::mt19937 random(11);
    std::string list;
    size_t lines = 0;
    while (list.size() < (1u << 20)) {
      std::string line = c.line(random);
      if (++lines % 500 == 0) {
        const size_t from = random() % c.word.size();
        line = c.word.substr(from, 1 + random() % (c.word.size() - from));
        for (char& ch : line) ch = static_cast<char>(std::isalpha(static_cast<unsigned char>(ch)) ? ch ^ 0x20 : ch);
      }
      list += line + (lines % 3 ? "\r\n" : "\n");
    }
    const ByteView w{reinterpret_cast<const unsigned char*>(c.word.data()), c.word.size()};
    const LineFilter filter(Rule::kFragment, w);
    MemorySource source(list, size_t{1} << 16);
    std::vector<unsigned char> buffer(ListReader::BufferSize(w.size, size_t{1} << 16));
    ListReader reader(source.AsSource(), buffer.data(), buffer.size(), w.size, &filter);
    ByteView entry;
    size_t refusing = 0;
    while (reader.Next(&entry) == ReadResult::kEntry) refusing += ContainsIgnoringAsciiCase(w, entry) ? 1 : 0;
    EXPECT_GE(refusing, lines / 500) << c.name;
    // (Those of the first 64 KiB are judged alone, until the list shows its kind.)
    EXPECT_LE(reader.LinesJudged(), lines / 10) << c.name << ": " << lines << " lines";
    ExpectSameAsPlain(list, c.word, Rule::kFragment, size_t{1} << 16, c.name);
  }
}

TEST(LineFilterTest, EveryByteStartsALine) {
  // Each byte value first on a line, at each place in a 64-byte block, with
  // a word that holds it and one that does not: the first-bytes tables must
  // let through every line that may match, whatever its first byte.
  for (unsigned b = 0; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    std::string bytes;
    for (size_t k = 0; k < 64; ++k) bytes += std::string(k, 'q') + "\n" + c + "yz\n" + c + "\r\n";
    for (const std::string& word : {"w" + c + "yz", c + "yz", c, std::string("wyz")}) {
      if (word.find('\0') != std::string::npos) continue;  // no argument holds a NUL
      for (auto test : {Rule::kFragment, Rule::kWholeWord}) {
        ExpectSameAsPlain(bytes, word, test, size_t{1} << 20, "line start " + std::to_string(b));
      }
    }
  }
}

TEST(LineFilterTest, CtrlZAtEachPlaceOfTheLastBlockOfARead) {
  // Reads of 128 bytes; a Ctrl-Z at each place of a read's second block,
  // and after it lines that would refuse the word: none may be seen.
  for (size_t at = 64; at < 128; ++at) {
    for (size_t reads = 1; reads <= 2; ++reads) {
      std::string bytes;
      while (bytes.size() + 6 < (reads - 1) * 128 + at) bytes += "qqqqq\n";
      bytes += std::string((reads - 1) * 128 + at - bytes.size(), 'q') + "\x1A";
      bytes += "\nsecret\nSECRET\ns\n\n";
      for (auto test : {Rule::kFragment, Rule::kWholeWord}) {
        ExpectSameAsPlain(bytes, "secret", test, 128, "Ctrl-Z at " + std::to_string(bytes.find('\x1A')));
      }
    }
  }
}

TEST(LineFilterTest, CrAtTheEndOfARead) {
  // A CR ends an entry only before an LF: a CR that is the last byte the
  // filter has, at the end of a block, may be one whose LF comes with the
  // next read.
  for (size_t read : {size_t{64}, size_t{128}}) {
    for (size_t entry = 0; entry <= 2; ++entry) {
      const std::string bytes = std::string(read - 2 - entry, 'z') + "\n" + std::string("ab").substr(0, entry) +
                                "\r\nzz\n";
      for (auto test : {Rule::kFragment, Rule::kWholeWord}) {
        ExpectSameAsPlain(bytes, test == Rule::kFragment ? "xaby" : std::string("ab").substr(0, entry),
                          test, read, "CR at the end of a read of " + std::to_string(read));
      }
    }
  }
}

}  // namespace
}  // namespace keblo
