// The platform's several-core path, in process, with a hook on its reads at
// an offset: that it really shares the work, and that a list rewritten in
// place while it is read is read again front to back. Each run is made in a
// child process of its own, which keeps the platform's per-process state
// (the workers' stacks) fresh.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keblo.h"
#include "platform.h"
#include "process.h"

namespace keblo {
namespace {

// Runs `body` in a child process and gives back the text it returns.
std::string InChild(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const std::string text = body();
    if (write(out[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(out[1]);
  const std::string text = ReadAllFrom(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
  return text;
}

int Screen(const std::string& tcan, const std::string& pwdcan, const std::string& word) {
  std::string args[] = {"keblo", tcan, pwdcan, word};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  return static_cast<int>(Run(4, argv));
}

// 4.8 MB of lines that refuse nothing, with `last` as the last line.
std::string BigList(const std::string& last) {
  std::string list;
  char line[32];
  for (int i = 0; i < 320000; ++i) {
    std::snprintf(line, sizeof line, "filler%07d\r\n", i);
    list += line;
  }
  return list + last;
}

unsigned UsableCpus() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<unsigned>(CPU_COUNT(&allowed)) : 1;
}

std::mutex hook_mutex;
std::condition_variable another_read;
std::set<std::thread::id> readers;
bool first_waited = false;

TEST(PlatformPosixTest, SeveralThreadsReadABigList) {
  if (UsableCpus() < 2) GTEST_SKIP() << "one CPU: keblo reads with one thread";
  ScratchDir dir;
  const std::string list = dir.Write("TCAN", BigList("needle\r\n"));
  const std::string empty = dir.Write("empty", "");
  const std::string got = InChild([&] {
    platform::test::before_read_at = [](uint64_t, size_t) {
      std::unique_lock<std::mutex> lock(hook_mutex);
      readers.insert(std::this_thread::get_id());
      another_read.notify_all();
      // The first read, whichever thread makes it, waits until another
      // thread has read too (or for long), so that the others have come up
      // and taken chunks however slowly a loaded machine runs them, and
      // however the threads come to the chunks.
      if (!first_waited) {
        first_waited = true;
        another_read.wait_for(lock, std::chrono::seconds(10), [] { return readers.size() >= 2; });
      }
    };
    const int status = Screen(list, empty, "NEEDLE");
    return std::to_string(status) + " " + std::to_string(readers.size());
  });
  EXPECT_EQ(got.substr(0, 2), "1 ");
  EXPECT_GE(std::stoi(got.substr(2)), 2) << "threads that read the list";
}

std::string rewritten_path;
uint64_t rewrite_from = 0;
bool rewritten = false;

// A read hook: before the first read from `rewrite_from` on, the list's
// last line, "needle", moves over its first line, which is as long.
void MoveTheNeedle(uint64_t offset, size_t) {
  const std::lock_guard<std::mutex> lock(hook_mutex);
  if (rewritten || offset < rewrite_from) return;
  rewritten = true;
  std::FILE* file = std::fopen(rewritten_path.c_str(), "r+b");
  if (file == nullptr) abort();
  std::fputs("needle\r\nzzzzz\r\n", file);
  std::fflush(file);
  std::fseek(file, -8, SEEK_END);
  std::fputs("zzzzzz\r\n", file);
  std::fclose(file);
}

TEST(PlatformPosixTest, ListRewrittenInPlaceIsReadAgain) {
  // While the last chunks are read, the refusing entry moves from the last
  // line to the first, and is in the file at every moment. No front-to-back
  // reading can miss it; chunks read before and after the move would.
  ScratchDir dir;
  const std::string bytes = BigList("needle\r\n");
  const std::string empty = dir.Write("empty", "");
  for (bool as_tcan : {true, false}) {
    rewritten_path = dir.Write("list", bytes);
    rewrite_from = bytes.size() - 64 * 1024;
    rewritten = false;
    // Times well in the past, so that the rewrite shows in them whatever
    // the file system's clock granularity.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, rewritten_path.c_str(), past, 0), 0);
    usleep(50000);  // and its status-change time, now, well behind too

    const std::string got = InChild([&] {
      platform::test::before_read_at = MoveTheNeedle;
      return std::to_string(as_tcan ? Screen(rewritten_path, empty, "needle") : Screen(empty, rewritten_path, "xneedlex"));
    });
    EXPECT_EQ(got, "1") << (as_tcan ? "TCAN" : "PWDCAN");
  }
}

// The same move, on a file system of whole-second times and within the
// second the list was written in: size and times then stay as they were, and
// only the list's recent change tells that the chunks may be of two moments.
TEST(PlatformPosixTest, ListChangedWithinItsClocksTickIsReadAgain) {
  if (kEmulated) GTEST_SKIP() << "an emulator takes more than the second the test needs";
  WholeSecondFileSystem coarse;
  if (!coarse.Usable()) GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device";
  const std::string bytes = BigList("needle\r\n");
  const std::string empty = coarse.path() + "/empty";
  std::ofstream(empty, std::ios::binary) << "";
  int tries = 0;
  std::string got;
  for (;; ++tries) {
    // Early in a second, so that the write and the move share it.
    struct timespec now;
    do {
      usleep(1000);
      clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_nsec > 100000000);
    rewritten_path = coarse.path() + "/list";
    std::ofstream(rewritten_path, std::ios::binary | std::ios::trunc) << bytes;
    struct stat written;
    ASSERT_EQ(stat(rewritten_path.c_str(), &written), 0);
    ASSERT_EQ(written.st_mtim.tv_nsec, 0) << "not a file system of whole seconds";
    rewrite_from = bytes.size() - 64 * 1024;
    rewritten = false;
    got = InChild([&] {
      platform::test::before_read_at = MoveTheNeedle;
      return std::to_string(Screen(rewritten_path, empty, "needle"));
    });
    struct stat moved;
    ASSERT_EQ(stat(rewritten_path.c_str(), &moved), 0);
    // The move showed in no time stamp: the case this test is for.
    if (moved.st_mtim.tv_sec == written.st_mtim.tv_sec && moved.st_ctim.tv_sec == written.st_ctim.tv_sec) break;
    if (tries == 5) GTEST_SKIP() << "the second ended before the move, again and again: too slow a machine";
  }
  EXPECT_EQ(got, "1");
}

uint64_t fail_from = 0;

// A read at an offset that fails (EIO) is no end of the list, on the
// several-core path as front to back: the list's "Couldn't read" status,
// unless a refusal comes before the failure in the file. Failures from a
// chunk boundary, a byte either side of one, and within the first read.
TEST(PlatformPosixTest, AChunkReadThatFailsIsNoEnd) {
  if (UsableCpus() < 2) GTEST_SKIP() << "one CPU: keblo reads with one thread";
  ScratchDir dir;
  const std::string empty = dir.Write("empty", "");
  const std::string plain = dir.Write("plain", BigList("zzz\r\n"));
  const std::string early = dir.Write("early", "needle\r\n" + BigList("zzz\r\n"));
  usleep(50000);  // written well before the reads, so that their answers count
  const uint64_t chunk = 256 * 1024;
  for (uint64_t from : {uint64_t{48 * 1024}, chunk, chunk - 1, chunk + 1, 5 * chunk, 18 * chunk - 100}) {
    SCOPED_TRACE("reads fail from " + std::to_string(from));
    fail_from = from;
    const std::string got = InChild([&] {
      alarm(20);
      platform::test::fail_read_at = [](uint64_t offset, size_t capacity) { return offset + capacity > fail_from; };
      return std::to_string(Screen(plain, empty, "needle")) + std::to_string(Screen(empty, plain, "xneedlex")) +
             std::to_string(Screen(early, empty, "needle")) + std::to_string(Screen(empty, early, "xneedlex"));
    });
    // (A read of the first 64 KiB that fails takes the first line with it.)
    EXPECT_EQ(got, from < 64 * 1024 ? "2222" : "2211");
  }
}

// Reads of an index that fail make keblo read the list, and never hang.
TEST(PlatformPosixTest, AnIndexThatCannotBeReadIsNoAnswer) {
  ScratchDir dir;
  const std::string empty = dir.Write("empty", "");
  const std::string list = dir.Write("list", "alpha\r\n");
  ASSERT_EQ(RunProgram({KEBLO_LIST_BINARY, "index", list}).status, 0);
  for (uint64_t from : {uint64_t{0}, uint64_t{1}, uint64_t{128}, uint64_t{129}}) {
    SCOPED_TRACE("reads fail from " + std::to_string(from));
    fail_from = from;
    const std::string got = InChild([&] {
      alarm(20);
      platform::test::fail_read_at = [](uint64_t offset, size_t capacity) { return offset + capacity > fail_from; };
      return std::to_string(Screen(list, empty, "ALPHA")) + std::to_string(Screen(list, empty, "beta")) +
             std::to_string(Screen(empty, list, "xalphax"));
    });
    EXPECT_EQ(got, "101");
  }
}

size_t list_size = 0, read_bytes = 0;

TEST(PlatformPosixTest, WorkersReadEachByteAboutOnce) {
  // Each worker reads its chunk and the word's length past it: for any
  // word, the bytes read stay within a tenth of the list's size.
  if (UsableCpus() < 2) GTEST_SKIP() << "one CPU: keblo reads with one thread";
  ScratchDir dir;
  const std::string bytes = BigList("needle\r\n");
  const std::string list = dir.Write("PWDCAN", bytes);
  const std::string empty = dir.Write("empty", "");
  for (size_t word_size : {size_t{8}, size_t{4000}, size_t{131071}}) {
    list_size = bytes.size();
    const std::string got = InChild([&] {
      read_bytes = 0;
      platform::test::before_read_at = [](uint64_t offset, size_t capacity) {
        const std::lock_guard<std::mutex> lock(hook_mutex);
        if (offset < list_size) read_bytes += std::min<size_t>(capacity, list_size - offset);
      };
      Screen(empty, list, std::string(word_size, 'x'));
      return std::to_string(read_bytes);
    });
    EXPECT_GE(std::stod(got), static_cast<double>(bytes.size())) << word_size << "-byte word";
    EXPECT_LE(std::stod(got), 1.1 * static_cast<double>(bytes.size())) << word_size << "-byte word";
  }
}

// What a program that calls the screening itself sees of the process: the
// same threads (the workers have all ended), the same CPUs for its thread,
// the same signal handlers and umask.
std::string ProcessAsItIs() {
  std::string state;
  size_t threads = 0;
  if (auto* tasks = kCountsThreads ? opendir("/proc/self/task") : nullptr) {
    while (const dirent* e = readdir(tasks)) threads += e->d_name[0] != '.';
    closedir(tasks);
  }
  state += "threads " + std::to_string(threads);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  state += ", CPUs " + std::to_string(CPU_COUNT(&allowed));
  for (int signal : {SIGPIPE, SIGBUS, SIGSEGV, SIGINT, SIGTERM, SIGALRM}) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    state += ", " + std::to_string(signal) + ":" + std::to_string(reinterpret_cast<uintptr_t>(now.sa_handler));
  }
  const mode_t mask = umask(022);
  umask(mask);
  return state + ", umask " + std::to_string(mask);
}

std::string Found(const std::string& tcan, const std::string& pwdcan, const std::string& word, bool line_wanted) {
  ScreenOptions options;
  options.line_wanted = line_wanted;
  std::string entry(word.size(), '\0');
  const ByteView view{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
  const Screened s = keblo::Screen(tcan.c_str(), pwdcan.c_str(), view, options,
                                   reinterpret_cast<unsigned char*>(entry.data()));
  entry.resize(s.entry_size);
  return std::to_string(static_cast<int>(s.finding)) + " [" + entry + "] " + std::to_string(s.line_offset) + " " +
         std::to_string(s.line);
}

TEST(PlatformPosixTest, AScreeningInsideAnotherProgramTellsWhatDecidedAndLeavesTheProcessAsItWas) {
  ScratchDir dir;
  const std::string filler = "lf\nends\nonly\n" + BigList("");
  const std::string pwdcan = dir.Write("PWDCAN", filler + "NeeDle\r\n");
  const std::string tcan = dir.Write("TCAN", filler + "Whole Word\r\n");
  const std::string empty = dir.Write("empty", "");
  const std::string missing = dir.path() + "/missing";
  usleep(50000);  // written well before the reads, so that the several-core answers count
  const std::string offset = std::to_string(filler.size()), line = std::to_string(320004);
  const std::string got = InChild([&] {
    alarm(60);
    readers.clear();
    first_waited = false;
    platform::test::before_read_at = [](uint64_t, size_t) {
      std::unique_lock<std::mutex> lock(hook_mutex);
      readers.insert(std::this_thread::get_id());
      another_read.notify_all();
      // As in SeveralThreadsReadABigList: the first read waits for another
      // thread's, which a loaded machine may start late.
      if (!first_waited) {
        first_waited = true;
        another_read.wait_for(lock, std::chrono::seconds(10), [] { return readers.size() >= 2; });
      }
    };
    const std::string before = ProcessAsItIs();
    std::string found;
    for (bool line_wanted : {false, true}) {
      found += Found(tcan, pwdcan, "a needlework", line_wanted) + "; ";
      found += Found(tcan, pwdcan, "WHOLE WORD", line_wanted) + "; ";
    }
    found += Found(tcan, empty, "needles", false) + "; " + Found(missing, empty, "x", false) + "; " +
             Found(empty, missing, "x", false) + "; " + Found(empty, "/proc/self/mem", "x", false);
    const std::string after = ProcessAsItIs();
    return found + "\n" + (before == after ? "as it was" : before + " | " + after) + "\n" +
           std::to_string(readers.size());
  });
  const auto refused = [&](int finding, const std::string& entry, const std::string& l) {
    return std::to_string(finding) + " [" + entry + "] " + offset + " " + l + "; ";
  };
  EXPECT_EQ(got.substr(0, got.find('\n')),
            refused(1, "NeeDle", "0") + refused(2, "Whole Word", "0") + refused(1, "NeeDle", line) +
                refused(2, "Whole Word", line) + "0 [] 0 0; 3 [] 0 0; 4 [] 0 0; 5 [] 0 0");
  EXPECT_EQ(got.substr(got.find('\n') + 1, got.rfind('\n') - got.find('\n') - 1), "as it was");
  if (UsableCpus() >= 2) {
    EXPECT_GE(std::stoi(got.substr(got.rfind('\n') + 1)), 2) << "threads that read the lists";
  }
}

// Calls at once from several threads each get their own answer.
TEST(PlatformPosixTest, ScreeningsAtOnceOnSeveralThreads) {
  ScratchDir dir;
  const std::string pwdcan = dir.Write("PWDCAN", BigList("batter\r\n"));
  const std::string tcan = dir.Write("TCAN", "dragon\r\nletmein\r\n");
  usleep(50000);
  const std::string got = InChild([&] {
    alarm(60);
    const char* const words[] = {"dragon", "abatteR", "x", "LetMeIn"};
    const char* const want[] = {"2 [dragon]", "1 [batter]", "0 []", "2 [letmein]"};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&, t] {
        for (int round = 0; round < 6; ++round) {
          const int w = (t + round) % 4;
          const std::string found = Found(tcan, pwdcan, words[w], false);
          if (found.compare(0, std::strlen(want[w]), want[w]) != 0) ++wrong;
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    return std::to_string(wrong.load());
  });
  EXPECT_EQ(got, "0");
}

}  // namespace
}  // namespace keblo
