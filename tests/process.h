#ifndef KEBLO_TESTS_PROCESS_H_
#define KEBLO_TESTS_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace keblo {

// Whether keblo runs under an emulator (a cross build): then the memory and
// the command line that the system sees are the emulator's.
#ifdef KEBLO_EMULATOR
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// Whether a program's peak memory is its own to measure: not under a
// sanitizer, whose own memory would be counted, nor an emulator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;  // the sanitizer's own memory would be counted
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = !kEmulated;
#endif
#else
constexpr bool kMeasuresMemory = !kEmulated;
#endif

// Whether a process's threads are its own to count: a sanitizer and an
// emulator keep threads of their own, which come and go as they like.
constexpr bool kCountsThreads = kMeasuresMemory;

// What keblo writes, each line ended as on Linux.
const std::string kUsage =
    "Usage: KEBLO <TCAN> <PWDCAN> <word>\n"
    "Errorlevel is 0 if the word is NOT found in TCAN,\n"
    "else if found it's 1.\n";
const std::string kNoTcan = "Couldn't open the \\duv\\main\\TCAN file!\n";
const std::string kNoPwdcan = "Couldn't open the \\duv\\main\\PWDCAN file!\n";
const std::string kBadTcan = "Couldn't read the \\duv\\main\\TCAN file!\n";
const std::string kBadPwdcan = "Couldn't read the \\duv\\main\\PWDCAN file!\n";
const std::string kNoMemory = "Not enough memory\n";

// Whether keblo is linked statically: a dynamically linked one needs
// memory and stack for the dynamic loader before it starts.
constexpr bool kStatic = KEBLO_LINKED_STATICALLY;

struct Finished {
  int status = -1;  // exit status, or 128 + signal; -2 when it had to be killed
  std::string out;
  std::string err;
  long peak_kib = 0;  // maximum resident set size
};

enum class Stdout { kPipe, kClosed, kFull, kBrokenPipe };

inline std::string ReadAllFrom(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  close(fd);
  return text;
}

// Runs `args` (argv[0] is the program) and collects what it wrote. `meanwhile`
// runs in this process while the program does, for instance to feed a FIFO;
// a program still running `timeout_s` seconds after that is killed.
// With `address_space_kib`, the program gets no more address space than
// that; `child` is set to its process id before `meanwhile` runs.
inline Finished RunProgram(const std::vector<std::string>& args, Stdout stdout_kind = Stdout::kPipe,
                           const std::function<void()>& meanwhile = nullptr, int timeout_s = 30,
                           long address_space_kib = 0, pid_t* child = nullptr) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) abort();
  if (stdout_kind == Stdout::kBrokenPipe) close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    if (stdout_kind == Stdout::kFull) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    close(out[1]), close(err[0]), close(err[1]);
    if (stdout_kind != Stdout::kBrokenPipe) close(out[0]);
    if (stdout_kind == Stdout::kClosed) close(1);
    if (address_space_kib > 0) {
      const struct rlimit limit = {static_cast<rlim_t>(address_space_kib) * 1024,
                                   static_cast<rlim_t>(address_space_kib) * 1024};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<std::string> words;
    for (const auto& a : args) {
#ifdef KEBLO_EMULATOR
      // A program built for another machine runs under its emulator.
      if (a == KEBLO_BINARY || a == KEBLO_PEAK || a == KEBLO_LIST_BINARY) {
        const std::string emulator = KEBLO_EMULATOR;
        for (size_t from = 0, tab; from <= emulator.size(); from = tab + 1) {
          tab = emulator.find('\t', from);
          if (tab == std::string::npos) tab = emulator.size();
          words.push_back(emulator.substr(from, tab - from));
        }
      }
#endif
      words.push_back(a);
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (child != nullptr) *child = pid;
  if (meanwhile) meanwhile();
  Finished done;
  int wstatus = 0;
  struct rusage usage {};
  // What it writes is taken as it comes: a pipe holds only so much.
  struct pollfd streams[2] = {{stdout_kind != Stdout::kBrokenPipe ? out[0] : -1, POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&done.out, &done.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  for (;;) {
    pid_t ended = wait4(pid, &wstatus, WNOHANG, &usage);
    if (ended == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &wstatus, 0, &usage);
      done.status = -2;
      break;
    }
    if (poll(streams, 2, 10) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || (streams[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char chunk[65536];
      const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<size_t>(got));
      } else {
        streams[i].fd = -1;  // its end; closed below
      }
    }
  }
  if (stdout_kind != Stdout::kBrokenPipe) done.out += ReadAllFrom(out[0]);
  done.err += ReadAllFrom(err[0]);
  if (done.status != -2) {
    done.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  done.peak_kib = usage.ru_maxrss;
  return done;
}

// A scratch directory that goes away with the test.
class ScratchDir {
 public:
  // In `parent`, by default $TMPDIR or /tmp.
  explicit ScratchDir(std::string parent = "") {
    const char* tmp = getenv("TMPDIR");
    if (parent.empty()) parent = tmp != nullptr ? tmp : "/tmp";
    std::string pattern = parent + "/keblo-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) abort();
    path_ = name.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::string path_;
};

// A small file system whose time stamps keep whole seconds (ext2 with
// 128-byte inodes), mounted from an image in a scratch directory, as lists
// on FAT or an old NFS server have them. Needs root, mkfs.ext2 and a loop
// device: Usable() says whether it got them.
class WholeSecondFileSystem {
 public:
  WholeSecondFileSystem() {
    if (geteuid() != 0) return;
    const std::string image = dir_.path() + "/image";
    mount_point_ = dir_.path() + "/mnt";
    if (mkdir(mount_point_.c_str(), 0755) != 0) return;
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(("truncate -s 32M " + image + quiet).c_str()) != 0 ||
        std::system(("mkfs.ext2 -q -F -I 128 " + image + quiet).c_str()) != 0 ||
        std::system(("mount -o loop " + image + " " + mount_point_ + quiet).c_str()) != 0) {
      return;
    }
    mounted_ = true;
  }
  ~WholeSecondFileSystem() {
    if (mounted_ && std::system(("umount " + mount_point_ + " >/dev/null 2>&1").c_str()) != 0) {
      std::fprintf(stderr, "could not unmount %s\n", mount_point_.c_str());
    }
  }
  bool Usable() const { return mounted_; }
  const std::string& path() const { return mount_point_; }

 private:
  ScratchDir dir_;
  std::string mount_point_;
  bool mounted_ = false;
};

}  // namespace keblo

#endif  // KEBLO_TESTS_PROCESS_H_
