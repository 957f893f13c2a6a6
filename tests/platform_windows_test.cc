// keblo.exe's start when Windows cannot turn the word into bytes: it must
// end with status 255 before it opens any list, never screen another word.
// Built with mingw-w64 and run under Wine; the Windows calls that matter are
// replaced by ones the test controls.
#include <windows.h>

#include <cstdio>

namespace fake {

bool opened = false;

int WINAPI WideCharToMultiByte(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL) {
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return 0;
}

HANDLE WINAPI CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  opened = true;
  return INVALID_HANDLE_VALUE;
}

LPWSTR WINAPI GetCommandLineW() {
  static wchar_t line[] = L"KEBLO.EXE TCAN PWDCAN word";
  return line;
}

}  // namespace fake

#define WideCharToMultiByte fake::WideCharToMultiByte
#define CreateFileW fake::CreateFileW
#define GetCommandLineW fake::GetCommandLineW
#define main keblo_main
#include "../src/platform_windows.cc"
#undef main

int main() {
  const int status = keblo_main();
  const bool ok = status == 255 && !fake::opened;
  std::printf("%s: a word Windows cannot convert ends with 255 before any list is opened (status %d%s)\n",
              ok ? "ok" : "FAILED", status, fake::opened ? ", a list was opened" : "");
  return ok ? 0 : 1;
}
