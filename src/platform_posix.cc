// keblo on Linux and other POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "keblo.h"
#include "list_index.h"
#include "platform.h"

namespace platform {

#ifdef KEBLO_TEST_HOOKS
void (*test::before_read_at)(uint64_t offset, size_t capacity) = nullptr;
bool (*test::fail_read_at)(uint64_t offset, size_t capacity) = nullptr;
#endif

namespace {

long ReadFileAt(int fd, unsigned char* destination, size_t capacity, uint64_t offset) {
  ssize_t got;
  do {
#ifdef KEBLO_TEST_HOOKS
    if (test::fail_read_at != nullptr && test::fail_read_at(offset, capacity)) {
      errno = EIO;
      got = -1;
      break;
    }
#endif
    got = pread(fd, destination, capacity, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<long>(got);
}

// The CPUs this process may run on, one worker on each, the one this thread
// is on first: this thread is worker 0 and stays where it is. The others
// start bound to the rest: a new thread left to itself may first run on its
// creator's CPU, and may stay there for the whole run.
#ifdef __linux__
int cpus[CPU_SETSIZE];
unsigned cpu_count = 0;
#endif

struct Thread {
  void (*work)(void*);
  void* context;
};

void* RunThread(void* start) {
  const Thread thread = *static_cast<Thread*>(start);
  delete static_cast<Thread*>(start);
  thread.work(thread.context);
  return nullptr;
}

// The workers' stacks, one block for each screening, taken before any worker
// starts: a thread that maps its own stack while others run makes every
// CPU they run on drop its address translations, costly on a virtual
// machine. A worker may outlive its pass by a little, so a block is never
// given back; it stays reachable from here.
#if defined(__SANITIZE_THREAD__)
#define KEBLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEBLO_TSAN 1
#endif
#endif
#ifdef KEBLO_TSAN
constexpr size_t kStackSize = 4 << 20;  // ThreadSanitizer's own frames need far more
#else
constexpr size_t kStackSize = 128 * 1024;
#endif
unsigned char* stack_blocks[8];
unsigned stack_block_count = 0;
unsigned char* stacks = nullptr;

bool TakeStacks(unsigned workers) {
  stacks = nullptr;
  if (stack_block_count == sizeof stack_blocks / sizeof stack_blocks[0]) return false;
  void* block = nullptr;
  if (posix_memalign(&block, 4096, kStackSize * workers) != 0) return false;
  stacks = stack_blocks[stack_block_count++] = static_cast<unsigned char*>(block);
  return true;
}

}  // namespace

// Large enough that the read calls cost little, small enough that what was
// just read is still in the core's own cache when it is scanned.
const size_t kReadAhead = 256 * 1024;

bool OpenList(const char* path, ListFile* file) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Linux opens a directory for reading and only fails at the first read;
  // a directory is no list, so it fails here, like a missing file.
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    close(fd);
    return false;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file->handle = fd;
  return true;
}

long ReadList(ListFile file, unsigned char* destination, size_t capacity) {
  ssize_t got;
  do {
    got = read(static_cast<int>(file.handle), destination, capacity);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<long>(got);
}

void CloseList(ListFile file) { close(static_cast<int>(file.handle)); }

bool OpenIndex(const char* path, ListFile list, IndexFile* index) {
  const size_t length = strlen(path);
  char* name = static_cast<char*>(malloc(length + sizeof keblo::list_index::kSuffix));
  if (name == nullptr) return false;
  memcpy(name, path, length);
  memcpy(name + length, keblo::list_index::kSuffix, sizeof keblo::list_index::kSuffix);
  int fd;
  // Not through a symbolic link, which anyone who can write beside the list
  // could point anywhere, and not blocking on a FIFO of that name: neither
  // is an index.
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  free(name);
  if (fd < 0) return false;
  struct stat own, of_list;
  if (fstat(fd, &own) != 0 || fstat(static_cast<int>(list.handle), &of_list) != 0) {
    close(fd);
    return false;
  }
  *index = IndexFile{fd, keblo::list_index::FactsOf(own), keblo::list_index::FactsOf(of_list)};
  return true;
}

long ReadIndexAt(void* context, unsigned char* destination, size_t capacity, uint64_t offset) {
  return ReadFileAt(static_cast<int>(static_cast<const IndexFile*>(context)->handle), destination, capacity, offset);
}

void CloseIndex(const IndexFile& index) { close(static_cast<int>(index.handle)); }

long ReadListAt(ListFile file, unsigned char* destination, size_t capacity, uint64_t offset) {
#ifdef KEBLO_TEST_HOOKS
  if (test::before_read_at != nullptr) test::before_read_at(offset, capacity);
#endif
  return ReadFileAt(static_cast<int>(file.handle), destination, capacity, offset);
}

namespace {

// Lists the CPUs in `cpus`, this thread's first, for keblo's own workers.
#ifdef __linux__
void ListCpus() {
  cpu_set_t allowed;
  cpu_count = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int here = sched_getcpu();
  if (here >= 0 && CPU_ISSET(here, &allowed)) cpus[cpu_count++] = here;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed) && cpu != here) cpus[cpu_count++] = cpu;
  }
}
#else
void ListCpus() {}
#endif

}  // namespace

