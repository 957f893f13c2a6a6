#include "match.h"

#include <gtest/gtest.h>

#include <string>

#include "memory_source.h"

namespace keblo {
namespace {

ByteView View(const std::string& s) {
  return ByteView{reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(MatchTest, FoldsOnlyAsciiLetters) {
  for (int c = 0; c < 256; ++c) {
    const bool capital = c >= 'A' && c <= 'Z';
    EXPECT_EQ(FoldAsciiCase(static_cast<unsigned char>(c)), capital ? c + 32 : c) << c;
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
    EXPECT_EQ(ContainsIgnoringAsciiCase(View(c.word), View(c.fragment)),
              c.holds_at.find('y') != std::string::npos);
  }
  EXPECT_FALSE(ContainsIgnoringAsciiCase(View(""), View("")));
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
