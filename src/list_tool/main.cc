// keblo-list's command line: a command and its arguments, GNU style.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "list_tool.h"

#ifdef _WIN32
#include <windows.h>

#include "command_line.h"
#include "word_bytes_windows.h"
#endif

#ifndef KEBLO_VERSION
// Turns the command line into one call of a list_tool command and that call's result into the exit
// status. The first argument picks the command, and the rest go to it unparsed except for a search
// for --help. Reports gather in stdio's buffer for standard output, so each path that prints there
// flushes before it picks its status.
#define KEBLO_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "Usage: keblo-list COMMAND [OPTION]... [ARGUMENT]...\n"
    "Looks after the lists that keblo screens words against.\n"
    "\n"
    "Commands:\n"
    "  why TCAN PWDCAN [--] [WORD]\n"
    "                           screen WORD as keblo does and name the entry that\n"
    "                           refused it; without WORD, read it from standard input\n"
    "                           (asked for without echo on a terminal); -- before a\n"
    "                           WORD that starts with -\n"
    "  check [--tcan FILE]... [--pwdcan FILE]... [--memory SIZE]\n"
    "                           report what makes a list do other than meant\n"
    "  clean --tcan|--pwdcan FILE [--drop-empty] [--drop-comments]\n"
    "        [--min-length N] [--memory SIZE] [-o OUT]\n"
    "                           write the list without duplicates and dead entries\n"
#ifndef _WIN32  // keblo.exe reads its lists front to back: there is no index
    "  index [--memory SIZE] [--tcan|--pwdcan] LIST\n"
    "                           write LIST.kix beside LIST, from which keblo answers\n"
    "                           without reading LIST while LIST stays as it is\n"
    "  index --verify [--memory SIZE] LIST\n"
    "                           say whether keblo answers from LIST.kix, and whether\n"
    "                           it holds exactly LIST's entries\n"
#endif
    "\n"
    "  --help      show this help and end\n"
    "  --version   show the version and end\n"
    "\n"
    "Exit status: why, as keblo: 0 not refused, 1 refused, 2 a list could not be\n"
    "read; check: 0 nothing to report, 1 something reported, 2 a list could not be\n"
#ifdef _WIN32
    "read; clean: 0 written, 2 not. Wrong calls end with 2.\n"
    "Reports go to standard output as FILE:LINE: message. See KEBLO-LIST.TXT.\n";
#else
    "read; clean and index: 0 written, 2 not; index --verify: 0 used and exact,\n"
    "1 not, 2 the list could not be read. Wrong calls end with 2.\n"
    "Reports go to standard output as FILE:LINE: message. See keblo-list(1).\n";
#endif

}  // namespace

#ifdef _WIN32
// why's word, taken from the command line in UTF-16 and turned into bytes
// as keblo.exe turns its word, not in the ANSI code page the C runtime's
// arguments come in: the two then screen the same bytes. Not converted
// when Windows cannot, or the line does not split into the same arguments.
// `count` arguments after the program's name, the word the one at `word_at`
// (and argv's `first_blanked` on blanked once it is taken).
std::string WordAsKebloTakesIt(size_t count, size_t word_at, int first_blanked, bool* converted) {
  *converted = false;
  wchar_t* line = GetCommandLineW();
  const size_t at = platform::ProgramNameEnd(line);
  const size_t size = wcslen(line + at);
  std::vector<wchar_t> storage(2 * size + 1);
  std::vector<wchar_t*> wide(count + 2);
  std::vector<size_t> spans(2 * count + 2);
  if (platform::SplitArguments(line + at, size, storage.data(), wide.data(), static_cast<int>(count + 1),
                               spans.data()) != static_cast<int>(count)) {
    return std::string();
  }
  std::string bytes(4 * wcslen(wide[word_at]) + 1, '\0');
  const int got = platform::WordBytes(wide[word_at], &bytes[0], static_cast<int>(bytes.size()));
  platform::BlankWord(line, at + spans[2 * word_at], first_blanked);
  SecureZeroMemory(storage.data(), storage.size() * sizeof storage[0]);
  if (got < 0) return std::string();
  *converted = true;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}
#endif

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments.empty()) {
    std::fputs(kUsage, stderr);
    return keblo::list_tool::kTrouble;
  }
  const std::string command = arguments.front();
  arguments.erase(arguments.begin());
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : keblo::list_tool::kTrouble;
  }
  if (command == "--version") {
    std::printf("keblo-list %s\n", KEBLO_VERSION);
    return std::fflush(stdout) == 0 ? 0 : keblo::list_tool::kTrouble;
  }
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : keblo::list_tool::kTrouble;
    }
  }
  if (command == "why") {
    const size_t word_at = keblo::list_tool::WhyWordAt(arguments);
#ifdef _WIN32
    if (word_at < arguments.size()) {
      bool converted;
      arguments[word_at] = WordAsKebloTakesIt(1 + arguments.size(), 1 + word_at, static_cast<int>(2 + word_at),
                                              &converted);
      if (!converted) {
        keblo::list_tool::Complain("why: Windows could not turn the word into the console's code page");
        return keblo::list_tool::kTrouble;
      }
    }
#endif
    // The word is often a password: blank it, and what follows it, where
    // ps(1) and /proc/PID/cmdline show the arguments, as keblo does.
    for (size_t i = word_at; i < arguments.size(); ++i) std::memset(argv[2 + i], 0, std::strlen(argv[2 + i]));
  }
  int status;
  if (command == "why") {
    status = keblo::list_tool::Why(arguments);
  } else if (command == "check") {
    status = keblo::list_tool::Check(arguments);
  } else if (command == "clean") {
    status = keblo::list_tool::Clean(arguments);
  } else if (command == "index") {
#ifdef _WIN32
    keblo::list_tool::Complain("index: keblo on Windows reads its lists front to back; there is no index to write");
    return keblo::list_tool::kTrouble;
#else
    status = keblo::list_tool::Index(arguments);
#endif
  } else {
    keblo::list_tool::Complain("no command '" + command + "'; try 'keblo-list --help'");
    return keblo::list_tool::kTrouble;
  }
  if (std::fflush(stdout) != 0) {
    keblo::list_tool::Complain("cannot write the report");
    return keblo::list_tool::kTrouble;
  }
  return status;
}