unsigned UsableCpus() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  const int count = CPU_COUNT(&allowed);
#else
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return count > 1 ? static_cast<unsigned>(count) : 1;
}

bool ListFacts(ListFile file, keblo::list_index::FileFacts* facts) {
  struct stat status;
  if (fstat(static_cast<int>(file.handle), &status) != 0) return false;
  *facts = keblo::list_index::FactsOf(status);
  return true;
}

int64_t NowNsec() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return INT64_MIN;  // (before any list settled)
  return keblo::list_index::Nsec(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

bool PrepareWorkers(unsigned workers) {
  if (!TakeStacks(workers)) return false;
  ListCpus();  // the workers start pinned to these
  return true;
}

bool StartWorker(void (*work)(void*), void* context, unsigned i) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstack(&attributes, stacks + kStackSize * i, kStackSize);
#ifdef __linux__
  if (i < cpu_count) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[i], &one);
    pthread_attr_setaffinity_np(&attributes, sizeof one, &one);
  }
#endif
  Thread* start = new (std::nothrow) Thread{work, context};
  pthread_t thread;
  const bool started = start != nullptr && pthread_create(&thread, &attributes, RunThread, start) == 0;
  if (!started) delete start;
  pthread_attr_destroy(&attributes);
  return started;
}

namespace {

void WriteLineTo(int fd, const char* text) {
  char line[128];
  size_t size = 0;
  while (text[size] != '\0' && size + 1 < sizeof line) {
    line[size] = text[size];
    ++size;
  }
  line[size++] = '\n';
  for (size_t done = 0; done < size;) {
    ssize_t wrote = write(fd, line + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace

void WriteLine(const char* text) { WriteLineTo(STDOUT_FILENO, text); }

void WriteErrorLine(const char* text) { WriteLineTo(STDERR_FILENO, text); }

unsigned char* WorkingMemory(size_t size) {
  void* memory = nullptr;
  return posix_memalign(&memory, 4096, size) == 0 ? static_cast<unsigned char*>(memory) : nullptr;
}

void ReleaseMemory(unsigned char* memory) { free(memory); }

}  // namespace platform

#ifndef KEBLO_NO_MAIN  // in-process tests and fuzzers bring their own
int main(int argc, char** argv) {
  // A reader that went away must not turn status 2 into death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // The word is often a password: keep a copy and blank it where ps(1) and
  // /proc/PID/cmdline show the arguments, the third and any after it. (Its
  // length still shows, as NULs; the moment before this, shell history and
  // scripts are out of keblo's reach.)
  if (argc >= 4) {
    const size_t size = strlen(argv[3]);
    char* word = static_cast<char*>(malloc(size + 1));
    if (word == nullptr) return static_cast<int>(keblo::NotEnoughMemory());
    memcpy(word, argv[3], size + 1);
    for (int i = 3; i < argc; ++i) memset(argv[i], 0, strlen(argv[i]));
    argv[3] = word;
  }
  return static_cast<int>(keblo::Run(argc, argv));
}
#endif
