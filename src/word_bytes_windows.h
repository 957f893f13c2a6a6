#ifndef KEBLO_WORD_BYTES_WINDOWS_H_
#define KEBLO_WORD_BYTES_WINDOWS_H_

// The word as bytes on Windows, for keblo.exe and keblo-list.exe alike: in
// the console's input code page (the OEM one without a console), the code
// page a batch file is written in, best fit refused. A character the code
// page cannot hold becomes a NUL, which no entry holds, and so matches
// nothing. Some code pages (UTF-8, GB18030, ...) take no flags, and UTF-7
// and UTF-8 no default character; they hold every character anyway.
// Returns how many bytes went to `bytes` (at most `room`), or -1 when the
// word cannot be converted: then there is no word to screen.
#include <wchar.h>
#include <windows.h>

namespace platform {

inline int WordBytes(const wchar_t* word, char* bytes, int room) {
  UINT code_page = GetConsoleCP();
  if (code_page == 0) code_page = GetOEMCP();
  const char nul = '\0';
  BOOL lost = FALSE;
  const int length = static_cast<int>(wcslen(word));
  if (length == 0) return 0;
  int got = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, word, length, bytes, room, &nul, &lost);
  if (got == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    const bool utf = code_page == CP_UTF7 || code_page == CP_UTF8;
    got = WideCharToMultiByte(code_page, 0, word, length, bytes, room, utf ? nullptr : &nul, utf ? nullptr : &lost);
  }
  return got > 0 ? got : -1;
}

}  // namespace platform

#endif  // KEBLO_WORD_BYTES_WINDOWS_H_
