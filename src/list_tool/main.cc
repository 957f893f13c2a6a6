// keblo-list's command line: a command and its arguments, GNU style.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "list_tool.h"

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
    "  why TCAN PWDCAN [WORD]   screen WORD as keblo does and name the entry that\n"
    "                           refused it; without WORD, read it from standard input\n"
    "  check [--tcan FILE]... [--pwdcan FILE]...\n"
    "                           report what makes a list do other than meant\n"
    "  clean --tcan|--pwdcan FILE [--drop-empty] [--drop-comments]\n"
    "        [--min-length N] [-o OUT]\n"
    "                           write the list without duplicates and dead entries\n"
    "  index [--tcan|--pwdcan] [--memory SIZE] LIST\n"
    "                           write LIST.kix beside LIST, from which keblo answers\n"
    "                           without reading LIST while LIST stays as it is\n"
    "\n"
    "  --help      show this help and end\n"
    "  --version   show the version and end\n"
    "\n"
    "Exit status: why, as keblo: 0 not refused, 1 refused, 2 a list could not be\n"
    "read; check: 0 nothing to report, 1 something reported, 2 a list could not be\n"
    "read; clean and index: 0 written, 2 not. Wrong calls end with 2.\n"
    "Reports go to standard output as FILE:LINE: message. See keblo-list(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // An argc of 0 gives an empty range here, which then counts as a call without a command.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments.empty()) {
    std::fputs(kUsage, stderr);
    return keblo::list_tool::kTrouble;
  }
  // This must be a copy: the erase below shifts the elements, and a reference to the front would
  // no longer name the command.
  const std::string command = arguments.front();
  arguments.erase(arguments.begin());
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    // A full disk or closed output may show only when the buffer is written out, so the flush
    // decides between 0 and 2.
    return std::fflush(stdout) == 0 ? 0 : keblo::list_tool::kTrouble;
  }
  if (command == "--version") {
    std::printf("keblo-list %s\n", KEBLO_VERSION);
    return std::fflush(stdout) == 0 ? 0 : keblo::list_tool::kTrouble;
  }
  // --help wins wherever it stands before "--", even after an unknown command or as an option's
  // value. To screen the word "--help" itself, put "--" ahead of it.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : keblo::list_tool::kTrouble;
    }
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
  // A lost report overrides the command's own 0 or 1, so that a script does not take missing
  // output for a result.
  if (std::fflush(stdout) != 0) {
    keblo::list_tool::Complain("cannot write the report");
    return keblo::list_tool::kTrouble;
  }
  return status;
}
