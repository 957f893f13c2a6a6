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

}  // namespace platform

#endif  // KEBLO_COMMAND_LINE_H_
