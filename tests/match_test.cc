#include "match.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memory_source.h"

namespace keblo {
namespace {

ByteView View(const std::string& s) {
  return ByteView{reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The index for `word` in both layouts, with the memory each needs; they
// must always agree.
class Index {
 public:
  explicit Index(const std::string& word)
      : dense_memory_(FragmentIndex::MemorySize(word.size())),
        compact_memory_(FragmentIndex::MemorySize(word.size())),
        dense_(View(word), dense_memory_.data(), true),
        compact_(View(word), compact_memory_.data(), false) {}
  bool Contains(const std::string& entry) const {
    const bool dense = dense_.Contains(View(entry));
    EXPECT_EQ(dense, compact_.Contains(View(entry))) << "the two layouts differ on [" << Escaped(entry) << "]";
    return dense;
  }

 private:
  std::vector<unsigned char> dense_memory_, compact_memory_;
  FragmentIndex dense_, compact_;
};

TEST(MatchTest, FoldsOnlyAsciiLetters) {
  // Two bytes match when they are the same byte or the same letter A-Z in
  // its two cases; nothing else, whichever test asks.
  const std::string letters = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz";
  for (int a = 0; a < 256; ++a) {
    const std::string word(1, static_cast<char>(a));
    const Index index(word + "!");
    // And inside the eight-byte pieces a long word's index looks up first.
    const Index long_index("0123456" + word + "789");
    const size_t at = letters.find(static_cast<char>(a));
    for (int b = 0; b < 256; ++b) {
      const std::string entry(1, static_cast<char>(b));
      const bool same = a == b || (at != std::string::npos && letters[at ^ 1] == static_cast<char>(b));
      ASSERT_EQ(EqualsIgnoringAsciiCase(View(word), View(entry)), same) << a << " " << b;
      ASSERT_EQ(ContainsIgnoringAsciiCase(View(word), View(entry)), same) << a << " " << b;
      ASSERT_EQ(index.Contains(entry), same || b == '!') << a << " " << b;
      ASSERT_EQ(long_index.Contains("0123456" + entry), same) << a << " " << b;
      ASSERT_EQ(long_index.Contains("3456" + entry + "789"), same) << a << " " << b;
    }
  }
}

TEST(MatchTest, FragmentTestAtEachPosition) {
  struct Case {
    std::string word;
    std::string fragment;
    std::string holds_at;  // one character per position: 'y' where it holds
  };
  const Case cases[] = {
      {"xAbCx", "abc", "-y---"},
      {"ab", "abc", "--"},
      {"abc", "abc", "y--"},
      {"abab", "AB", "y-y-"},
      {"abc", "", "yyy"},       // an empty fragment is everywhere
      {"a b", "a ", "y--"},     // a blank matches only a blank
      {"ab", "b ", "--"},
      {"\x90x", "\x82", "--"},  // code page letters are not folded
      {"@[", "`{", "--"},       // nor the bytes next to A-Z and a-z
      {"`{", "@[", "--"},
      {"\xC1\xE1", "\xE1", "-y"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (size_t position = 0; position < c.word.size(); ++position) {
      got += OccursAtIgnoringAsciiCase(View(c.word), position, View(c.fragment)) ? 'y' : '-';
    }
    EXPECT_EQ(got, c.holds_at) << "word [" << Escaped(c.word) << "] fragment [" << Escaped(c.fragment) << "]";
    const bool anywhere = c.holds_at.find('y') != std::string::npos;
    EXPECT_EQ(ContainsIgnoringAsciiCase(View(c.word), View(c.fragment)), anywhere);
    EXPECT_EQ(Index(c.word).Contains(c.fragment), anywhere) << "word [" << Escaped(c.word) << "]";
  }
  EXPECT_FALSE(ContainsIgnoringAsciiCase(View(""), View("")));
  EXPECT_FALSE(Index("").Contains(""));
  EXPECT_FALSE(Index("").Contains("a"));
}

TEST(MatchTest, IndexFindsWhatThePlainTestFinds) {
  struct Case {
    std::string word;
    std::vector<std::string> in, out;
  };
  const std::string a127(127, 'a');
  const Case cases[] = {
      {a127 + "b" + a127, {a127, "ab", "ba", a127 + "B" + a127, "aAbAa"}, {a127 + "a", "bb", a127 + "ba" + a127}},
      {"abcabcabd", {"cabd", "abcabd", "ABD"}, {"cabcb", "abdd", "dab"}},
      {"\x82\x90\xE9t\xE9", {"\x90\xE9T", "\xE9"}, {"\xC9", "\x82\x82"}},
      {"x\r\n\x1A y", {"\r\n", "\x1A y"}, {"\n\r"}},
      {"mississippi", {"ssiss", "issipp", "MISSISSIPPI", "i"}, {"ssissi ", "sss", "mississippii"}},
  };
  for (const Case& c : cases) {
    const Index index(c.word);
    for (const auto& entry : c.in) EXPECT_TRUE(index.Contains(entry)) << Escaped(c.word) << " / " << Escaped(entry);
    for (const auto& entry : c.out) EXPECT_FALSE(index.Contains(entry)) << Escaped(c.word) << " / " << Escaped(entry);
  }
  // Random words over few bytes, so that states are shared and cloned often:
  // every substring is in, and random entries agree with the plain test.
  std::mt19937 random(4321);
  static const char kBytes[] = "aAbBc\xE1\xC1";
  auto pick = [&] { return kBytes[random() % (sizeof kBytes - 1)]; };
  for (int round = 0; round < 300; ++round) {
    std::string word;
    for (size_t n = random() % 60; word.size() < n;) word += pick();
    const Index index(word);
    for (size_t from = 0; from < word.size(); ++from) {
      for (size_t length = 1; from + length <= word.size(); ++length) {
        ASSERT_TRUE(index.Contains(word.substr(from, length))) << Escaped(word) << " " << from << " " << length;
      }
    }
    for (int probe = 0; probe < 200; ++probe) {
      std::string entry;
      for (size_t n = random() % 8; entry.size() < n;) entry += pick();
      ASSERT_EQ(index.Contains(entry), ContainsIgnoringAsciiCase(View(word), View(entry)))
          << "word [" << Escaped(word) << "] entry [" << Escaped(entry) << "]";
    }
  }
  // Words of two letters, and entries of a piece or more, most of them the
  // word's with a byte changed: most of their pieces are the word's too,
  // and in a short word's few places for pieces many pieces share one, so
  // that an entry must be compared with the word in full there.
  for (int round = 0; round < 300; ++round) {
    std::string word;
    for (size_t n = 9 + random() % 50; word.size() < n;) word += "abB"[random() % 3];
    const Index index(word);
    for (int probe = 0; probe < 200; ++probe) {
      const size_t length = 8 + random() % (word.size() - 7);
      std::string entry = word.substr(random() % (word.size() - length + 1), length);
      entry[probe % 2 == 0 ? length - 1 - random() % 8 : random() % length] = "abA"[random() % 3];
      ASSERT_EQ(index.Contains(entry), ContainsIgnoringAsciiCase(View(word), View(entry)))
          << "word [" << Escaped(word) << "] entry [" << Escaped(entry) << "]";
    }
  }
  // Words on both sides of the longest one that gets a dense table, and one
  // that holds every byte value, so a column for each.
  for (int round = 0; round < 40; ++round) {
    std::string word;
    if (round == 0) {
      for (int c = 0; c < 256; ++c) word += static_cast<char>(c);
    } else {
      for (size_t n = FragmentIndex::kDenseLongest - 40 + random() % 80; word.size() < n;) word += pick();
    }
    const Index index(word);
    for (int probe = 0; probe < 2000; ++probe) {
      const size_t from = random() % word.size();
      std::string entry = word.substr(from, 1 + random() % (word.size() - from));
      if (probe % 2 == 1) entry[random() % entry.size()] = pick();
      ASSERT_EQ(index.Contains(entry), ContainsIgnoringAsciiCase(View(word), View(entry)))
          << "word of " << word.size() << " [" << Escaped(word) << "] entry [" << Escaped(entry) << "]";
    }
  }
  // Every byte after many others, so that states have up to 256 transitions
  // to search.
  std::string all;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; second += 37) {
      all += static_cast<char>(first);
      all += static_cast<char>(second);
    }
  }
  const Index index(all);
  for (int probe = 0; probe < 20000; ++probe) {
    std::string entry(3, ' ');
    for (char& c : entry) c = static_cast<char>(random());
    if (probe % 2 == 0) entry = all.substr(random() % (all.size() - 3), 3);
    ASSERT_EQ(index.Contains(entry), ContainsIgnoringAsciiCase(View(all), View(entry))) << Escaped(entry);
  }
}

TEST(MatchTest, IndexFindsEveryLongPieceOfAShortWord) {
  // A dense word's long entries are first looked up by their hash among the
  // hashes of the word's substrings of each length: each substring of each
  // length must be found, in either case, and one byte off it must answer
  // as the plain test does. Words around the lengths where a substring ends
  // a hash step, with high bytes, and with long runs.
  std::mt19937 random(77);
  std::vector<std::string> words = {std::string(127, 'a') + "b" + std::string(127, 'a'), std::string(16, 'Q'),
                                    "0123456789abcdefg", std::string(200, 'x') + "\xE9\xC9yY"};
  for (size_t n : {size_t{23}, size_t{24}, size_t{25}, size_t{100}, FragmentIndex::kDenseLongest - 1}) {
    std::string word;
    while (word.size() < n) word += "aBc\x82\xE1-"[random() % 6];
    words.push_back(word);
  }
  // The letters at each end of A-Z and a-z, and the bytes just past them,
  // which stay as they are.
  std::string edges;
  while (edges.size() < 100) edges += "@AaZz[`{"[random() % 8];
  words.push_back(edges);
  for (const std::string& word : words) {
    const Index index(word);
    for (size_t from = 0; from < word.size(); ++from) {
      for (size_t length = 12; from + length <= word.size(); ++length) {
        std::string entry = word.substr(from, length);
        if ((from + length) % 2 == 1) {
          for (char& c : entry) c = static_cast<char>(std::isalpha(static_cast<unsigned char>(c)) ? c ^ 0x20 : c);
        }
        ASSERT_TRUE(index.Contains(entry)) << Escaped(word) << " " << from << " " << length;
        if ((from * 7 + length) % 5 != 0) continue;
        entry[random() % length] = "aAbBcQx\xE9y"[random() % 9];
        ASSERT_EQ(index.Contains(entry), ContainsIgnoringAsciiCase(View(word), View(entry)))
            << "word [" << Escaped(word) << "] entry [" << Escaped(entry) << "]";
        ASSERT_FALSE(index.Contains(entry + std::string(word.size(), 'a')));
      }
    }
  }
}

TEST(MatchTest, IndexTellsEntriesOverAWordOfFewBytesByItsLongPieces) {
  // Over a long word of few different bytes nearly every eight-byte piece
  // is the word's, and its long pieces (16, 24 or 32 bytes, the fewer the
  // bytes the longer) tell most entries instead: each of the word's must
  // still be found, in either case, and every other answer must be the
  // plain test's. Words of bytes that differ only in their 0x20 bit (@ and
  // `), whose pieces are folded, and of others, whose are not.
  std::mt19937 random(2024);
  struct Case {
    std::string bytes;
    size_t size;
  };
  const Case cases[] = {{"ab", 3000}, {"aB", 20000}, {"abc", 3000}, {"acgt", 5000}, {"@`[{", 5000}, {"\x80\xA0", 3000}};
  for (const Case& c : cases) {
    std::string word;
    while (word.size() < c.size) word += c.bytes[random() % c.bytes.size()];
    const Index index(word);
    for (int probe = 0; probe < 3000; ++probe) {
      const size_t length = 8 + random() % 56;
      std::string entry = word.substr(random() % (word.size() - length + 1), length);
      if (probe % 3 == 0) {
        for (char& ch : entry) ch = static_cast<char>(std::isalpha(static_cast<unsigned char>(ch)) ? ch ^ 0x20 : ch);
        ASSERT_TRUE(index.Contains(entry)) << Escaped(c.bytes) << " " << Escaped(entry);
        continue;
      }
      if (probe % 3 == 1) {
        entry[random() % length] = c.bytes[random() % c.bytes.size()];
      } else {
        for (char& ch : entry) ch = c.bytes[random() % c.bytes.size()];
      }
      ASSERT_EQ(index.Contains(entry), ContainsIgnoringAsciiCase(View(word), View(entry)))
          << Escaped(c.bytes) << " " << Escaped(entry);
    }
  }
}

TEST(MatchTest, IndexOfTheLongestWordFindsItsPieces) {
  // The longest word the index takes, of a shape whose automaton has about
  // as many states and transitions as any (a, a run of b, c): each step of
  // a walk must still find its state's record.
  const size_t n = FragmentIndex::kLongestWord;
  const std::string word = "a" + std::string(n - 2, 'b') + "c";
  std::unique_ptr<unsigned char[]> memory(new unsigned char[FragmentIndex::MemorySize(n)]);
  const FragmentIndex index(View(word), memory.get(), false);
  for (size_t from : {size_t{0}, size_t{1}, n / 2, n - 40}) {
    for (size_t length : {size_t{1}, size_t{5}, size_t{33}, size_t{39}}) {
      EXPECT_TRUE(index.Contains(View(word.substr(from, length)))) << from << " " << length;
    }
  }
  EXPECT_FALSE(index.Contains(View("ba")));
  EXPECT_FALSE(index.Contains(View("bcb")));
  EXPECT_FALSE(index.Contains(View(std::string(n - 1, 'b'))));
}

TEST(MatchTest, IndexWalksFarThroughRunsAndRepeatsAsThePlainTest) {
  // A long walk goes on by comparing the entry with the word where its
  // bytes so far first end, and jumps to the state of all the bytes that
  // agree: words with long runs and repeats, whose states have many ends,
  // and entries that agree with the word for long and then do not, or do
  // only elsewhere in it.
  std::mt19937 random(99);
  auto letters = [&](size_t n, const char* of) {
    std::string w;
    while (w.size() < n) w += of[random() % std::char_traits<char>::length(of)];
    return w;
  };
  auto repeat = [](const std::string& part, size_t times) {
    std::string w;
    for (size_t i = 0; i < times; ++i) w += part;
    return w;
  };
  const std::string runs = std::string(300, 'a') + "b" + std::string(300, 'a');
  const std::vector<std::string> words = {
      runs,
      // Runs that first occur late, and go on otherwise later on: the
      // state of a run lies up the suffix links of the word's prefix.
      std::string(40, 'b') + std::string(300, 'a'),
      std::string(40, 'b') + std::string(150, 'a') + "c" + std::string(150, 'a'),
      repeat("xyz", 15) + repeat("ab", 200),
      repeat("abc", 200),
      repeat("xy", 150) + "z" + repeat("xy", 150),
      repeat(std::string(7, 'a') + "b", 60),
      letters(700, "ab"),
      letters(700, "aAb"),
      letters(300, "qwertyuiop") + repeat("abcab", 100) + letters(300, "qwertyuiop"),
      [&] {
        std::string w;
        for (int run = 1; w.size() < 900; ++run) w += std::string(static_cast<size_t>(run), 'a') + "b";
        return w;
      }(),
  };
  for (const std::string& word : words) {
    const Index index(word);
    auto expect = [&](const std::string& entry, const char* what) {
      ASSERT_EQ(index.Contains(entry), ContainsIgnoringAsciiCase(View(word), View(entry)))
          << what << ": word of " << word.size() << " [" << Escaped(word.substr(0, 40)) << "...] entry of "
          << entry.size() << " [" << Escaped(entry.substr(0, 80)) << "]";
    };
    for (int probe = 0; probe < 400; ++probe) {
      const size_t from = random() % word.size();
      const size_t length = 1 + random() % (word.size() - from);
      std::string piece = word.substr(from, length);
      if (probe % 3 == 0) {
        for (char& c : piece) c = static_cast<char>(std::isalpha(static_cast<unsigned char>(c)) ? c ^ 0x20 : c);
      }
      expect(piece, "a piece");
      std::string changed = piece;
      changed[random() % changed.size()] = "abcxyzAB"[random() % 8];
      expect(changed, "a piece with a byte changed");
      expect(piece + "abcxyzqAB"[random() % 9], "a piece and a byte");
      expect(piece + word.substr(random() % word.size(), 1 + random() % 100), "two pieces");
    }
    for (size_t run = 1; run < 320; run += 1 + run / 8) {
      expect(std::string(run, 'a'), "a run");
      expect(std::string(run, 'a') + "b" + std::string(run, 'A'), "runs around a b");
      expect(std::string(run, 'a') + "c", "a run and a c");
    }
    expect(word + "a", "the word and a byte");
    expect(word.substr(1) + word.substr(0, 1), "the word turned");
  }
}

TEST(MatchTest, WholeWordTest) {
  struct Case {
    std::string word;
    std::string entry;
    bool holds;
  };
  const Case cases[] = {
      {"ABC", "abc", true},
      {"aBc", "AbC", true},
      {"ABC", "abcd", false},
      {"ABCD", "abc", false},
      {"", "", true},
      {"a", "", false},
      {"", "a", false},
      {"abc ", "abc", false},
      {"@", "`", false},
      {"[", "{", false},
      {"Z", "z", true},
      {"\x90", "\x82", false},
      {"\xFF", "\xFF", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(View(c.word), View(c.entry)), c.holds)
        << "word [" << Escaped(c.word) << "] entry [" << Escaped(c.entry) << "]";
  }
}

}  // namespace
}  // namespace keblo
