#ifndef KEBLO_TESTS_RANDOM_LISTS_H_
#define KEBLO_TESTS_RANDOM_LISTS_H_

// Random lists for the tests that hold keblo-list and the index to keblo's
// own reading: made of few pieces, so that entries repeat, start and hold
// one another and words match them, with every kind of line end, NUL and
// Ctrl-Z among them, an empty line now and then, a byte-order mark and a
// last line without its end.

#include <random>
#include <string>
#include <vector>

namespace keblo {

inline std::string RandomList(std::mt19937& random, const std::vector<std::string>& pieces, size_t lines) {
  static const char* const kEnds[] = {"\r\n", "\n", "\r\n", "\r\r\n"};
  std::string list;
  for (; lines > 0; --lines) {
    for (size_t n = random() % 25 == 0 ? 0 : 1 + random() % 5; n > 0; --n) list += pieces[random() % pieces.size()];
    list += kEnds[random() % 4];
  }
  if (random() % 4 == 0) {  // the last line unended: without its LF, or its CR LF
    const size_t cut = 1 + random() % 2;
    if (list.size() >= cut) list.resize(list.size() - cut);
  }
  if (random() % 8 == 0) list += "\x1A" "ab\r\n";
  if (random() % 12 == 0) list.insert(0, "\xEF\xBB\xBF");
  return list;
}

// A word of up to `longest` of `bytes`.
inline std::string RandomWord(std::mt19937& random, const std::string& bytes, size_t longest) {
  std::string word;
  for (size_t n = random() % (longest + 1); n > 0; --n) word += bytes[random() % bytes.size()];
  return word;
}

}  // namespace keblo

#endif  // KEBLO_TESTS_RANDOM_LISTS_H_
