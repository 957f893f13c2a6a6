// diffgen SEED COUNT DIR: writes COUNT random cases into DIR for the three
// builds to screen: lists T<i> (TCAN) and P<i> (PWDCAN), the word's bytes in
// W<i>, and DIFF.BAT, which runs KEBLO on every case and writes the branch
// IF ERRORLEVEL took to DIFF.TXT, one "<i> <status>" line each.
//
// Words are made of what a batch command line carries the same way under
// COMMAND.COM and cmd: letters, digits, punctuation that neither treats
// specially, blanks (the word is then quoted) and code page 437's high bytes.
// Lists mix the word's pieces with line ends, Ctrl-Z, NUL and empty lines;
// some are larger than every build's read buffer.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

std::mt19937_64 bits;

size_t Pick(size_t n) { return static_cast<size_t>(bits() % n); }

const std::string kPlain =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$'()*+,-./:;=?@[]_`{}~";

char WordByte() {
  switch (Pick(8)) {
    case 0:
      return static_cast<char>(0x80 + Pick(0x7F));  // 80-FE: FF is a blank to some shells
    case 1:
      return ' ';
    default:
      return kPlain[Pick(kPlain.size())];
  }
}

std::string Word() {
  std::string word;
  for (size_t n = Pick(6) == 0 ? 0 : 1 + Pick(24); word.size() < n;) word += WordByte();
  return word;
}

std::string Entry(const std::string& word) {
  switch (Pick(6)) {
    case 0:  // the word, or a piece of it, in either case
    case 1: {
      if (word.empty()) return "";
      const size_t from = Pick(word.size());
      std::string piece = word.substr(from, 1 + Pick(word.size() - from));
      if (Pick(3) == 0) piece = word;
      for (char& c : piece) {
        if (Pick(2) == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return piece;
    }
    case 2:
      if (Pick(4) == 0) return "";  // refuses every word in PWDCAN: now and then
      [[fallthrough]];
    default: {
      std::string other;
      for (size_t n = 1 + Pick(12); other.size() < n;) other += WordByte();
      return other;
    }
  }
}

std::string List(const std::string& word) {
  std::string list;
  const size_t lines = Pick(12) == 0 ? 20000 + Pick(4000) : Pick(8);  // some past every buffer
  for (size_t i = 0; i < lines; ++i) {
    std::string entry = lines > 100 && Pick(50) != 0 ? "zq" + std::to_string(i) : Entry(word);
    switch (Pick(lines > 100 ? 40 : 12)) {
      case 0:
        entry += '\x1A';
        break;
      case 1:
        entry.insert(Pick(entry.size() + 1), 1, '\0');
        break;
      case 2:
        entry += '\r';  // CR CR LF
        break;
      default:
        break;
    }
    list += entry;
    list += Pick(5) == 0 ? "\n" : "\r\n";
  }
  if (Pick(4) == 0 && !list.empty()) list.pop_back();  // no line end at the very end
  return list;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: diffgen SEED COUNT DIR\n");
    return 2;
  }
  bits.seed(std::strtoull(argv[1], nullptr, 10));
  const int count = std::atoi(argv[2]);
  const std::string dir = argv[3];
  std::string batch = "@ECHO OFF\r\nIF EXIST DIFF.TXT DEL DIFF.TXT\r\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string word = Word();
    Write(dir + "/T" + n, List(word));
    Write(dir + "/P" + n, List(word));
    Write(dir + "/W" + n, word);
    const bool quote = word.empty() || word.find(' ') != std::string::npos;
    // Nothing runs between KEBLO and the tests of its errorlevel.
    batch += "KEBLO T" + n + " P" + n + " " + (quote ? "\"" + word + "\"" : word) + "\r\n";
    // cmd says which status it was; COMMAND.COM, which has no such variable, says nothing more.
    batch += "IF ERRORLEVEL 3 ECHO " + n + " other %ERRORLEVEL%>>DIFF.TXT\r\n";
    batch += "IF ERRORLEVEL 3 GOTO n" + n + "\r\n";
    for (int status = 2; status >= 0; --status) {
      const std::string s = std::to_string(status);
      batch += "IF ERRORLEVEL " + s + " ECHO " + n + " " + s + " >>DIFF.TXT\r\n";
      batch += "IF ERRORLEVEL " + s + " GOTO n" + n + "\r\n";
    }
    batch += ":n" + n + "\r\n";
  }
  Write(dir + "/DIFF.BAT", batch);
  return 0;
}
