// Writes a benchmark list to standard output: `lines` random lines of 5-14
// letters and digits with CR LF, or with `--one-line BYTES`, one line of that
// many letters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--one-line") == 0) {
    unsigned long long left = std::strtoull(argv[2], nullptr, 10);
    std::vector<char> chunk(1 << 20, 'q');
    while (left > 0) {
      size_t n = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
      std::fwrite(chunk.data(), 1, n, stdout);
      left -= n;
    }
    std::fputs("\r\n", stdout);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_list LINES | make_list --one-line BYTES\n");
    return 2;
  }
  const unsigned long long lines = std::strtoull(argv[1], nullptr, 10);
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937_64 random(20261222);
  std::vector<char> out;
  out.reserve(1 << 20);
  for (unsigned long long i = 0; i < lines; ++i) {
    const uint64_t r = random();
    const int length = 5 + static_cast<int>(r % 10);
    uint64_t bits = r >> 4;
    for (int j = 0; j < length; ++j) {
      if (j == 10) bits = random();
      out.push_back(kAlphabet[bits % 62]);
      bits /= 62;
    }
    out.push_back('\r');
    out.push_back('\n');
    if (out.size() > (1 << 20) - 32) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
