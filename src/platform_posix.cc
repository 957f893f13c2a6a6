// keblo on Linux and other POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keblo.h"
#include "platform.h"

namespace platform {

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

void WriteLine(const char* text) {
  char line[128];
  size_t size = 0;
  while (text[size] != '\0' && size + 1 < sizeof line) {
    line[size] = text[size];
    ++size;
  }
  line[size++] = '\n';
  for (size_t done = 0; done < size;) {
    ssize_t wrote = write(STDOUT_FILENO, line + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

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
  return static_cast<int>(keblo::Run(argc, argv));
}
#endif
