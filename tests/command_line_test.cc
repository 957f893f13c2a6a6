#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::string> Split(const std::string& tail) {
  std::vector<char> storage(2 * tail.size() + 1);
  std::vector<char*> argv(8 + 1);
  const int argc = SplitArguments(tail.data(), tail.size(), storage.data(), argv.data(), 8);
  EXPECT_EQ(argv[argc], nullptr);
  return std::vector<std::string>(argv.begin(), argv.begin() + argc);
}

TEST(CommandLineTest, SplitsLikeBatchFilesExpect) {
  struct Case {
    std::string tail;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},             // quotes anywhere in an argument
      {"\"\"", {""}},                       // an empty quoted word is an argument
      {"a \"\" b", {"a", "", "b"}},
      {"\"a\"\"b\"", {"ab"}},               // a doubled quote only closes and opens
      {"\"open to the end", {"open to the end"}},
      {"a\\b", {"a\\b"}},                   // backslashes not before a quote are ordinary
      {"a\\\\b", {"a\\\\b"}},
      {"\\\"a", {"\"a"}},                   // 2n+1 backslashes: n and a literal quote
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},         // 2n backslashes: n, and the quote counts
      {"\"a\\\\\"", {"a\\"}},
      {"C:\\DUV\\MAIN\\TCAN x", {"C:\\DUV\\MAIN\\TCAN", "x"}},
      {"a* ?.txt", {"a*", "?.txt"}},        // no wildcard expansion
      {"\x82\x90 \xff", {"\x82\x90", "\xff"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.tail), c.args) << "[" << c.tail << "]";
}

TEST(CommandLineTest, StopsAtMostArguments) {
  EXPECT_EQ(Split("1 2 3 4 5 6 7 8 9 10").size(), 8u);
}

}  // namespace
}  // namespace platform
