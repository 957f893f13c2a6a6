// The straightforward way, for comparison only: a line at a time with
// getline, every fragment tried at every position of the word.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool Equal(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// 0 no match, 1 match, 2 cannot open.
static int Scan(const char* path, const char* word, bool fragment) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 2;
  const size_t size = std::strlen(word);
  char* line = nullptr;
  size_t room = 0;
  ssize_t got;
  int found = 0;
  while (found == 0 && (got = getline(&line, &room, file)) > 0) {
    size_t n = std::strlen(line);  // a NUL cuts the entry
    if (n > 0 && line[n - 1] == '\n') --n;
    if (n > 0 && line[n - 1] == '\r') --n;
    if (fragment) {
      for (size_t at = 0; at < size && found == 0; ++at) {
        if (n <= size - at && Equal(word + at, line, n)) found = 1;
      }
    } else if (n == size && Equal(word, line, n)) {
      found = 1;
    }
  }
  std::free(line);
  std::fclose(file);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int status = Scan(argv[2], argv[3], true);
  if (status == 0) status = Scan(argv[1], argv[3], false);
  return status;
}
