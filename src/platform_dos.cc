// keblo as a real-mode DOS .COM program (DOS 2.0 or later, a 386 or later):
// start-up, the command tail, files and output through INT 21h. Code, data,
// the read buffer and the stack all share the one 64 KiB segment that DOS
// gives a .COM program; the linker script checks that they fit.
#include "command_line.h"
#include "dos_memory.h"
#include "keblo.h"
#include "list_reader.h"
#include "platform.h"

extern "C" int DosMain();
extern "C" void DosCheckMemory();
extern "C" char __stack_top[];

// DOS enters a .COM program at offset 100h with every segment register on
// its PSP. The code is 386 code in 16-bit segments (clang -m16), so the upper
// half of ESP must be cleared before anything is called.
asm(R"(
  .section .text.start, "ax"
  .globl _start
_start:
  movb $0x30, %ah          # DOS version: AL = major
  int $0x21
  cmpb $2, %al
  jae 1f
  int $0x20                # older than 2.0: end at once, silently
1:
  movzwl %sp, %esp         # DOS's own stack, until the memory is known to be there
  calll DosCheckMemory
  movl $__stack_top, %esp
  cld
  movw $__bss_start, %di   # clear .bss
  movw $__bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb
  calll DosMain
  movb $0x4c, %ah          # end with the status in AL
  int $0x21
)");

namespace {

struct Registers {
  unsigned short ax, bx, cx, dx;
};

// Calls INT 21h; true when DOS reports success (carry clear).
bool Dos(Registers* r) {
  unsigned char carry;
  asm volatile("int $0x21\n\tsetc %4"
               : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "=qm"(carry)
               :
               : "memory", "cc");
  return carry == 0;
}

unsigned short Offset(const void* p) {
  return static_cast<unsigned short>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

namespace platform {

namespace {
// Small enough to leave room for code and stack in the segment.
constexpr size_t kDosReadAhead = 16 * 1024;
}  // namespace

const size_t kReadAhead = kDosReadAhead;

bool OpenList(const char* path, ListFile* file) {
  Registers r{0x3D00, 0, 0, Offset(path)};  // open for reading; a directory fails here
  if (!Dos(&r)) return false;
  file->handle = r.ax;
  return true;
}

long ReadList(ListFile file, unsigned char* destination, size_t capacity) {
  if (capacity > 0xFFF0) capacity = 0xFFF0;
  Registers r{0x3F00, static_cast<unsigned short>(file.handle), static_cast<unsigned short>(capacity),
              Offset(destination)};
  return Dos(&r) ? static_cast<long>(r.ax) : -1;
}

void CloseList(ListFile file) {
  Registers r{0x3E00, static_cast<unsigned short>(file.handle), 0, 0};
  Dos(&r);
}

// Lists are read front to back, by one thread.

unsigned UsableCpus() { return 1; }

namespace {

void WriteLineTo(unsigned short handle, const char* text) {
  char line[128];
  unsigned short size = 0;
  while (text[size] != '\0' && size + 2 < sizeof line) {
    line[size] = text[size];
    ++size;
  }
  line[size++] = '\r';
  line[size++] = '\n';
  Registers r{0x4000, handle, size, Offset(line)};
  Dos(&r);
}

}  // namespace

void WriteLine(const char* text) { WriteLineTo(1, text); }

void WriteErrorLine(const char* text) { WriteLineTo(2, text); }

// The one working buffer: room for the index of the longest word a command
// tail can hold (126 characters less the blanks around two one-letter
// paths), and for screening the longest word CMDLINE can hold with the
// plain fragment test.
constexpr size_t kLongestTailWord = 126 - 5;
constexpr size_t kLongestLine = 512;
alignas(16) unsigned char arena[keblo::WorkingMemorySize(kLongestTailWord, kDosReadAhead, true)];
static_assert(keblo::WorkingMemorySize(kLongestLine, kDosReadAhead, false) <= sizeof arena,
              "every word CMDLINE can carry must be screened");
static_assert(keblo::WorkingMemorySize(keblo::FragmentIndex::kDenseLongest, kDosReadAhead, true) <= sizeof arena,
              "a word short enough for the dense table must get it");

unsigned char* WorkingMemory(size_t size) { return size <= sizeof arena ? arena : nullptr; }

void ReleaseMemory(unsigned char*) {}

}  // namespace platform

// Runs on the stack DOS set up, before .bss or keblo's own stack are used:
// when DOS gave less memory than they need, ends the program the way a
// program whose memory is too short ends, with its text and status 255.
extern "C" void DosCheckMemory() {
  const uint16_t top = *reinterpret_cast<const uint16_t*>(uintptr_t{2});  // in the PSP
  uint16_t psp;
  asm("movw %%cs, %0" : "=r"(psp));
  if (platform::DosMemoryIsEnough(psp, top, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__stack_top)))) return;
  Registers r{static_cast<unsigned short>(0x4C00 | static_cast<unsigned>(keblo::NotEnoughMemory())), 0, 0, 0};
  Dos(&r);
}

