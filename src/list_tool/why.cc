// keblo-list why: keblo's screening, with the entry that decided it named.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "keblo.h"
#include "list_tool.h"

namespace keblo {
namespace list_tool {
namespace {

// why's status, as keblo's: 1 for a refused word.
constexpr int kRefusedWord = 1;

#ifdef _WIN32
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
  if (std::fseek(file, 0, SEEK_SET) != 0) return 0;
  uint64_t line = 1;
  char chunk[1 << 16];
  while (offset > 0) {
    const size_t want = offset < sizeof chunk ? static_cast<size_t>(offset) : sizeof chunk;
    const size_t got = std::fread(chunk, 1, want, file);
    if (got == 0) return 0;
    for (size_t i = 0; i < got; ++i) line += chunk[i] == '\n';
    offset -= got;
  }
  return line;
}

#endif

// The word from a file or pipe: one line, without its line end.
bool ReadWordFrom(std::FILE* in, std::string* word) {
  word->clear();
  int c;
  while ((c = std::getc(in)) != EOF && c != '\n') word->push_back(static_cast<char>(c));
  if (std::ferror(in)) {
    Complain(std::string("cannot read the word: ") + std::strerror(errno));
    return false;
  }
  if (c == '\n' && !word->empty() && word->back() == '\r') word->pop_back();
  return true;
}

#ifndef _WIN32
// The terminal as it was before the word was asked for without echo, put
// back on every way out, a signal's included; and as it is while asking.
struct termios terminal_before, terminal_quiet;
const int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void RestoreTerminalAndStop(int stop) {
  const int error = errno;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal_before);
  struct sigaction own {}, plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(stop, &plain, &own);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, stop);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(stop);
  // Only a stop comes back here, once the shell continues why: ask on
  // without echo, as before.
  sigaction(stop, &own, nullptr);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal_quiet);
  errno = error;
}

// From a terminal, as passwd(1) asks: a prompt on the terminal, the typing
// not echoed.
bool AskForWord(std::string* word) {
  std::FILE* terminal = std::fopen("/dev/tty", "w");
  std::FILE* prompt = terminal != nullptr ? terminal : stderr;
  if (tcgetattr(STDIN_FILENO, &terminal_before) != 0) {
    if (terminal != nullptr) std::fclose(terminal);
    return ReadWordFrom(stdin, word);
  }
  terminal_quiet = terminal_before;
  terminal_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  terminal_quiet.c_lflag |= ECHONL;
  struct sigaction restore {}, before[sizeof kStops / sizeof kStops[0]];
  restore.sa_handler = RestoreTerminalAndStop;
  restore.sa_flags = SA_RESTART;  // the read goes on after a stop
  sigfillset(&restore.sa_mask);
  for (size_t i = 0; i < sizeof kStops / sizeof kStops[0]; ++i) sigaction(kStops[i], &restore, &before[i]);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal_quiet);
  std::fputs("Word: ", prompt);
  std::fflush(prompt);
  const bool read = ReadWordFrom(stdin, word);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal_before);
  for (size_t i = 0; i < sizeof kStops / sizeof kStops[0]; ++i) sigaction(kStops[i], &before[i], nullptr);
  if (terminal != nullptr) std::fclose(terminal);
  return read;
}
#endif

// The word from standard input, asked for on a terminal.
bool ReadWord(std::string* word) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);  // a Ctrl-Z is a byte of the word, not its end
#else
  if (isatty(STDIN_FILENO)) return AskForWord(word);
#endif
  return ReadWordFrom(stdin, word);
}

