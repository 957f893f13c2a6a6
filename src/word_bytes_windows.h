#ifndef KEBLO_WORD_BYTES_WINDOWS_H_
#define KEBLO_WORD_BYTES_WINDOWS_H_

// The word on Windows, for keblo.exe and keblo-list.exe alike. As bytes: in
// the console's input code page (the OEM one without a console), the code
// page a batch file is written in, best fit refused. A character the code
// page cannot hold becomes a NUL, which no entry holds, and so matches
// nothing. Some code pages (UTF-8, GB18030, ...) take no flags, and UTF-7
// and UTF-8 no default character; they hold every character anyway.
// Returns how many bytes went to `bytes` (at most `room`), or -1 when the
// word cannot be converted: then there is no word to screen.
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

namespace platform {

// The same in `code_page`, for `length` characters of `word`.
inline int WordBytesIn(UINT code_page, const wchar_t* word, int length, char* bytes, int room) {
  const char nul = '\0';
  BOOL lost = FALSE;
  if (length == 0) return 0;
  int got = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, word, length, bytes, room, &nul, &lost);
  if (got == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    const bool utf = code_page == CP_UTF7 || code_page == CP_UTF8;
    got = WideCharToMultiByte(code_page, 0, word, length, bytes, room, utf ? nullptr : &nul, utf ? nullptr : &lost);
  }
  return got > 0 ? got : -1;
}

inline int WordBytes(const wchar_t* word, char* bytes, int room) {
  UINT code_page = GetConsoleCP();
  if (code_page == 0) code_page = GetOEMCP();
  return WordBytesIn(code_page, word, static_cast<int>(wcslen(word)), bytes, room);
}

// Overwrites `count` characters with blanks.
template <typename Char>
void Blank(Char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) text[i] = ' ';
}

// The word is often a password: once the program has its own copy, it
// blanks the word, and what follows it, in the command line the process was
// given (from `word_at` on) and in the C runtime's copies of it (its
// arguments from `first_argument` on), where other programs may look.
inline void BlankWord(wchar_t* line, size_t word_at, int first_argument) {
  size_t size = 0;
  while (line[size] != L'\0') ++size;
  Blank(line + word_at, size - word_at);
  // The ANSI copy: as far in as the text before the word takes in the ANSI
  // code page.
  char* ansi = GetCommandLineA();
  const int before = WideCharToMultiByte(CP_ACP, 0, line, static_cast<int>(word_at), nullptr, 0, nullptr, nullptr);
  size_t ansi_size = 0;
  while (ansi[ansi_size] != '\0') ++ansi_size;
  if (before >= 0 && static_cast<size_t>(before) < ansi_size) Blank(ansi + before, ansi_size - before);
  for (int i = first_argument; i < __argc; ++i) {
    if (__argv != nullptr && __argv[i] != nullptr) Blank(__argv[i], strlen(__argv[i]));
    if (__wargv != nullptr && __wargv[i] != nullptr) Blank(__wargv[i], wcslen(__wargv[i]));
  }
}

}  // namespace platform

#endif  // KEBLO_WORD_BYTES_WINDOWS_H_
