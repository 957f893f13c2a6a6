// keblo-list why: keblo's screening, with the entry that decided it named.
#include <cerrno>
#include <cstring>
#include <memory>

#include "keblo.h"
#include "list_tool.h"

namespace keblo {
namespace list_tool {
namespace {

// Screens one word against the two lists and prints the entry that refuses it, with its line.
// PWDCAN is read first, and TCAN only if PWDCAN leaves the word not refused. FileSource feeds a
// stdio stream to keblo's reader, Screen keeps the verdict and the refusing entry in a Found, and
// LineAt reads the deciding stream a second time to turn a byte offset into a line number. Both
// streams therefore stay open until the verdict is reported.
struct FileSource {
  std::FILE* file;

  // Gives the bytes read, 0 at the end and -1 on an error. Bytes that arrive before an error are
  // still handed over; the error is told by a later call that gets none.
  static long Read(void* context, unsigned char* destination, size_t capacity) {
    std::FILE* file = static_cast<FileSource*>(context)->file;
    const size_t got = std::fread(destination, 1, capacity, file);
    return got == 0 && std::ferror(file) ? -1 : static_cast<long>(got);
  }
};

// The refusal points into the buffer, so it holds only while this object lives and until the next
// Screen refills the buffer.
struct Found {
  Verdict verdict;
  Refusal refusal;
  std::vector<unsigned char> buffer;  // what refusal.entry views
};

// Reads the list front to back as keblo does, and keeps the first entry it
// refuses.
void Screen(std::FILE* file, const Screening& screening, Found* found) {
  FileSource source{file};
  found->buffer.assign(ListReader::BufferSize(screening.word.size, 1 << 16), 0);
  found->verdict = ReadFrontToBack(ByteSource{&FileSource::Read, &source}, screening, found->buffer.data(),
                                   found->buffer.size(), &found->refusal);
}

// The number of the line that starts at `offset`, read again from the
// start; 0 when the list cannot be read again (a pipe).
uint64_t LineAt(std::FILE* file, uint64_t offset) {
  // Screening has left the stream somewhere past the entry, so counting has to start over from
  // byte 0.
  if (std::fseek(file, 0, SEEK_SET) != 0) return 0;
  uint64_t line = 1;
  char chunk[1 << 16];
  while (offset > 0) {
    const size_t want = offset < sizeof chunk ? static_cast<size_t>(offset) : sizeof chunk;
    const size_t got = std::fread(chunk, 1, want, file);
    // The list has become shorter than the offset or fails to read: no line number rather than a
    // wrong one.
    if (got == 0) return 0;
    for (size_t i = 0; i < got; ++i) line += chunk[i] == '\n';
    offset -= got;
  }
  return line;
}

// The word from standard input: one line, without its line end.
bool ReadWord(std::string* word) {
  word->clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') word->push_back(static_cast<char>(c));
  // getchar gives EOF for an error as well as for the end, and only the stream's error flag tells
  // them apart.
  if (std::ferror(stdin)) {
    Complain(std::string("cannot read the word: ") + std::strerror(errno));
    return false;
  }
  // A carriage return goes only as part of a CR LF line end: "abc\r\n" gives "abc", while "abc\r"
  // at the end of input keeps its last byte.
  if (c == '\n' && !word->empty() && word->back() == '\r') word->pop_back();
  return true;
}

}  // namespace

int Why(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  bool options_end = false;
  for (const std::string& argument : arguments) {
    // Only the first "--" ends the options; a second one is an operand, and so is a lone "-".
    if (!options_end && argument == "--") {
      options_end = true;
    } else if (!options_end && argument.size() > 1 && argument[0] == '-') {
      Complain("why: unknown option '" + argument + "'; try 'keblo-list --help'");
      return kTrouble;
    } else {
      operands.push_back(argument);
    }
  }
  if (operands.size() != 2 && operands.size() != 3) {
    Complain("why: give TCAN, PWDCAN and perhaps the word; try 'keblo-list --help'");
    return kTrouble;
  }
  std::string word;
  // An empty third operand is still a word, and standard input is then left alone.
  if (operands.size() == 3) {
    word = operands[2];
  } else if (!ReadWord(&word)) {
    return kTrouble;
  }
  const std::string& tcan_path = operands[0];
  const std::string& pwdcan_path = operands[1];
  // Opened in keblo's order: TCAN, then PWDCAN.
  std::FILE* tcan = std::fopen(tcan_path.c_str(), "rb");
  // Both lists are opened before either is screened, so a missing TCAN ends with 2 even where
  // PWDCAN would refuse the word.
  if (tcan == nullptr) {
    Complain(tcan_path + ": cannot open: " + std::strerror(errno));
    return kTrouble;
  }
  std::FILE* pwdcan = std::fopen(pwdcan_path.c_str(), "rb");
  if (pwdcan == nullptr) {
    Complain(pwdcan_path + ": cannot open: " + std::strerror(errno));
    std::fclose(tcan);
    return kTrouble;
  }

  // A view into the word's own bytes, shared by the filters and the index: the word must not
  // change from here on.
  const ByteView view{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
  std::vector<unsigned char> index_memory;
  std::unique_ptr<LazyFragmentIndex> index;
  // The index is built in memory it does not own, so that vector is declared first and outlives
  // it. For a longer word the pointer stays null, and the screening goes without an index.
  if (word.size() <= FragmentIndex::kLongestWord) {
    index_memory.resize(FragmentIndex::MemorySize(word.size()));
    index = std::make_unique<LazyFragmentIndex>(view, index_memory.data());
  }
  // PWDCAN's entries as fragments first, then TCAN's as whole words.
  const auto fragments = std::make_unique<LineFilter>(Rule::kFragment, view);
  Found found;
  Screen(pwdcan, Screening(Rule::kFragment, view, fragments.get(), index.get(), Verdict::kPwdcanUnreadable), &found);
  std::FILE* decided = pwdcan;
  const std::string* decided_path = &pwdcan_path;
  // An unreadable PWDCAN stops here too, so TCAN is not consulted and the message names PWDCAN.
  if (found.verdict == Verdict::kNotRefused) {
    const auto whole = std::make_unique<LineFilter>(Rule::kWholeWord, view);
    Screen(tcan, Screening(Rule::kWholeWord, view, whole.get(), nullptr, Verdict::kTcanUnreadable), &found);
    decided = tcan;
    decided_path = &tcan_path;
  }
  int status = kClean;
  switch (found.verdict) {
    case Verdict::kNotRefused:
      std::puts("not refused");
      break;
    case Verdict::kRefused: {
      const uint64_t line = LineAt(decided, found.refusal.line_offset);
      // Without a line number, as for a list from a pipe, the report names the path alone.
      const std::string where = line == 0 ? *decided_path : *decided_path + ":" + std::to_string(line);
      std::printf("%s: %s\n", where.c_str(), Escaped(found.refusal.entry).c_str());
      status = kReported;
      break;
    }
    case Verdict::kPwdcanUnreadable:
    case Verdict::kTcanUnreadable:
      // An unreadable verdict with no stream error means the bytes arrived but were no DOS text.
      Complain(*decided_path + ": cannot read" +
               (std::ferror(decided) ? std::string(": ") + std::strerror(errno) : ": UTF-16, not DOS text"));
      status = kTrouble;
      break;
  }
  std::fclose(pwdcan);
  std::fclose(tcan);
  return status;
}

}  // namespace list_tool
}  // namespace keblo
