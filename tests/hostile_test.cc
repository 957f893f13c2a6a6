// keblo against lists and calls no batch file should hand it, run as a
// process: each must still give the right status and exactly its text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "memory_source.h"
#include "process.h"

namespace keblo {
namespace {

using namespace std::string_literals;

Finished Keblo(const std::string& tcan, const std::string& pwdcan, const std::string& word,
               Stdout stdout_kind = Stdout::kPipe, const std::function<void()>& meanwhile = nullptr) {
  return RunProgram({KEBLO_BINARY, tcan, pwdcan, word}, stdout_kind, meanwhile, 20);
}

// Writes `pieces` to the FIFO one write at a time, a little apart, so that
// each arrives in a read of its own (a piece given as {n, chunk} is `chunk`
// written n times); then keeps it open for `hold_ms`.
struct Piece {
  Piece(const char* text) : bytes(text) {}
  Piece(std::string text) : bytes(std::move(text)) {}
  Piece(int times, std::string text) : repeat(times), bytes(std::move(text)) {}
  int repeat = 1;
  std::string bytes;
};

std::function<void()> Feed(const std::string& fifo, std::vector<Piece> pieces, int hold_ms = 0) {
  return [=] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const Piece& p : pieces) {
      for (int time = 0; time < p.repeat; ++time) {
      const std::string& piece = p.bytes;
      for (size_t done = 0; done < piece.size();) {
        const ssize_t wrote = write(fd, piece.data() + done, piece.size() - done);
        if (wrote <= 0) break;  // keblo stopped reading
        done += static_cast<size_t>(wrote);
      }
      }
      if (p.repeat == 1) usleep(20000);
    }
    usleep(hold_ms * 1000);
    close(fd);
  };
}

TEST(HostileTest, FifoFedInTinyWrites) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/fifo";
  const std::string empty = dir.Write("empty", "");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool fifo_is_tcan;
    std::vector<Piece> pieces;
    std::string word;
    int status;
  };
  const Case cases[] = {
      {"CR and LF in separate writes", true, {"ab", "\r", "\n", "xy\r", "\n"}, "xy", 1},
      {"CR LF split, entry keeps no CR", true, {"ab", "\r", "\n"}, "ab\r", 0},
      {"cut-off CR at the end", true, {"a", "b\r"}, "ab", 1},
      {"NUL in its own write", false, {"ab", "\0"s, "cd\r\n"}, "xaby", 1},
      {"fragment across writes", false, {"zz\r\nw", "o", "r\r\n"}, "sword", 1},
  };
  for (const Case& c : cases) {
    const Finished done = c.fifo_is_tcan ? Keblo(fifo, empty, c.word, Stdout::kPipe, Feed(fifo, c.pieces))
                                         : Keblo(empty, fifo, c.word, Stdout::kPipe, Feed(fifo, c.pieces));
    EXPECT_EQ(done.status, c.status) << c.name;
    EXPECT_EQ(done.out + done.err, "") << c.name;
  }
}

TEST(HostileTest, CtrlZEndsAFifoThatStaysOpen) {
  // The writer keeps the FIFO open for 10 s after its Ctrl-Z: keblo must
  // not wait for more, and ends long before.
  ScratchDir dir;
  const std::string fifo = dir.path() + "/fifo";
  const std::string tcan = dir.Write("TCAN", "other\r\n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t writer = fork();
  if (writer == 0) {
    Feed(fifo, {"zz\r\n", "\x1A", "ab\r\n"}, 10000)();
    _exit(0);
  }
  const auto start = time(nullptr);
  const Finished done = Keblo(tcan, fifo, "ab");
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out + done.err, "");
  EXPECT_LT(time(nullptr) - start, 8);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
}

TEST(HostileTest, OneLineOf512MiBInSmallMemory) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/fifo";
  const std::string empty = dir.Write("empty", "");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<Piece> pieces = {Piece(512, std::string(1 << 20, 'q')), "\r\nab\r\n"};
  const std::string peak_file = dir.path() + "/peak";
  for (bool as_tcan : {false, true}) {
    const std::vector<std::string> args = {KEBLO_PEAK, peak_file, KEBLO_BINARY, as_tcan ? fifo : empty,
                                           as_tcan ? empty : fifo, as_tcan ? "ab" : "xaby"};
    const Finished done = RunProgram(args, Stdout::kPipe, Feed(fifo, pieces), 60);
    EXPECT_EQ(done.status, 1) << (as_tcan ? "TCAN" : "PWDCAN");
    EXPECT_EQ(done.out + done.err, "");
    long peak_kib = 0;
    std::ifstream(peak_file) >> peak_kib;
    EXPECT_GT(peak_kib, 0);
    if (kMeasuresMemory) {
      EXPECT_LE(peak_kib, 4 * 1024) << "peak RSS in KiB";
    }
  }
}

TEST(HostileTest, StrangeListsAndWords) {
  ScratchDir dir;
  std::string high_bytes;
  for (int c = 0x80; c <= 0xFF; ++c) high_bytes += static_cast<char>(c);
  std::string huge_word(100000, 'w');
  huge_word[99999] = 'X';
  struct Case {
    const char* name;
    std::string tcan;
    std::string pwdcan;
    std::string word;
    int status;
  };
  const Case cases[] = {
      {"100,000-byte word, whole", "w\r\n" + huge_word + "\r\n", "", huge_word, 1},
      {"100,000-byte word, fragment at its end", "", std::string(50000, 'W') + "x\r\n", huge_word, 1},
      {"100,000-byte word, no match", huge_word.substr(1) + "\r\n", "Xw\n", huge_word, 0},
      {"word of blanks, whole", "   \r\n", "", "   ", 1},
      {"word of blanks, shorter entry", " \r\n", "", "   ", 0},
      {"word of blanks, fragment", "", "  \r\n", "   ", 1},
      {"high bytes in word and list", "", "\xC0\xC1\r\n", high_bytes, 1},
      {"high bytes not folded", "\xE0\r\n", "", "\xC0", 0},
      {"list of NUL bytes: empty PWDCAN entry", "", "\0\0\0\0"s, "a", 1},
      {"list of NUL bytes: empty TCAN entry", "\0\0\0"s, "", "a", 0},
      {"list of NUL bytes, empty word", "\0\0\0"s, "", "", 1},
      {"list of CR only", "", "\r\r\r", "a", 0},
      {"list of CR only, entry of two CRs", "\r\r\r", "", "\r\r", 1},
      {"a single CR is an empty entry", "\r", "", "", 1},
  };
  for (const Case& c : cases) {
    const Finished done = Keblo(dir.Write("TCAN", c.tcan), dir.Write("PWDCAN", c.pwdcan), c.word);
    EXPECT_EQ(done.status, c.status) << c.name;
    EXPECT_EQ(done.out + done.err, "") << c.name;
  }
}

TEST(HostileTest, ListCutOrGrownWhileRead) {
  // Big enough to be read on several cores, and small enough for the one
  // reader; the only match is on the last line. Cut short or grown while
  // keblo reads, a list ends where a read first finds its end: the match
  // was seen or it was not, and either way that is no failure.
  ScratchDir dir;
  std::string lines;
  for (int i = 0; i < 4000; ++i) lines += "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\r\n";
  const std::string empty = dir.Write("empty", "");
  for (int copies : {4, 240}) {
    for (off_t cut_to : {off_t{0}, off_t{100003}, off_t{-1}}) {
      std::string list;
      for (int i = 0; i < copies; ++i) list += lines;
      const std::string path = dir.Write("list", list + "needle\r\n");
      for (bool as_tcan : {true, false}) {
        const Finished done = Keblo(as_tcan ? path : empty, as_tcan ? empty : path, as_tcan ? "needle" : "xneedlex",
                                    Stdout::kPipe, [&] {
                                      if (cut_to >= 0) {
                                        EXPECT_EQ(truncate(path.c_str(), cut_to), 0);
                                      } else {
                                        std::ofstream(path, std::ios::app) << lines << "more\r\n";
                                      }
                                    });
        EXPECT_TRUE(done.status == 0 || done.status == 1)
            << done.status << ": " << list.size() << " bytes cut to " << cut_to << (as_tcan ? " as TCAN" : "");
        EXPECT_EQ(done.out + done.err, "");
      }
    }
  }
}

TEST(HostileTest, ScreensInShortMemoryOrSaysSo) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a sanitizer or an emulator needs its own address space";
  // A word of 120,000 bytes needs some 15 MiB for its index. In 8 MiB of
  // address space keblo screens it all the same, with the plain fragment
  // test; in 1.6 MiB, enough for the static keblo to start but not to read
  // a list, it says that memory is short.
  ScratchDir dir;
  std::string word(120000, 'w');
  word.replace(60000, 6, "Secret");
  const std::string empty = dir.Write("empty", "");
  const std::string pwdcan = dir.Write("PWDCAN", "zz\r\nsecRET\r\n");
  const std::string other = dir.Write("OTHER", "zz\r\nsecRETs\r\n");
  const std::string tcan = dir.Write("TCAN", "w\r\n" + word + "\r\n");
  struct Case {
    const char* name;
    std::string tcan, pwdcan;
    long address_space_kib;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"fragment, plain test", empty, pwdcan, 8 * 1024, 1, ""},
      {"no fragment, plain test", empty, other, 8 * 1024, 0, ""},
      {"whole word", tcan, other, 8 * 1024, 1, ""},
      {"too short even for the plain test", empty, pwdcan, 1600, 255, kNoMemory},
  };
  for (const Case& c : cases) {
    if (c.status == 255 && !kStatic) continue;
    const Finished done =
        RunProgram({KEBLO_BINARY, c.tcan, c.pwdcan, word}, Stdout::kPipe, nullptr, 20, c.address_space_kib);
    EXPECT_EQ(done.status, c.status) << c.name;
    EXPECT_EQ(done.out, "") << c.name;
    EXPECT_EQ(done.err, c.err) << c.name;
  }
}

TEST(HostileTest, GivesItsVerdictOnASmallStack) {
  if (kEmulated) GTEST_SKIP() << "the emulator needs a stack of its own";
  if (!kStatic) GTEST_SKIP() << "the dynamic loader needs a stack of its own";
  // The run keeps nothing big on its stack: with 16 KiB of it keblo still
  // gives its verdict.
  ScratchDir dir;
  const std::string tcan = dir.Write("TCAN", "zz\r\npassword\r\n");
  const std::string pwdcan = dir.Write("PWDCAN", "zz\r\nsecret\r\n");
  for (const auto& [word, status] : std::vector<std::pair<std::string, int>>{
           {"PassWord", 1}, {"a-secret-word", 1}, {"sunshine", 0}}) {
    const Finished done = RunProgram({"prlimit", "--stack=16384", KEBLO_BINARY, tcan, pwdcan, word});
    EXPECT_EQ(done.status, status) << word;
    EXPECT_EQ(done.out + done.err, "") << word;
  }
  // Lines of the word's own letters, enough of them that the filter makes
  // its table of the word's pairs too.
  const std::string word = "qwertyuiopasdfghjklzxcvb";
  std::mt19937 random(3);
  std::string lines;
  while (lines.size() < 400000) {
    for (size_t n = 8 + random() % 5; n > 0; --n) lines += word[random() % word.size()];
    lines += "\r\n";
  }
  const Finished done = RunProgram({"prlimit", "--stack=16384", KEBLO_BINARY, tcan, dir.Write("LETTERS", lines), word});
  EXPECT_EQ(done.status, 0) << "lines of the word's letters";
}

TEST(HostileTest, WordNotShownWhileKebloRuns) {
  if (kEmulated) GTEST_SKIP() << "the system shows the emulator's command line";
  // keblo waits to open a FIFO TCAN; meanwhile its command line must hold
  // no trace of the word.
  ScratchDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = dir.Write("empty", "");
  const std::string word = "S3cret-Pa55";
  pid_t pid = 0;
  std::string shown;
  const Finished done = RunProgram({KEBLO_BINARY, fifo, empty, word}, Stdout::kPipe, [&] {
    // Until the program is keblo (not the test between fork and exec).
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int tries = 0; tries < 500 && shown.find(fifo) == std::string::npos; ++tries) {
      usleep(10000);
      std::ifstream in(path, std::ios::binary);
      shown.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    usleep(50000);  // keblo is past its start, waiting for the FIFO
    std::ifstream in(path, std::ios::binary);
    shown.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Feed(fifo, {"other\r\n" + word + "\r\n"})();
  }, 20, 0, &pid);
  EXPECT_EQ(shown.find("S3cret"), std::string::npos) << Escaped(shown);
  EXPECT_NE(shown.find(fifo), std::string::npos) << Escaped(shown);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out + done.err, "");
}

TEST(HostileTest, DevicesAndUnreadableFiles) {
  EXPECT_EQ(Keblo("/dev/null", "/dev/null", "w").status, 0);
  const Finished unreadable = Keblo("/dev/null", "/proc/self/mem", "w");
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.out, kBadPwdcan);
}

TEST(HostileTest, OutputThatCannotBeWritten) {
  for (Stdout kind : {Stdout::kClosed, Stdout::kFull, Stdout::kBrokenPipe}) {
    const int n = static_cast<int>(kind);
    const Finished usage = RunProgram({KEBLO_BINARY}, kind, nullptr, 20);
    EXPECT_EQ(usage.status, 2) << n;
    EXPECT_EQ(usage.out + usage.err, "") << n;
    // With standard output closed the list may get its descriptor.
    EXPECT_EQ(Keblo("/no/such/list", "/dev/null", "w", kind).status, 2) << n;
    EXPECT_EQ(Keblo("/proc/self/mem", "/dev/null", "w", kind).status, 2) << n;
    EXPECT_EQ(Keblo("/dev/null", "/dev/null", "w", kind).status, 0) << n;
  }
}

}  // namespace
}  // namespace keblo
