#ifndef KEBLO_TESTS_REFERENCE_H_
#define KEBLO_TESTS_REFERENCE_H_

// The rules of the lists and of screening, as plainly as they can be put,
// for the fuzzers and tests to hold the program against.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "keblo.h"  // for Verdict, the names of the answers: nothing of how they are found

namespace keblo {
namespace reference {

// A list that starts with a UTF-16 byte-order mark is no DOS text.
inline bool IsUtf16(const std::string& bytes) {
  return bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
}

inline std::vector<std::string> Entries(const std::string& bytes) {
  const std::string data = bytes.substr(0, bytes.find('\x1A'));  // Ctrl-Z ends the data
  std::vector<std::string> entries;
  // A UTF-8 byte-order mark at the very start is no part of the first entry.
  size_t start = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < data.size()) {
    const size_t lf = data.find('\n', start);
    std::string line = data.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    // A CR before the LF, or last in the data, belongs to the line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    entries.push_back(line.substr(0, line.find('\0')));  // a NUL cuts the entry
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return entries;
}

inline char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Folded(std::string s) {
  for (char& c : s) c = Folded(c);
  return s;
}

// Whether `entry` is the word's bytes from `at` on, folded alike.
inline bool SameFoldedAt(const std::string& word, size_t at, const std::string& entry) {
  for (size_t i = 0; i < entry.size(); ++i) {
    if (Folded(word[at + i]) != Folded(entry[i])) return false;
  }
  return true;
}

// The fragment test of one word, for many entries: the word folded once,
// and an entry looked for at each place of its first byte.
class Fragments {
 public:
  explicit Fragments(const std::string& word) : folded_(Folded(word)) {}
  bool Refuse(const std::string& entry) const {
    if (folded_.empty()) return false;  // an empty word holds nothing
    if (entry.empty()) return true;
    if (entry.size() > folded_.size()) return false;
    const char first = Folded(entry[0]);
    const size_t last = folded_.size() - entry.size();  // the last place it may start
    for (size_t at = 0; at <= last; ++at) {
      const void* found = std::memchr(folded_.data() + at, first, last + 1 - at);
      if (found == nullptr) return false;
      at = static_cast<size_t>(static_cast<const char*>(found) - folded_.data());
      if (SameFoldedAt(folded_, at, entry)) return true;
    }
    return false;
  }

 private:
  std::string folded_;
};

inline bool FragmentRefuses(const std::string& word, const std::string& entry) {
  return Fragments(word).Refuse(entry);
}

inline bool WholeWordRefuses(const std::string& word, const std::string& entry) {
  return word.size() == entry.size() && SameFoldedAt(word, 0, entry);
}

// What reading a list yields when reads fail from byte `fail_at` on: the
// lines completed before it, and then the failure, unless the data ended at
// a Ctrl-Z first.
struct Read {
  std::vector<std::string> entries;
  bool failed;
};

inline Read ReadList(const std::string& bytes, size_t fail_at) {
  if (IsUtf16(bytes)) return Read{{}, true};
  if (fail_at >= bytes.size() + 1 || bytes.substr(0, fail_at).find('\x1A') != std::string::npos) {
    return Read{Entries(bytes), false};
  }
  std::string before = bytes.substr(0, fail_at);
  before.erase(before.rfind('\n') == std::string::npos ? 0 : before.rfind('\n') + 1);
  return Read{Entries(before), true};
}

// What one list read says of the word: refused when an entry refuses it
// (by fragments, or whole), else unreadable if a read failed.
inline Verdict Says(const std::string& word, const Read& read, bool fragments) {
  const Fragments of_word(word);
  for (const auto& entry : read.entries) {
    if (fragments ? of_word.Refuse(entry) : WholeWordRefuses(word, entry)) return Verdict::kRefused;
  }
  return read.failed ? Verdict::kUnreadable : Verdict::kNotRefused;
}

// PWDCAN first, then TCAN, by what each says.
inline Finding Screen(Verdict pwdcan, Verdict tcan) {
  if (pwdcan == Verdict::kRefused) return Finding::kRefusedByPwdcan;
  if (pwdcan == Verdict::kUnreadable) return Finding::kPwdcanUnreadable;
  if (tcan == Verdict::kRefused) return Finding::kRefusedByTcan;
  if (tcan == Verdict::kUnreadable) return Finding::kTcanUnreadable;
  return Finding::kNotRefused;
}

inline Finding Screen(const std::string& word, const Read& pwdcan, const Read& tcan) {
  return Screen(Says(word, pwdcan, true), Says(word, tcan, false));
}

}  // namespace reference
}  // namespace keblo

#endif  // KEBLO_TESTS_REFERENCE_H_