#ifdef _WIN32
// Opens a list as keblo does: a directory is no list, and fails to open.
std::FILE* OpenList(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

int Answer(const std::string& tcan_path, const std::string& pwdcan_path, const std::string& word) {
  // Opened in keblo's order: TCAN, then PWDCAN.
  std::FILE* tcan = OpenList(tcan_path);
  if (tcan == nullptr) {
    Complain(tcan_path + ": cannot open: " + std::strerror(errno));
    return kTrouble;
  }
  std::FILE* pwdcan = OpenList(pwdcan_path);
  if (pwdcan == nullptr) {
    Complain(pwdcan_path + ": cannot open: " + std::strerror(errno));
    std::fclose(tcan);
    return kTrouble;
  }

  const ByteView view{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
  std::vector<unsigned char> index_memory;
  std::unique_ptr<LazyFragmentIndex> index;
  if (word.size() <= FragmentIndex::kLongestWord) {
    index_memory.resize(FragmentIndex::MemorySize(word.size()));
    index = std::make_unique<LazyFragmentIndex>(view, index_memory.data());
  }
  // PWDCAN's entries as fragments first, then TCAN's as whole words.
  const auto fragments = std::make_unique<LineFilter>(Rule::kFragment, view);
  Found found;
  Screen(pwdcan, Screening(Rule::kFragment, view, fragments.get(), index.get()), &found);
  std::FILE* decided = pwdcan;
  const std::string* decided_path = &pwdcan_path;
  if (found.verdict == Verdict::kNotRefused) {
    const auto whole = std::make_unique<LineFilter>(Rule::kWholeWord, view);
    Screen(tcan, Screening(Rule::kWholeWord, view, whole.get(), nullptr), &found);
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
      const std::string where = line == 0 ? *decided_path : *decided_path + ":" + std::to_string(line);
      // A TCAN entry that refuses is the word itself, which is not shown.
      const std::string what = decided == tcan ? "the word is listed" : Escaped(found.refusal.entry);
      std::printf("%s: %s\n", where.c_str(), what.c_str());
      status = kRefusedWord;
      break;
    }
    case Verdict::kUnreadable:
    case Verdict::kUndecided:
      Complain(*decided_path + ": cannot read" +
               (std::ferror(decided) ? std::string(": ") + std::strerror(errno) : ": UTF-16, not DOS text"));
      status = kTrouble;
      break;
  }
  std::fclose(pwdcan);
  std::fclose(tcan);
  return status;
}
#else
// Why a list keblo could not open did not open.
std::string WhyNotOpened(const std::string& path, int error) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
  return std::strerror(S_ISDIR(status.st_mode) ? EISDIR : error);
}

// Why a list keblo opened could not be read: UTF-16, or its reads failed.
std::string WhyNotRead(const std::string& path) {
  unsigned char head[2] = {0, 0};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  const size_t got = file != nullptr ? std::fread(head, 1, sizeof head, file) : 0;
  if (file != nullptr) std::fclose(file);
  const bool utf16 = got == 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF));
  return utf16 ? "UTF-16, not DOS text" : "a read failed";
}

// keblo's own screening, reading the lists to name the line that decided.
int Answer(const std::string& tcan_path, const std::string& pwdcan_path, const std::string& word) {
  ScreenOptions options;
  options.line_wanted = true;
  std::vector<unsigned char> entry(word.size());
  errno = 0;
  const Screened screened =
      Screen(tcan_path.c_str(), pwdcan_path.c_str(),
             ByteView{reinterpret_cast<const unsigned char*>(word.data()), word.size()}, options, entry.data());
  const int error = errno;
  const std::string& decided = screened.finding == Finding::kRefusedByTcan ||
                                       screened.finding == Finding::kTcanNotOpened ||
                                       screened.finding == Finding::kTcanUnreadable
                                   ? tcan_path
                                   : pwdcan_path;
  switch (screened.finding) {
    case Finding::kNotRefused:
      std::puts("not refused");
      return kClean;
    case Finding::kRefusedByPwdcan:
    case Finding::kRefusedByTcan: {
      const std::string where = screened.line == 0 ? decided : decided + ":" + std::to_string(screened.line);
      // A TCAN entry that refuses is the word itself, which is not shown.
      const std::string what = screened.finding == Finding::kRefusedByTcan
                                   ? "the word is listed"
                                   : Escaped(ByteView{entry.data(), screened.entry_size});
      std::printf("%s: %s\n", where.c_str(), what.c_str());
      return kRefusedWord;
    }
    case Finding::kTcanNotOpened:
    case Finding::kPwdcanNotOpened:
      Complain(decided + ": cannot open: " + WhyNotOpened(decided, error));
      return kTrouble;
    case Finding::kPwdcanUnreadable:
    case Finding::kTcanUnreadable:
      Complain(decided + ": cannot read: " + WhyNotRead(decided));
      return kTrouble;
    case Finding::kOutOfMemory:
      Complain("not enough memory");
      return kTrouble;
  }
  return kTrouble;
}
#endif

}  // namespace

size_t WhyWordAt(const std::vector<std::string>& arguments) {
  size_t operands = 0;
  bool options_end = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!options_end && arguments[i] == "--") {
      options_end = true;
    } else if (options_end || arguments[i].size() <= 1 || arguments[i][0] != '-') {
      if (++operands == 3) return i;
    }
  }
  return arguments.size();
}

int Why(const std::vector<std::string>& arguments) {
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  if (!ParseCommandLine("why", arguments, {}, &options, &operands)) return kTrouble;
  if (operands.size() != 2 && operands.size() != 3) {
    Complain("why: give TCAN, PWDCAN and perhaps the word; try 'keblo-list --help'");
    return kTrouble;
  }
  std::string word;
  if (operands.size() == 3) {
    word = operands[2];
  } else if (!ReadWord(&word)) {
    return kTrouble;
  }
  return Answer(operands[0], operands[1], word);
}

}  // namespace list_tool
}  // namespace keblo
