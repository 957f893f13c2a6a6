// keblo on Windows: the command line taken in UTF-16 and split by the rules
// batch files expect, not by the C runtime's (which also expands wildcards
// in some builds). The lists are opened by their UTF-16 names, so any name
// opens; only the word becomes bytes, in the console's code page, as DOS
// would have handed it over.
#include <stdlib.h>
#include <windows.h>

#include "command_line.h"
#include "word_bytes_windows.h"
#include "keblo.h"
#include "platform.h"

namespace platform {
namespace {

// The lists' names as given, and the same in UTF-8 as the run sees them.
const wchar_t* wide_paths[2];
const char* narrow_paths[2];

}  // namespace

const size_t kReadAhead = 256 * 1024;

bool OpenList(const char* path, ListFile* file) {
  const wchar_t* wide = nullptr;
  for (int i = 0; i < 2; ++i) {
    if (path == narrow_paths[i]) wide = wide_paths[i];
  }
  // Another program's path (the password filter's, from the registry) is
  // UTF-8 for its UTF-16 name.
  wchar_t* converted = nullptr;
  if (wide == nullptr) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    converted = size > 0 ? static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(size))) : nullptr;
    if (converted == nullptr || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, converted, size) == 0) {
      free(converted);
      return false;
    }
    wide = converted;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory fails to open, as it should.
  HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  free(converted);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

long ReadList(ListFile file, unsigned char* destination, size_t capacity) {
  DWORD got = 0;
  const DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  if (ReadFile(reinterpret_cast<HANDLE>(file.handle), destination, want, &got, nullptr)) {
    return static_cast<long>(got);
  }
  switch (GetLastError()) {
    case ERROR_MORE_DATA:  // a message pipe: what was read is data, the rest comes next
      return static_cast<long>(got);
    case ERROR_BROKEN_PIPE:  // a pipe whose writer has gone is at its end, not broken
      return 0;
    default:
      return -1;
  }
}

void CloseList(ListFile file) { CloseHandle(reinterpret_cast<HANDLE>(file.handle)); }

// Lists are read front to back, by one thread.

unsigned UsableCpus() { return 1; }

namespace {

void WriteLineTo(DWORD stream, const char* text) {
  char line[128];
  DWORD size = 0;
  while (text[size] != '\0' && size + 2 < sizeof line) {
    line[size] = text[size];
    ++size;
  }
  line[size++] = '\r';
  line[size++] = '\n';
  HANDLE out = GetStdHandle(stream);
  DWORD wrote = 0;
  for (DWORD done = 0; done < size && out != nullptr && out != INVALID_HANDLE_VALUE; done += wrote) {
    if (!WriteFile(out, line + done, size - done, &wrote, nullptr) || wrote == 0) return;
  }
}

}  // namespace

void WriteLine(const char* text) { WriteLineTo(STD_OUTPUT_HANDLE, text); }

void WriteErrorLine(const char* text) { WriteLineTo(STD_ERROR_HANDLE, text); }

unsigned char* WorkingMemory(size_t size) {
  return static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void ReleaseMemory(unsigned char* memory) {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace platform

#ifndef KEBLO_NO_MAIN  // the password filter brings no process of its own
int main() {
  wchar_t* line = GetCommandLineW();
  const size_t at = platform::ProgramNameEnd(line);
  size_t size = 0;
  while (line[at + size] != L'\0') ++size;

  static wchar_t storage[2 * 32768 + 1];
  static wchar_t* wide[16384 + 2];
  static size_t spans[2 * 16384];
  if (size > 32767) return static_cast<int>(keblo::Outcome::kFailure);
  const int count = platform::SplitArguments(line + at, size, storage, wide, 16384, spans);
  static char* argv[5] = {const_cast<char*>("KEBLO")};
  if (count != 3) return static_cast<int>(keblo::Run(1 + count, argv));

  // The paths in UTF-8 only stand for their UTF-16 names, which OpenList uses.
  // A code page takes at most 4 bytes for a UTF-16 unit (GB18030).
  static char paths[2][3 * 32768 + 1];
  static char word[4 * 32768 + 1];
  for (int i = 0; i < 2; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, paths[i], sizeof paths[i], nullptr, nullptr);
    if (n == 0) paths[i][0] = '\0';
    platform::wide_paths[i] = wide[i];
    platform::narrow_paths[i] = argv[1 + i] = paths[i];
  }
  const int word_size = platform::WordBytes(wide[2], word, sizeof word - 1);
  platform::BlankWord(line, at + spans[4], 3);
  if (word_size < 0) return static_cast<int>(keblo::WordNotConverted());
  word[word_size] = '\0';
  argv[3] = word;
  return static_cast<int>(keblo::Run(4, argv, static_cast<size_t>(word_size)));
}
#endif
