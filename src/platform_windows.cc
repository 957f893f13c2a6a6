// keblo on Windows: the command line split by the rules batch files expect,
// not by the C runtime's (which also expands wildcards in some builds).
#include <windows.h>

#include "command_line.h"
#include "keblo.h"
#include "platform.h"

namespace platform {

const size_t kReadAhead = 256 * 1024;

bool OpenList(const char* path, ListFile* file) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory fails to open, as it should.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
  // A pipe whose writer has gone is at its end, not broken.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

void CloseList(ListFile file) { CloseHandle(reinterpret_cast<HANDLE>(file.handle)); }

bool ScreenOnSeveralCores(ListFile, const keblo::Pass&, keblo::Outcome*) { return false; }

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

int main() {
  // The program's own name comes first: up to the next quote if it starts
  // with one, else to the first blank.
  const char* line = GetCommandLineA();
  size_t at = 0;
  if (line[0] == '"') {
    for (at = 1; line[at] != '\0' && line[at] != '"'; ++at) {
    }
    if (line[at] == '"') ++at;
  } else {
    while (line[at] != '\0' && !platform::IsBlank(line[at])) ++at;
  }
  size_t size = 0;
  while (line[at + size] != '\0') ++size;

  static char storage[2 * 32768 + 1];
  static char* argv[16384 + 2];
  if (size > 32767) return static_cast<int>(keblo::Outcome::kFailure);
  argv[0] = const_cast<char*>("KEBLO");
  const int argc = 1 + platform::SplitArguments(line + at, size, storage, argv + 1, 16384);
  return static_cast<int>(keblo::Run(argc, argv));
}