namespace {

// A byte at segment:offset, outside keblo's own segment.
unsigned char FarByte(uint16_t segment, uint16_t offset) {
  unsigned char byte;
  const uint32_t at = offset;  // a 32-bit base: any register will do
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(byte) : "r"(segment), "r"(at));
  return byte;
}

// The CMDLINE variable's value copied into `to` (at most `room` bytes), from
// the environment block whose segment the PSP holds at 2Ch: its length, or
// -1 when there is none or it does not fit.
long FindCmdline(char* to, size_t room) {
  const uint16_t environment = *reinterpret_cast<const uint16_t*>(uintptr_t{0x2C});
  const char kName[] = "CMDLINE=";
  uint16_t at = 0;
  while (environment != 0 && at < 0x8000 && FarByte(environment, at) != 0) {
    size_t matched = 0;
    while (matched < sizeof kName - 1 && FarByte(environment, static_cast<uint16_t>(at + matched)) == kName[matched]) {
      ++matched;
    }
    uint16_t end = static_cast<uint16_t>(at + matched);
    while (end < 0x8000 && FarByte(environment, end) != 0) ++end;
    if (matched == sizeof kName - 1) {
      const size_t length = end - at - matched;
      if (length > room) return -1;
      for (size_t i = 0; i < length; ++i) to[i] = static_cast<char>(FarByte(environment, static_cast<uint16_t>(at + matched + i)));
      return static_cast<long>(length);
    }
    at = static_cast<uint16_t>(end + 1);
  }
  return -1;
}

}  // namespace

// The command tail: its length at 80h, the text from 81h, ended by a CR; a
// longer line, when DOS says so, from CMDLINE. A tail that may have been cut
// holds no word keblo can know: that call gets the usage text, as any call
// it cannot take.
extern "C" int DosMain() {
  const size_t length = *reinterpret_cast<const unsigned char*>(uintptr_t{0x80});
  const char* tail = reinterpret_cast<const char*>(uintptr_t{0x81});
  static char cmdline[platform::kLongestLine];
  const long cmdline_length = length >= 126 ? FindCmdline(cmdline, sizeof cmdline) : -1;
  size_t size = 0;
  const char* text = platform::DosArgumentText(tail, length, cmdline_length < 0 ? nullptr : cmdline,
                                               cmdline_length < 0 ? 0 : static_cast<size_t>(cmdline_length), &size);
  static char storage[2 * platform::kLongestLine + 1];
  static char* argv[64 + 2];
  argv[0] = const_cast<char*>("KEBLO");
  const int argc = text == nullptr ? 1 : 1 + platform::SplitArguments(text, size, storage, argv + 1, 64);
  return static_cast<int>(keblo::Run(argc, argv));
}

// Clang may call these even when freestanding.
extern "C" void* memset(void* destination, int value, size_t size) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(size) : "a"(value) : "memory");
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t size) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(size) : : "memory");
  return destination;
}

extern "C" void* memmove(void* destination, const void* source, size_t size) {
  if (destination <= source || size == 0) return memcpy(destination, source, size);
  void* d = static_cast<unsigned char*>(destination) + size - 1;
  const void* s = static_cast<const unsigned char*>(source) + size - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(size) : : "memory");
  return destination;
}
