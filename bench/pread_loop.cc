// The floor for reading a file on several cores, for comparison only: N
// threads, each reading its share of the file with pread, 256 KiB at a
// time into a page-aligned buffer, and looking at none of it. (Into a
// buffer 16 bytes off a boundary the kernel's copy runs several times
// slower here, which is no floor.)
//   pread_loop FILE THREADS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

constexpr size_t kBufferSize = 256 << 10;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pread_loop FILE THREADS\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  const long threads = std::atol(argv[2]);
  const off_t size = st.st_size;
  auto read_share = [&](long k) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, kBufferSize) != 0) std::exit(2);
    for (off_t at = size * k / threads, end = size * (k + 1) / threads; at < end;) {
      const ssize_t got = pread(fd, buffer, std::min<off_t>(end - at, kBufferSize), at);
      if (got <= 0) std::exit(2);
      at += got;
    }
    free(buffer);
  };
  std::vector<std::thread> others;
  for (long k = 1; k < threads; ++k) others.emplace_back(read_share, k);
  read_share(0);
  for (auto& t : others) t.join();
  return 0;
}
