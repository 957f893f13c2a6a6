#ifndef KEBLO_PLATFORM_H_
#define KEBLO_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

// Everything keblo needs from the system it runs on. One implementation per
// target (platform_posix.cc, ...); each also owns the process start, turns
// the command line into arguments and hands them to keblo::Run.
namespace platform {

struct ListFile {
  intptr_t handle;
};

// Opens `path` for reading. False when it cannot be opened, or is a
// directory and so not a list.
bool OpenList(const char* path, ListFile* file);

// Reads up to `capacity` bytes: the count, 0 at the end, negative on failure.
long ReadList(ListFile file, unsigned char* destination, size_t capacity);

void CloseList(ListFile file);

// Writes `text` and the platform's line end to standard output. A failed
// write is ignored: the exit status carries the outcome.
void WriteLine(const char* text);

// Memory for the run to hand to the list reader, or null when there is not
// enough; ReleaseMemory gives it back (null is fine).
unsigned char* WorkingMemory(size_t size);
void ReleaseMemory(unsigned char* memory);

// How much the reader asks for at once.
extern const size_t kReadAhead;

}  // namespace platform

#endif  // KEBLO_PLATFORM_H_
