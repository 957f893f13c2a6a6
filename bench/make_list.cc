// Writes a benchmark list, or a word, to standard output:
//   make_list LINES                  random lines of 5-14 letters and digits, CR LF
//   make_list --one-line BYTES       one line of that many letters
//   make_list --letters LINES MIN MAX
//                                    random lines of MIN-MAX letters, CR LF
//   make_list --same LINES LENGTH    lines of LENGTH times 'a', CR LF
//   make_list --word LENGTH          a random word of that many letters, no line end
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
    random_bits.seed(19700101);  // not the lists' letters
    for (char c : RandomText(Number(argv[2]), kLetters)) out.Put(c);
  } else {
    std::fprintf(stderr,
                 "usage: make_list LINES | --one-line BYTES | --letters LINES MIN MAX | --same LINES LENGTH | "
                 "--word LENGTH\n");
    return 2;
  }
  return 0;
}
