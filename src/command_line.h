#ifndef KEBLO_COMMAND_LINE_H_
#define KEBLO_COMMAND_LINE_H_

#include <stddef.h>

// Splits a command tail into arguments, for platforms that hand a program
// its command line whole (DOS in bytes, Windows in UTF-16). Blanks and tabs
// separate arguments; a double quote opens or closes a quoted stretch
// anywhere in an argument, and blanks inside it stay; 2n backslashes before
// a quote give n and the quote still counts, 2n+1 give n and a literal
// quote; any other backslash is ordinary. Nothing is expanded.
//
// The arguments are written NUL-terminated to `storage`, which must hold
// 2 * size + 1 characters; `argv` gets a pointer to each, up to `max_args`,
// and a null pointer after the last, so it must hold max_args + 1. With
// `spans`, spans[2i] and spans[2i + 1] are where argument i starts and ends
// in `text`. Returns the number of arguments.
namespace platform {

template <typename Char>
inline bool IsBlank(Char c) {
  return c == ' ' || c == '\t';
}

// Where the program's own name ends in a Windows command line: at the next
// quote if it starts with one, else at the first blank.
template <typename Char>
inline size_t ProgramNameEnd(const Char* line) {
  size_t at = 0;
  if (line[0] == '"') {
    for (at = 1; line[at] != '\0' && line[at] != '"'; ++at) {
    }
    if (line[at] == '"') ++at;
  } else {
    while (line[at] != '\0' && !IsBlank(line[at])) ++at;
  }
  return at;
}

template <typename Char>
inline int SplitArguments(const Char* text, size_t size, Char* storage, Char** argv, int max_args,
                          size_t* spans = nullptr) {
  int argc = 0;
  size_t i = 0;
  Char* out = storage;
  for (;;) {
    while (i < size && IsBlank(text[i])) ++i;
    if (i >= size || argc == max_args) break;
    if (spans != nullptr) spans[2 * argc] = i;
    argv[argc++] = out;
    bool quoted = false;
    while (i < size && (quoted || !IsBlank(text[i]))) {
      if (text[i] == '\\') {
        size_t run = 0;
        while (i < size && text[i] == '\\') ++run, ++i;
        const bool before_quote = i < size && text[i] == '"';
        for (size_t k = 0; k < (before_quote ? run / 2 : run); ++k) *out++ = '\\';
        if (before_quote && run % 2 == 1) *out++ = text[i++];  // a literal quote
      } else if (text[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        *out++ = text[i++];
      }
    }
    if (spans != nullptr) spans[2 * argc - 1] = i;
    *out++ = '\0';
  }
  argv[argc] = nullptr;
  return argc;
}

// What a DOS program's arguments are to be split from. The command tail
// (`tail`, `length` characters, as at PSP offset 81h) holds at most 126; a
// length of 127 says the command line was longer, and DOS 7 and later then
// put all of it, program name first, in the CMDLINE environment variable
// (`cmdline`, null when there is none); older DOS cut a longer line without
// a word. So a tail that fills its 126 characters may have been cut: then
// CMDLINE's text after the program name is taken when its start agrees with
// the tail, and otherwise nothing is (null: the word is not known). Returns
// the text and sets *size.
inline const char* DosArgumentText(const char* tail, size_t length, const char* cmdline, size_t cmdline_length,
                                   size_t* size) {
  const bool longer = length > 126;
  if (longer) length = 126;
  for (size_t i = 0; i < length; ++i) {
    if (tail[i] == '\r') length = i;  // the tail ends at its CR
  }
  *size = length;
  if (!longer && length < 126) return tail;
  if (cmdline == nullptr) return nullptr;
  size_t at = 0;
  while (at < cmdline_length && !IsBlank(cmdline[at])) ++at;  // the program's name
  if (cmdline_length - at < length) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    if (cmdline[at + i] != tail[i]) return nullptr;
  }
  *size = cmdline_length - at;
  return cmdline + at;
}

}  // namespace platform

#endif  // KEBLO_COMMAND_LINE_H_
