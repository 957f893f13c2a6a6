#include "command_line.h"

#include <gtest/gtest.h>

#include "dos_memory.h"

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

TEST(CommandLineTest, SplitsUtf16TheSameWay) {
  // Windows' command line in UTF-16, with characters past a byte's reach.
  const std::u16string tail = u"\"a\u00e9 b\" \u4e2d\\\"x \uff02y";
  std::vector<char16_t> storage(2 * tail.size() + 1);
  std::vector<char16_t*> argv(9);
  std::vector<size_t> spans(16);
  const int argc = SplitArguments(tail.data(), tail.size(), storage.data(), argv.data(), 8, spans.data());
  ASSERT_EQ(argc, 3);
  EXPECT_EQ(std::u16string(argv[0]), u"a\u00e9 b");
  EXPECT_EQ(std::u16string(argv[1]), u"\u4e2d\"x");
  EXPECT_EQ(std::u16string(argv[2]), u"\uff02y");  // a full-width quote is no quote
  // Where each argument lies in the text, quotes and all.
  const std::vector<size_t> want = {0, 6, 7, 11, 12, 14};
  EXPECT_EQ(std::vector<size_t>(spans.begin(), spans.begin() + 6), want);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(DosMemoryTest, EnoughWhenTheSegmentFits) {
  struct Case {
    uint16_t psp, top;
    uint32_t needed_end;
    bool enough;
  };
  const Case cases[] = {
      {0x1000, 0x2000, 0x10000, true},   // a whole 64 KiB segment
      {0x1000, 0x1FFF, 0x10000, false},  // one paragraph short
      {0x1000, 0x1F41, 0xF410, true},    // exactly what the program needs
      {0x1000, 0x1F40, 0xF410, false},
      {0x1000, 0x1F41, 0xF401, true},    // a part paragraph counts whole
      {0x1000, 0x1F40, 0xF401, false},
      {0x9F00, 0xA000, 0xF410, false},   // near the top of conventional memory
      {0x1000, 0x1000, 0x100, false},    // nothing at all
      {0x2000, 0x1000, 0x100, false},    // a top below the PSP is no memory
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosMemoryIsEnough(c.psp, c.top, c.needed_end), c.enough)
        << std::hex << c.psp << " " << c.top << " " << c.needed_end;
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(DosTailTest, TakesCmdlineOnlyWhenTheTailIsFullAndAgrees) {
  const std::string tail126 = " T P " + std::string(121, 'w');
  const std::string longer = "KEBLO" + tail126 + "xyz";
  const std::string same = "KEBLO" + tail126;
  const char* const kCut = "<cut>";  // no text: the word is not known
  struct Case {
    const char* name;
    std::string tail;
    size_t length;  // the PSP's length byte
    const char* cmdline;
    std::string want;
  };
  const Case cases[] = {
      {"a short tail", " T P word\r", 9, nullptr, " T P word"},
      {"a short tail, CMDLINE set", " T P word\r", 9, "KEBLO T P other", " T P word"},
      {"a tail that ends at its CR", " T P word\rjunk", 14, nullptr, " T P word"},
      {"125 characters: whole", tail126.substr(0, 125) + "\r", 125, nullptr, tail126.substr(0, 125)},
      {"127: CMDLINE agrees", tail126, 127, longer.c_str(), tail126 + "xyz"},
      {"127: no CMDLINE", tail126, 127, nullptr, kCut},
      {"127: CMDLINE of another line", tail126, 127, "KEBLO T P other", kCut},
      {"127: CMDLINE shorter than the tail", tail126, 127, "KEBLO T P", kCut},
      {"126: CMDLINE agrees", tail126, 126, longer.c_str(), tail126 + "xyz"},
      {"126: CMDLINE the same line", tail126, 126, same.c_str(), tail126},
      {"126: no CMDLINE, perhaps cut", tail126, 126, nullptr, kCut},
      {"126: CMDLINE of another line", tail126, 126, "KEBLO T P other", kCut},
      {"127 with a CR inside: no agreement", " T P w\r" + std::string(119, 'x'), 127, "KEBLO T P other", kCut},
  };
  for (const Case& c : cases) {
    size_t size = 0;
    const char* text = DosArgumentText(c.tail.data(), c.length, c.cmdline,
                                       c.cmdline == nullptr ? 0 : std::string(c.cmdline).size(), &size);
    EXPECT_EQ(text == nullptr ? std::string(kCut) : std::string(text, size), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform
