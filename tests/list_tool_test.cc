// keblo-list as the people who keep the lists see it: run as a process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "random_lists.h"
#include "reference.h"

namespace keblo {
namespace {

using namespace std::string_literals;

// KEBLO_LIST_BINARY and KEBLO_BINARY are macros that the build must define as the paths of the two
// programs.
const std::string kKebloList = KEBLO_LIST_BINARY;

Finished List(std::vector<std::string> args, int timeout_s = 30) {
  args.insert(args.begin(), kKebloList);
  return RunProgram(args, Stdout::kPipe, nullptr, timeout_s);
}

// Decision builds the expected output of why with this, so it has to escape byte for byte as
// keblo-list does: printable ASCII as it is, a backslash doubled, the rest as \xNN in capital hex.
// An entry of `a`, CR, `\` becomes `a\x0D\\`.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // Four characters and the terminating NUL fit, because c is unsigned: a negative char would be
    // widened to int and print as eight hex digits.
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += c == '\\' ? "\\\\" : c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : hex;
  }
  return out;
}

// Over few bytes, blanks and comment marks among them; lists of up to 7
// lines.
const std::vector<std::string> kPieces = {"a", "A", "b", "B", "ab", " ", "#", "\r", "\0"s};
std::string RandomList(std::mt19937& random) { return keblo::RandomList(random, kPieces, random() % 8); }
std::string RandomWord(std::mt19937& random) { return keblo::RandomWord(random, "aAbB#", 6); }

// The first entry that refuses the word, as keblo-list why names it.
std::string Decision(const std::string& word, const std::string& tcan_path, const std::string& tcan,
                     const std::string& pwdcan_path, const std::string& pwdcan) {
  const auto fragments = reference::Entries(pwdcan);
  for (size_t i = 0; i < fragments.size(); ++i) {
    if (reference::FragmentRefuses(word, fragments[i])) {
      return pwdcan_path + ":" + std::to_string(i + 1) + ": " + Shown(fragments[i]) + "\n";
    }
  }
  const auto whole = reference::Entries(tcan);
  for (size_t i = 0; i < whole.size(); ++i) {
    if (reference::WholeWordRefuses(word, whole[i])) {
      return tcan_path + ":" + std::to_string(i + 1) + ": the word is listed\n";
    }
  }
  return "not refused\n";
}

// Each round checks why twice: its exit status against keblo itself, run on the same files and
// word, and its output against Decision, which works from the reference rules. The fixed seed
// makes a failing round come back on the next run.
TEST(ListToolTest, WhyAnswersAsKebloAndNamesTheEntryThatDecided) {
  ScratchDir dir;
  std::mt19937 random(1224);
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    const std::string tcan = RandomList(random), pwdcan = RandomList(random), word = RandomWord(random);
    const std::string tcan_path = dir.Write("TCAN", tcan), pwdcan_path = dir.Write("PWDCAN", pwdcan);
    const Finished keblo = RunProgram({KEBLO_BINARY, tcan_path, pwdcan_path, word});
    const Finished why = List({"why", tcan_path, pwdcan_path, word});
    const std::string what = "word [" + Shown(word) + "] TCAN [" + Shown(tcan) + "] PWDCAN [" + Shown(pwdcan) + "]";
    ASSERT_EQ(why.status, keblo.status) << what << ": " << why.err;
    EXPECT_EQ(why.out, Decision(word, tcan_path, tcan, pwdcan_path, pwdcan)) << what;
    EXPECT_EQ(why.err, "") << what;
    refused += why.status == 1;
  }
  // Guards the generator, not the tool: if nearly all of the 150 words were refused, or nearly
  // none, the agreement above would prove little. Changing RandomList, RandomWord or the seed can
  // move this count.
  EXPECT_GT(refused, 30);
  EXPECT_LT(refused, 120);
}

TEST(ListToolTest, WhyFailsAsKebloDoes) {
  ScratchDir dir;
  const std::string list = dir.Write("L", "abc\r\n"), missing = dir.path() + "/missing";
  const std::string utf16 = dir.Write("U", "\xFF\xFE" "a\0"s);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"TCAN missing", {"why", missing, list, "abc"}, 2},
      {"PWDCAN missing", {"why", list, missing, "abc"}, 2},
      {"PWDCAN in UTF-16", {"why", list, utf16, "abc"}, 2},
      {"TCAN in UTF-16, PWDCAN refuses first", {"why", utf16, list, "xabcx"}, 1},
      {"TCAN in UTF-16", {"why", utf16, list, "zzz"}, 2},
      {"TCAN a directory, PWDCAN refusing every word", {"why", dir.path(), dir.Write("E", "\r\n"), "abc"}, 2},
      {"PWDCAN a directory", {"why", list, dir.path(), "abc"}, 2},
      {"a word that starts with -, after --", {"why", list, list, "--", "-abc"}, 1},
      {"one list only", {"why", list}, 2},
      {"a word too many", {"why", list, list, "a", "b"}, 2},
  };
  for (const Case& c : cases) {
    const Finished why = List(c.args);
    EXPECT_EQ(why.status, c.status) << c.name << ": " << why.err;
    std::vector<std::string> keblo_args = c.args;
    keblo_args[0] = KEBLO_BINARY;
    keblo_args.erase(std::remove(keblo_args.begin(), keblo_args.end(), "--"), keblo_args.end());
    if (keblo_args.size() == 4) {
      EXPECT_EQ(RunProgram(keblo_args).status, c.status) << c.name << ", keblo";
    }
    if (c.status == 2) {
      EXPECT_NE(why.err, "") << c.name;
    }
  }
}

TEST(ListToolTest, WhyReadsTheWordFromStandardInputAndNeverShowsIt) {
  if (kEmulated) GTEST_SKIP() << "the shell runs keblo-list without the emulator";
  ScratchDir dir;
  const std::string tcan = dir.Write("TCAN", "Secret-Word\r\n"), pwdcan = dir.Write("PWDCAN", "zzz\r\n");
  const Finished why = RunProgram(
      {"/bin/sh", "-c", "printf 'SECRET-word\\r\\n' | exec \"$0\" why \"$1\" \"$2\"", kKebloList, tcan, pwdcan});
  EXPECT_EQ(why.status, 1) << why.err;
  EXPECT_EQ(why.out, tcan + ":1: the word is listed\n");
  const Finished passed = RunProgram(
      {"/bin/sh", "-c", "printf 'SECRET-wordX' | exec \"$0\" why \"$1\" \"$2\"", kKebloList, tcan, pwdcan});
  EXPECT_EQ(passed.status, 0);
  EXPECT_EQ(passed.out, "not refused\n");
  EXPECT_EQ(passed.out.find("SECRET"), std::string::npos);
}

TEST(ListToolTest, WhyBlanksTheWordOnItsCommandLine) {
  if (kEmulated) GTEST_SKIP() << "the system shows the emulator's command line";
  // why waits to open a FIFO TCAN; meanwhile its command line must hold no
  // trace of the word.
  ScratchDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = dir.Write("empty", "");
  pid_t pid = 0;
  std::string shown;
  const Finished done = RunProgram({kKebloList, "why", fifo, empty, "--", "S3cret-Pa55"}, Stdout::kPipe, [&] {
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int tries = 0; tries < 500 && shown.find(fifo) == std::string::npos; ++tries) {
      usleep(10000);
      std::ifstream in(path, std::ios::binary);
      shown.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    usleep(50000);  // past its start, waiting for the FIFO
    std::ifstream in(path, std::ios::binary);
    shown.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ofstream(fifo, std::ios::binary) << "S3CRET-pa55\r\n";
  }, 20, 0, &pid);
  EXPECT_EQ(shown.find("S3cret"), std::string::npos) << Shown(shown);
  EXPECT_NE(shown.find(fifo), std::string::npos) << Shown(shown);
  EXPECT_EQ(done.status, 1) << done.err;
  // (A FIFO is not read again for a line; the first is known without that.)
  EXPECT_EQ(done.out, fifo + ":1: the word is listed\n");
}

// Whether this machine gives out pseudo-terminals (a container may not).
bool HasTerminals() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  close(master);
  return true;
}

// keblo-list with `args`, on a new terminal whose other side is *master.
pid_t StartUnderATerminal(const std::vector<std::string>& args, int* master) {
  const pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(kKebloList.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// What a terminal shows of why asking for the word: the prompt and no echo,
// and the terminal as it was afterwards, even when a signal ends why.
TEST(ListToolTest, WhyAsksOnATerminalWithoutEcho) {
  if (kEmulated) GTEST_SKIP() << "the emulator's start under a terminal is not why's";
  if (!HasTerminals()) GTEST_SKIP() << "no pseudo-terminals here";
  ScratchDir dir;
  const std::string tcan = dir.Write("TCAN", "hunter2\r\n"), pwdcan = dir.Write("PWDCAN", "zzz\r\n");
  for (int way : {0, 1, 2}) {
    const bool interrupted = way == 1, stopped = way == 2;
    SCOPED_TRACE(interrupted ? "ended by SIGTERM" : stopped ? "told to stop, then answered" : "answered");
    int master = -1;
    const pid_t pid = StartUnderATerminal({"why", tcan, pwdcan}, &master);
    ASSERT_GE(pid, 0);
    std::string seen;
    const auto read_until = [&](const std::string& what) {
      char chunk[256];
      for (int tries = 0; tries < 500 && seen.find(what) == std::string::npos; ++tries) {
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) continue;
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<size_t>(got));
      }
    };
    read_until("Word: ");
    ASSERT_NE(seen.find("Word: "), std::string::npos) << Shown(seen);
    // The echo is off before the prompt comes; after a stop, once why goes
    // on (which a loaded machine may take a while to get to).
    struct termios during;
    const auto echo_goes_off = [&] {
      for (int tries = 0; tries < 200; ++tries) {
        if (tcgetattr(master, &during) == 0 && (during.c_lflag & ECHO) == 0) return true;
        usleep(10000);
      }
      return false;
    };
    ASSERT_EQ(tcgetattr(master, &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    int status = 0;
    if (stopped) {
      // (Its process group is orphaned, so the stop itself is not carried
      // out: why goes on asking, without echo.)
      ASSERT_EQ(kill(pid, SIGTSTP), 0);
      usleep(50000);
      ASSERT_EQ(kill(pid, SIGCONT), 0);
      EXPECT_TRUE(echo_goes_off()) << "the echo was on again after a stop";
    }
    if (interrupted) {
      ASSERT_EQ(kill(pid, SIGTERM), 0);
    } else {
      ASSERT_EQ(write(master, "HUNTER2\n", 8), 8);
      read_until("listed");
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    struct termios after;
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo was not turned on again";
    close(master);
    EXPECT_EQ(seen.find("HUNTER2"), std::string::npos) << Shown(seen);
    if (interrupted) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
      EXPECT_NE(seen.find(tcan + ":1: the word is listed"), std::string::npos) << Shown(seen);
    }
  }
}

// On a terminal the index's progress reaches 100% and is taken away before
// the summary, which says what every keblo-list message says first.
// What keblo-list writes under a terminal, standard output and error alike,
// and how it ended.
std::string UnderATerminal(const std::vector<std::string>& args, int* status) {
  int master = -1;
  const pid_t pid = StartUnderATerminal(args, &master);
  if (pid < 0) return "";
  std::string seen;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  waitpid(pid, status, 0);
  close(master);
  return seen;
}

TEST(ListToolTest, IndexClearsItsProgressBeforeItsSummary) {
  if (kEmulated) GTEST_SKIP() << "the emulator's start under a terminal is not keblo-list's";
  if (!HasTerminals()) GTEST_SKIP() << "no pseudo-terminals here";
  ScratchDir dir;
  std::string big;
  for (int i = 0; i < 300000; ++i) big += std::to_string(i) + "\r\n";
  for (const auto& [list, summary] : {std::pair<std::string, std::string>{dir.Write("ONE", "word\r\n"), "1 entry"},
                                      {dir.Write("BIG", big), "300000 entries"}}) {
    int status = 0;
    const std::string seen = UnderATerminal({"index", list}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string line = "keblo-list: " + list + ".kix: " + summary + ", ";
    const size_t at = seen.find(line);
    ASSERT_NE(at, std::string::npos) << Shown(seen);
    if (summary != "1 entry") {
      EXPECT_NE(seen.find("building [####################] 100%\r\033[K"), std::string::npos) << Shown(seen);
      EXPECT_EQ(seen.compare(at - 4, 4, "\r\033[K"), 0) << Shown(seen);
    }
  }
  // check and clean show theirs too, and take it away before they report.
  const std::string list = dir.Write("BIG", big + "x\r\nx\r\n");
  int status = 0;
  const std::string checked = UnderATerminal({"check", "--pwdcan", list}, &status);
  EXPECT_NE(checked.find(list + ": sorting  ["), std::string::npos) << Shown(checked);
  EXPECT_NE(checked.find("\r\033[K" + list + ": refuses "), std::string::npos) << Shown(checked);
  const std::string cleaned = UnderATerminal({"clean", "--pwdcan", list, "-o", dir.path() + "/OUT"}, &status);
  EXPECT_NE(cleaned.find(list + ": fragments ["), std::string::npos) << Shown(cleaned);
  EXPECT_NE(cleaned.find("\r\033[Kkeblo-list: " + list + ": kept "), std::string::npos) << Shown(cleaned);
}

// Whether any of `entries` refuses `word` by the list's rule.
bool Refuses(const std::vector<std::string>& entries, const std::string& word, bool fragments) {
  // Unlike Decision, this doesn't say which entry refused. Clean may drop an entry as long as
  // another one still refuses the same words.
  for (const std::string& e : entries) {
    if (fragments ? reference::FragmentRefuses(word, e) : reference::WholeWordRefuses(word, e)) return true;
  }
  return false;
}

TEST(ListToolTest, CleanKeepsEveryAnswerAndDropsOnlyWhatItNames) {
  ScratchDir dir;
  std::mt19937 random(2412);
  struct Option {
    std::vector<std::string> args;
    bool (*drops)(const std::string& entry);
  } options[] = {
      {{}, [](const std::string&) { return false; }},
      {{"--drop-empty"}, [](const std::string& e) { return e.empty(); }},
      {{"--drop-comments"},
       [](const std::string& e) {
         const size_t first = e.find_first_not_of(" \t");
         return first != std::string::npos && (e[first] == '#' || e.compare(first, 2, "//") == 0);
       }},
      {{"--min-length", "2"}, [](const std::string& e) { return e.size() < 2; }},
  };
  for (int round = 0; round < 60; ++round) {
    const std::string list = RandomList(random);
    const std::string path = dir.Write("L", list);
    for (bool fragments : {true, false}) {
      for (const Option& option : options) {
        std::vector<std::string> args = {"clean", fragments ? "--pwdcan" : "--tcan", path};
        args.insert(args.end(), option.args.begin(), option.args.end());
        const Finished clean = List(args);
        const std::string what = (fragments ? "PWDCAN [" : "TCAN [") + Shown(list) + "] " +
                                 (option.args.empty() ? "" : option.args[0]);
        ASSERT_EQ(clean.status, 0) << what << ": " << clean.err;
        EXPECT_NE(clean.err, "") << what;  // what it kept and dropped
        std::vector<std::string> kept;
        for (const std::string& e : reference::Entries(list)) {
          if (!option.drops(e)) kept.push_back(e);
        }
        const auto cleaned = reference::Entries(clean.out);
        for (int probe = 0; probe < 40; ++probe) {
          const std::string word = RandomWord(random);
          ASSERT_EQ(Refuses(cleaned, word, fragments), Refuses(kept, word, fragments))
              << what << " word [" << Shown(word) << "] cleaned [" << Shown(clean.out) << "]";
        }
        // CR LF lines, no two alike, and no fragment that holds another.
        for (size_t i = 0; i < cleaned.size(); ++i) {
          for (size_t j = 0; j < i; ++j) EXPECT_FALSE(reference::WholeWordRefuses(cleaned[i], cleaned[j])) << what;
          for (size_t j = 0; j < cleaned.size() && fragments; ++j) {
            EXPECT_TRUE(i == j || !reference::FragmentRefuses(cleaned[i], cleaned[j]))
                << what << ": [" << Shown(cleaned[i]) << "] holds [" << Shown(cleaned[j]) << "]";
          }
        }
        if (!clean.out.empty()) {
          EXPECT_EQ(clean.out.substr(clean.out.size() - 2), "\r\n") << what;
        }
      }
    }
  }
}

// Fragments of hundreds of lengths, which the automaton over them tells
// apart, against the plain test of every pair.
TEST(ListToolTest, FragmentsThatHoldAnotherAmongManyLengths) {
  ScratchDir dir;
  std::mt19937 random(77);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> fragments;
    std::string list;
    for (size_t n = 3 + round; n < 400; n += 1 + random() % 2) {
      std::string f;
      for (size_t i = 0; i < n; ++i) f += "abcdABCD"[random() % 8];
      fragments.push_back(f);
      list += f + "\r\n";
    }
    size_t holding = 0;
    for (const std::string& f : fragments) {
      bool holds = false;
      for (const std::string& g : fragments) holds = holds || (g.size() < f.size() && reference::FragmentRefuses(f, g));
      holding += holds;
    }
    ASSERT_GT(holding, 0u);
    ASSERT_LT(holding, fragments.size());
    const std::string path = dir.Write("L", list);
    const Finished clean = List({"clean", "--pwdcan", path});
    EXPECT_EQ(reference::Entries(clean.out).size(), fragments.size() - holding) << clean.err;
    const Finished check = List({"check", "--pwdcan", path});
    size_t reported = 0;
    for (size_t at = check.out.find("'s fragment '"); at != std::string::npos; at = check.out.find("'s fragment '", at + 1)) {
      ++reported;
    }
    EXPECT_EQ(reported, holding);
  }
}

TEST(ListToolTest, CleanWritesOverItsInputOnlyWhole) {
  if (kEmulated) GTEST_SKIP() << "the shell runs keblo-list without the emulator";
  ScratchDir dir;
  const std::string list = "winter\nwinter\nWinterzeit\n\xEF\xBB\xBFsummer\n";
  const std::string path = dir.Write("PWDCAN", list);
  auto read = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // A temporary file left behind would raise this count above one.
  auto files = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) n += entry.is_regular_file();
    return n;
  };
  // No room to write: the input stays as it was, and no temporary file.
  const Finished full = RunProgram(
      {"/bin/sh", "-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" clean --pwdcan \"$1\" -o \"$1\"", kKebloList, path});
  // With a file size limit of 0 a write to a file raises SIGXFSZ, which by default kills the
  // process. The trap ignores it, and an ignored signal stays ignored across exec, so keblo-list
  // sees a failed write and has to clean up and report it itself.
  EXPECT_EQ(full.status, 2) << full.err;
  EXPECT_EQ(read(path), list);
  EXPECT_EQ(files(), 1u);
  // Nowhere to write.
  EXPECT_EQ(List({"clean", "--pwdcan", path, "-o", dir.path() + "/no/such/dir/OUT"}).status, 2);
  EXPECT_EQ(read(path), list);
  // Room: then it is replaced, whole, and keeps its mode.
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  const Finished done = List({"clean", "--pwdcan", path, "-o", path});
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(done.status, 0) << done.err;
  // The second `winter` is a duplicate and `Winterzeit` holds `winter`. The mark before `summer`
  // isn't at the start of the list, so its three bytes belong to the entry and stay. The bare LFs
  // have become CR LF.
  EXPECT_EQ(read(path), "winter\r\n\xEF\xBB\xBFsummer\r\n");
  EXPECT_EQ(done.err,
            "keblo-list: " + path + ": kept 2 of 4 entries; dropped: duplicates 1, holding another fragment 1\n");
  EXPECT_EQ(files(), 1u);
}

// Lists whose first or last entry is easy to lose: without a last line end,
// and with a first entry that starts like a byte-order mark once its own
// mark is gone. The cleaned list answers as the original; check takes the
// first entry for an entry, not for UTF-16.
TEST(ListToolTest, CleanKeepsTheFirstAndLastEntriesWhole) {
  ScratchDir dir;
  struct Case {
    std::string list, entry;
  };
  for (const Case& c : {Case{"winter\r\nsummer", "summer"}, Case{"winter\r\nsummer\r", "summer"},
                        Case{"\xEF\xBB\xBF\xFE\xFFsummer\r\n", "\xFE\xFFsummer"},
                        Case{"\xEF\xBB\xBF\xFF\xFEsummer\r\n", "\xFF\xFEsummer"},
                        Case{"\xEF\xBB\xBF\xEF\xBB\xBFsummer\r\n", "\xEF\xBB\xBFsummer"}}) {
    SCOPED_TRACE(Shown(c.list));
    const std::string path = dir.Write("IN", c.list), out = dir.path() + "/OUT", empty = dir.Write("E", "");
    for (const char* kind : {"--tcan", "--pwdcan"}) {
      ASSERT_EQ(List({"clean", kind, path, "-o", out}).status, 0);
      for (const std::string& word : {c.entry, std::string("winter"), std::string("other")}) {
        EXPECT_EQ(RunProgram({KEBLO_BINARY, out, empty, word}).status,
                  RunProgram({KEBLO_BINARY, path, empty, word}).status)
            << kind << " " << Shown(word);
      }
      EXPECT_EQ(RunProgram({KEBLO_BINARY, out, empty, c.entry}).status, 1) << kind;
      const Finished check = List({"check", kind, out});
      EXPECT_EQ(check.out.find("UTF-16"), std::string::npos) << check.out;
    }
  }
}

// What clean keeps, it keeps as it was: only the comparisons fold letters.
TEST(ListToolTest, CleanKeepsEachEntryAsItWas) {
  ScratchDir dir;
  const std::string path = dir.Write("IN", "Winter\r\nSUMMER\r\nwinter\r\nAutumn\r\nsummerTIME\r\n");
  EXPECT_EQ(List({"clean", "--tcan", path}).out, "Winter\r\nSUMMER\r\nAutumn\r\nsummerTIME\r\n");
  EXPECT_EQ(List({"clean", "--pwdcan", path}).out, "Winter\r\nSUMMER\r\nAutumn\r\n");
}

// -o replaces a regular file of one name and nothing else, and the list
// keeps its owner and group where the caller can give them, never a setuid,
// setgid or sticky bit.
TEST(ListToolTest, CleanReplacesOnlyARegularFileAndKeepsItsOwners) {
  ScratchDir dir;
  const std::string input = dir.Write("IN", "b\na\n");
  const auto read = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string target = dir.Write("TARGET", "old\r\n");
  const std::string link = dir.path() + "/LINK", hard = dir.path() + "/HARD", fifo = dir.path() + "/FIFO",
                    sub = dir.path() + "/SUB";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  struct Case {
    std::string out, message;
  };
  for (const Case& c : {Case{link, "a symbolic link"}, Case{hard, "has other names"}, Case{fifo, "not a regular file"},
                        Case{sub, "not a regular file"}, Case{"/dev/null", "not a regular file"}}) {
    SCOPED_TRACE(c.out);
    const Finished done = RunProgram({kKebloList, "clean", "--tcan", input, "-o", c.out}, Stdout::kPipe, nullptr, 5);
    EXPECT_EQ(done.status, 2);
    EXPECT_NE(done.err.find(c.out + ": " + c.message), std::string::npos) << done.err;
  }
  struct stat status;
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(read(target), "old\r\n");
  ASSERT_EQ(stat(hard.c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 2u);

  // The bits that make a program run as another never survive a clean.
  const std::string marked = dir.Write("MARKED", "x\r\n");
  ASSERT_EQ(chmod(marked.c_str(), 07755), 0);
  ASSERT_EQ(List({"clean", "--tcan", input, "-o", marked}).status, 0);
  ASSERT_EQ(stat(marked.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(read(marked), "b\r\na\r\n");
  if (geteuid() != 0) return;
  // Root cleaning a user's list leaves it the user's, of its group.
  const std::string users = dir.Write("USERS", "y\r\n");
  ASSERT_EQ(chown(users.c_str(), 12345, 4242), 0);
  ASSERT_EQ(chmod(users.c_str(), 0640), 0);
  ASSERT_EQ(List({"clean", "--tcan", input, "-o", users}).status, 0);
  ASSERT_EQ(stat(users.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 12345u);
  EXPECT_EQ(status.st_gid, 4242u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // A user who cannot give the list its group takes the group's bits away.
  ASSERT_EQ(chown(dir.path().c_str(), 12345, 4343), 0);
  ASSERT_EQ(chmod(input.c_str(), 0644), 0);
  const Finished as_owner = RunProgram({"setpriv", "--reuid=12345", "--regid=4343", "--clear-groups", kKebloList,
                                        "clean", "--tcan", input, "-o", users});
  ASSERT_EQ(as_owner.status, 0) << as_owner.err;
  ASSERT_EQ(stat(users.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 12345u);
  EXPECT_EQ(status.st_gid, 4343u);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(ListToolTest, CheckReportsEachHazardAtItsLine) {
  ScratchDir dir;
  struct Case {
    const char* name;
    bool fragments;
    std::string list;
    std::string report;  // after "PATH:"
  } cases[] = {
      {"a byte-order mark", false, "\xEF\xBB\xBFwinter\r\n", "1: UTF-8 byte-order mark"},
      {"UTF-16", false, "\xFF\xFEw\0i\0"s, "1: UTF-16: keblo cannot read this list"},
      {"a NUL", false, "winter\r\nsum\0mer\r\n"s, "2: NUL byte: the rest of the line is no part of the entry"},
      {"a Ctrl-Z before the end", false, "winter\r\n\x1Asummer\r\n", "2: Ctrl-Z before the end: the 8 bytes"},
      {"a lone CR", false, "win\rter\r\n", "1: lone CR"},
      {"mixed line ends", false, "winter\r\nsummer\nautumn\r\n", "2: mixed line ends: 2 lines end in CR LF, 1 in LF"},
      {"mixed line ends, the odd one first", false, "winter\nsummer\r\nautumn\r\n",
       "1: mixed line ends: 2 lines end in CR LF, 1 in LF"},
      {"an empty PWDCAN line", true, "winter\r\n\r\n", "2: empty line: as a fragment it refuses every word"},
      {"an empty TCAN line", false, "winter\r\n\r\n", "2: empty line: refuses the empty word"},
      {"a comment", false, "#!comment: from john\r\nwinter\r\n", "1: looks like a comment"},
      {"a blank before", false, " winter\r\n", "1: blank or tab at the start"},
      {"a tab after", true, "winter\t\r\n", "1: blank or tab at the end"},
      {"a duplicate", false, "Winter\r\nsummer\r\nwINTER\r\n", "3: duplicate of line 1 (letters folded)"},
      {"a fragment that holds another", true, "winterzeit\r\nwinter\r\n", "1: holds line 2's fragment 'winter'"},
      {"the shortest it holds, not the one it starts with", true, "summerwind\r\nsummer\r\nwind\r\nmer\r\n",
       "1: holds line 4's fragment 'mer'"},
      {"of the shortest, the first", true, "windsand\r\nsand\r\nwind\r\n", "1: holds line 3's fragment 'wind'"},
      {"a short fragment", true, "winter\r\nme\r\n", "2: short fragment 'me' refuses "},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("L", c.list);
    const Finished check = List({"check", c.fragments ? "--pwdcan" : "--tcan", path});
    EXPECT_EQ(check.status, 1) << c.name << ": " << check.err;
    EXPECT_NE(check.out.find(path + ":" + c.report), std::string::npos) << c.name << ":\n" << check.out;
    EXPECT_NE(check.out.find(" in 1 list\n"), std::string::npos) << c.name << ":\n" << check.out;
  }
  // A clean pair of lists: nothing but the summary.
  const std::string tcan = dir.Write("TCAN", "Password\r\nletmein\r\n");
  const std::string pwdcan = dir.Write("PWDCAN", "winter\r\nsummer\r\n");
  const Finished clean = List({"check", "--tcan", tcan, "--pwdcan=" + pwdcan});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out,
            pwdcan +
                ": refuses 0.0% of random 12-character passwords of letters and digits, and 0.0% of 16-character "
                "ones with punctuation\n0 reports in 2 lists\n");
  // One letter refuses far more random words than four.
  const std::string shorts = dir.Write("S", "e\r\nqzxv\r\n7\r\n");
  const Finished ranked = List({"check", "--pwdcan", shorts});
  const size_t e = ranked.out.find(shorts + ":1: short fragment 'e'"), seven = ranked.out.find(shorts + ":3:");
  EXPECT_NE(e, std::string::npos) << ranked.out;
  EXPECT_NE(seven, std::string::npos) << ranked.out;
  EXPECT_EQ(ranked.out.find(shorts + ":2:"), std::string::npos) << ranked.out;
  // The whole list's share first: what a list of common passwords does as
  // PWDCAN, and what an empty line does.
  EXPECT_EQ(ranked.out.find(shorts + ": refuses "), 0u) << ranked.out;
  for (const auto& [list, percents] : std::vector<std::pair<std::string, std::string>>{
           {"123456\r\npassword\r\n1\r\nqwerty\r\n", "refuses 18.4% of random 12-character passwords of "
                                                      "letters and digits, and 16.8% of 16"},
           {"winter\r\n\r\n", "refuses 100.0% of random 12-character passwords of letters and digits, and 100.0%"},
       }) {
    const std::string path = dir.Write("C", list);
    const Finished shares = List({"check", "--pwdcan", path});
    EXPECT_EQ(shares.out.find(path + ": " + percents), 0u) << shares.out;
    EXPECT_EQ(List({"check", "--tcan", path}).out.find(path + ": refuses"), std::string::npos);
  }
  // A fragment as long as a random word refuses it: a list of a hundred of
  // check's own 2,000 random words (always the same ones) refuses 5% of them.
  std::mt19937 sample(20261224);
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string hundred;
  for (int w = 0; w < 100; ++w) {
    for (int c = 0; c < 12; ++c) hundred += kAlphabet[sample() % 62];
    hundred += "\r\n";
  }
  const std::string words = dir.Write("W", hundred);
  const Finished shares = List({"check", "--pwdcan", words});
  EXPECT_EQ(shares.out.find(words + ": refuses 5.0% of random 12-character"), 0u) << shares.out;
  // A CR after a NUL is no part of the entry, so no lone CR.
  const std::string nul_cr = dir.Write("N", "sum\0me\rr\r\n"s);
  const Finished after_nul = List({"check", "--tcan", nul_cr});
  EXPECT_EQ(after_nul.out, nul_cr + ":1: NUL byte: the rest of the line is no part of the entry\n1 report in 1 list\n");
  // A list that cannot be read, and is not counted among those checked.
  EXPECT_EQ(List({"check", "--tcan", dir.path() + "/missing"}).status, 2);
  const Finished one_missing = List({"check", "--tcan", dir.path() + "/missing", "--pwdcan", pwdcan});
  EXPECT_EQ(one_missing.status, 2);
  EXPECT_EQ(one_missing.out.substr(one_missing.out.find('\n') + 1), "0 reports in 1 list\n");
}

// A list of a hundred thousand lines over few letters, so that entries
// repeat and hold one another a great deal; some of every length up to 400,
// which the automaton tells apart; and the hazards check reports.
std::string ManyAlikeLines(unsigned seed) {
  std::mt19937 random(seed);
  std::string list;
  for (int i = 0; i < 100000; ++i) {
    const unsigned pick = random() % 100;
    std::string line;
    if (pick == 0) {
      line = " #" + std::to_string(random() % 50);
    } else if (pick == 1) {
      line = "ab\0cd\rx"s;
    } else if (pick < 4) {
      for (size_t n = 1 + random() % 400; n > 0; --n) line += "abcdABCD"[random() % 8];
    } else {
      for (size_t n = 1 + random() % 9; n > 0; --n) line += "abcdefgABCDEFG0"[random() % 15];
    }
    list += line + (random() % 10 == 0 ? "\n" : "\r\n");
  }
  return list;
}

// In a megabyte, sorted runs go to disk and are merged a few at a time, the
// fragments are tested against one another a block at a time, and the
// reports are sorted on disk too: the answers are those of plenty of memory.
TEST(ListToolTest, CheckAndCleanAnswerAlikeInLittleMemory) {
  constexpr int kSlowRun = 600;  // (under the thread sanitizer, a minute or two)
  ScratchDir dir;
  const std::string list = ManyAlikeLines(31);
  const std::string path = dir.Write("L", list);
  const auto entries = reference::Entries(list);
  for (bool fragments : {false, true}) {
    const std::string kind = fragments ? "--pwdcan" : "--tcan";
    SCOPED_TRACE(kind);
    const Finished plenty = List({"check", kind, path}, kSlowRun);
    const Finished little = List({"check", kind, path, "--memory", "1M"}, kSlowRun);
    ASSERT_EQ(plenty.status, 1) << plenty.err;
    ASSERT_EQ(little.status, 1) << little.err;
    // A fragment that holds several is reported with the first that a block
    // finds: the same lines, each naming a fragment it holds.
    const auto lines = [&](const std::string& out) {
      std::vector<std::string> all;
      std::istringstream in(out);
      size_t holding = 0;
      for (std::string line; std::getline(in, line);) {
        const size_t holds = line.find(": holds line ");
        if (holds != std::string::npos) {
          ++holding;
          const size_t of = std::stoul(line.substr(path.size() + 1)), held = std::stoul(line.substr(holds + 13));
          const size_t quote = line.find("'s fragment '") + 13;
          const std::string fragment = line.substr(quote, line.rfind('\'') - quote);
          EXPECT_TRUE(reference::WholeWordRefuses(fragment, entries[held - 1])) << line;
          EXPECT_LT(entries[held - 1].size(), entries[of - 1].size()) << line;
          EXPECT_TRUE(reference::FragmentRefuses(entries[of - 1], entries[held - 1])) << line;
          line.resize(holds);
        }
        all.push_back(line);
      }
      EXPECT_EQ(holding > 1000, fragments);
      return all;
    };
    EXPECT_EQ(lines(little.out), lines(plenty.out));
    // clean gives the same bytes.
    const Finished clean_plenty = List({"clean", kind, path, "--drop-comments"}, kSlowRun);
    const Finished clean_little = List({"clean", kind, path, "--drop-comments", "--memory=1M"}, kSlowRun);
    ASSERT_EQ(clean_little.status, 0) << clean_little.err;
    EXPECT_EQ(clean_little.out, clean_plenty.out);
    EXPECT_EQ(clean_little.err, clean_plenty.err);
    EXPECT_GT(reference::Entries(clean_plenty.out).size(), fragments ? 5u : 10000u);
  }
  // Where no entry fits in what the memory allows, a clear refusal.
  const std::string long_line = dir.Write("LONG", "winter\r\n" + std::string(300000, 'x') + "\r\n");
  for (const char* command : {"check", "clean"}) {
    const Finished refused = List({command, "--pwdcan", long_line, "--memory", "1M"});
    EXPECT_EQ(refused.status, 2) << command;
    EXPECT_NE(refused.err.find(long_line + ":2: an entry longer than 131072 bytes"), std::string::npos) << refused.err;
    EXPECT_EQ(List({command, "--pwdcan", long_line}).status, 0) << command;
  }
}

// A cost guard: two million lines, 24 MB, in four megabytes: the sorted
// runs and the reports are on disk, not in memory.
TEST(ListToolTest, CheckAndCleanStayWithinTheirMemory) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a sanitizer or an emulator needs its own address space";
  ScratchDir dir;
  std::mt19937 random(5);
  std::vector<std::string> words(20000);
  for (std::string& word : words) {
    for (int n = 0; n < 9; ++n) word += "abcdefghijklmnopqrstuvwxyz"[random() % 26];
  }
  std::string list;
  for (int i = 0; i < 2000000; ++i) list += words[random() % words.size()] + "\r\n";
  const std::string path = dir.Write("L", list);
  const std::string peak_file = dir.path() + "/peak";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"check", "--pwdcan", path}, {"check", "--tcan", path},
        {"clean", "--pwdcan", path, "-o", dir.path() + "/OUT"}}) {
    std::vector<std::string> args = {KEBLO_PEAK, peak_file, kKebloList};
    args.insert(args.end(), command.begin(), command.end());
    args.push_back("--memory=4M");
    const Finished done = RunProgram(args, Stdout::kPipe, nullptr, 120);
    EXPECT_EQ(done.status, command[0] == "check" ? 1 : 0) << done.err;
    long peak_kib = 0;
    std::ifstream(peak_file) >> peak_kib;
    EXPECT_LE(peak_kib, 12 * 1024) << command[0] << " " << command[1] << ": peak RSS in KiB";
  }
}

// A wrong call ends with 2 and says what is wrong; --help and -h after any
// command show the help.
TEST(ListToolTest, AWrongCallSaysWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // in what is written on the error stream
  } cases[] = {
      {{}, "Usage: keblo-list COMMAND"},
      {{"frobnicate"}, "no command 'frobnicate'"},
      {{"check"}, "check: name the lists with --tcan FILE or --pwdcan FILE"},
      {{"check", "list"}, "check: 'list' is no option here"},
      {{"check", "--tcan", "a", "--memory"}, "check: --memory takes a size such as 64M or 1G"},
      {{"check", "--tcan", "a", "--memory", "lots"}, "check: --memory takes a size such as 64M or 1G"},
      {{"clean", "--tcan"}, "clean: --tcan takes a file"},
      {{"clean", "list"}, "clean: 'list' is no option here"},
      {{"clean", "--tcan", "a", "--drop-empty=yes"}, "clean: --drop-empty takes no value"},
      {{"check", "--tcan", "a", "--drop-empty"}, "check: no option '--drop-empty'"},
      {{"clean", "--tcan", "a", "--pwdcan", "b"}, "clean: one list at a time"},
      {{"clean", "--tcan", "a", "--min-length", "x"}, "clean: --min-length takes a number of bytes, not 'x'"},
      {{"clean", "--tcan", "a", "--memory"}, "clean: --memory takes a size such as 64M or 1G"},
      {{"why", "-x", "a", "b"}, "why: no option '-x'"},
      {{"why", "a"}, "why: give TCAN, PWDCAN and perhaps the word"},
#ifndef _WIN32
      {{"index"}, "index: which list?"},
      {{"index", "a", "b"}, "index: one list at a time"},
      {{"index", "a", "--memory"}, "index: --memory takes a size such as 64M or 1G"},
      {{"index", "--frob", "a"}, "index: no option '--frob'"},
      {{"index", "a", "--pwdcan"}, "index: --pwdcan takes a file"},
      {{"index", "--tcan", "a", "b"}, "index: one list at a time"},
#endif
  };
  for (const Case& c : cases) {
    const Finished run = List(c.args);
    EXPECT_EQ(run.status, 2) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.said << ": " << run.err;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"check", "-h"}, {"why", "--help"}, {"index", "--verify", "--help"}}) {
    const Finished help = List(args);
    EXPECT_EQ(help.status, 0) << args.back();
    EXPECT_EQ(help.out.find("Usage: keblo-list COMMAND"), 0u) << args.back();
  }
  const Finished version = List({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "keblo-list " KEBLO_VERSION "\n");
}

}  // namespace
}  // namespace keblo
