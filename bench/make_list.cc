// Writes a benchmark list, or a word, to standard output:
//   make_list LINES                  random lines of 5-14 letters and digits, CR LF
//   make_list --one-line BYTES       one line of that many letters
//   make_list --letters LINES MIN MAX
//                                    random lines of MIN-MAX letters, CR LF
//   make_list --same LINES LENGTH    lines of LENGTH times 'a', CR LF
//   make_list --word LENGTH          a random word of that many letters, no line end
//   make_list --pieces LINES LENGTH  pieces of 8-20 bytes of that word, each with a
//                                    letter that does not follow it there, CR LF
//   make_list --passwords LINES      password-like lines: made-up words, names and
//                                    years, digits and symbols, CR LF
//   make_list --word-of BYTES LENGTH a random word of those bytes, no line end
//   make_list --lines-of BYTES LINES MIN MAX
//                                    random lines of MIN-MAX of those bytes, CR LF
//   make_list --each-length MIN MAX  one random line of letters of each length
//                                    from MIN to MAX, CR LF
//   make_list --run-and-tail LINES TAIL
//                                    line k: k times 'a', a 'b' and TAIL random
//                                    letters, for k from 1 to LINES, CR LF
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::mt19937_64 random_bits(20261222);

class Output {
 public:
  ~Output() { Flush(); }
  void Put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= (1 << 20)) Flush();
  }
  void Line(const std::string& text) {
    for (char c : text) Put(c);
    Put('\r');
    Put('\n');
  }

 private:
  void Flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }
  std::vector<char> buffer_;
};

std::string RandomText(size_t length, const char* alphabet) {
  const size_t kinds = std::strlen(alphabet);
  std::string text(length, ' ');
  for (char& c : text) c = alphabet[random_bits() % kinds];
  return text;
}

unsigned long long Number(const char* text) { return std::strtoull(text, nullptr, 10); }

const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLettersAndDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string Word(size_t length, const char* alphabet = kLetters) {
  random_bits.seed(19700101);  // not the lists' letters
  std::string word = RandomText(length, alphabet);
  random_bits.seed(20261222);
  return word;
}

// Something like what people choose: a made-up word or two of a few
// syllables, a capital now and then, and perhaps a year, a number or a
// symbol.
std::string Password() {
  static const char* const kSyllables[] = {"ka", "ro", "mi", "sun", "ter", "lo", "an", "bel", "chr", "is",
                                           "dra", "gon", "ma", "ry", "jo", "hn", "pet", "er", "sa", "ra",
                                           "ni", "ck", "fo", "ot", "ba", "ll", "st", "ar", "wo", "lf"};
  std::string line;
  for (int words = 1 + static_cast<int>(random_bits() % 4 == 0); words > 0; --words) {
    std::string word;
    for (int n = 1 + static_cast<int>(random_bits() % 4); n > 0; --n) word += kSyllables[random_bits() % 30];
    if (random_bits() % 3 == 0) word[0] = static_cast<char>(word[0] - ('a' - 'A'));
    line += word;
  }
  switch (random_bits() % 4) {
    case 0: line += std::to_string(1950 + random_bits() % 76); break;
    case 1: line += std::to_string(random_bits() % 10000); break;
    default: break;
  }
  if (random_bits() % 4 == 0) line += "!@#$%&*."[random_bits() % 8];
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  Output out;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 2 && mode[0] != '-') {
    for (unsigned long long i = Number(argv[1]); i > 0; --i) {
      out.Line(RandomText(5 + random_bits() % 10, kLettersAndDigits));
    }
  } else if (argc == 3 && mode == "--one-line") {
    for (unsigned long long left = Number(argv[2]); left > 0; --left) out.Put('q');
    out.Put('\r');
    out.Put('\n');
  } else if (argc == 5 && mode == "--letters") {
    const unsigned long long low = Number(argv[3]), high = Number(argv[4]);
    for (unsigned long long i = Number(argv[2]); i > 0; --i) {
      out.Line(RandomText(low + random_bits() % (high - low + 1), kLetters));
    }
  } else if (argc == 4 && mode == "--same") {
    const std::string line(Number(argv[3]), 'a');
    for (unsigned long long i = Number(argv[2]); i > 0; --i) out.Line(line);
  } else if (argc == 3 && mode == "--word") {
    for (char c : Word(Number(argv[2]))) out.Put(c);
  } else if (argc == 4 && mode == "--pieces" && Number(argv[3]) > 21) {
    const std::string word = Word(Number(argv[3]));
    for (unsigned long long i = Number(argv[2]); i > 0; --i) {
      const size_t length = 8 + random_bits() % 13;
      const size_t at = random_bits() % (word.size() - length);
      const char next = static_cast<char>(word[at + length] | 0x20);
      out.Line(word.substr(at, length) + (next == 'q' ? 'z' : 'q'));
    }
  } else if (argc == 3 && mode == "--passwords") {
    for (unsigned long long i = Number(argv[2]); i > 0; --i) out.Line(Password());
  } else if (argc == 4 && mode == "--word-of" && argv[2][0] != 0) {
    for (char c : Word(Number(argv[3]), argv[2])) out.Put(c);
  } else if (argc == 6 && mode == "--lines-of" && argv[2][0] != 0) {
    const unsigned long long low = Number(argv[4]), high = Number(argv[5]);
    for (unsigned long long i = Number(argv[3]); i > 0; --i) {
      out.Line(RandomText(low + random_bits() % (high - low + 1), argv[2]));
    }
  } else if (argc == 4 && mode == "--each-length") {
    for (unsigned long long n = Number(argv[2]); n <= Number(argv[3]); ++n) out.Line(RandomText(n, kLetters));
  } else if (argc == 4 && mode == "--run-and-tail") {
    for (unsigned long long k = 1; k <= Number(argv[2]); ++k) {
      out.Line(std::string(k, 'a') + "b" + RandomText(Number(argv[3]), "bcdefghijklmnopqrstuvwxyz"));
    }
  } else {
    std::fprintf(stderr,
                 "usage: make_list LINES | --one-line BYTES | --letters LINES MIN MAX | --same LINES LENGTH | "
                 "--word LENGTH | --pieces LINES LENGTH | --passwords LINES | --word-of BYTES LENGTH | "
                 "--lines-of BYTES LINES MIN MAX | --each-length MIN MAX | --run-and-tail LINES TAIL\n");
    return 2;
  }
  return 0;
}
