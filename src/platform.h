#ifndef KEBLO_PLATFORM_H_
#define KEBLO_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

#ifdef KEBLO_INDEX_AND_CHUNKS
#include "list_index.h"
#endif

namespace keblo {
enum class Outcome;
}  // namespace keblo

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

// How many CPUs this process may run on.
unsigned UsableCpus();

#ifdef KEBLO_INDEX_AND_CHUNKS
// What an index beside a list and a list read on several cores need: file
// facts, reads at offsets and threads.
// The index beside the list at `path` (its name and list_index::kSuffix),
// open, with what fstat says of it and of the open list, for the run to
// judge; false when there is none, or it or the list cannot be looked at.
// ReadIndexAt reads it at an offset (context: the IndexFile).
struct IndexFile {
  intptr_t handle;
  keblo::list_index::FileFacts index, list;
};
bool OpenIndex(const char* path, ListFile list, IndexFile* index);
long ReadIndexAt(void* context, unsigned char* destination, size_t capacity, uint64_t offset);
void CloseIndex(const IndexFile& index);
// Reads the open list at an offset, as ReadList does where it is, from
// any thread; nothing here moves the file's offset.
long ReadListAt(ListFile file, unsigned char* destination, size_t capacity, uint64_t offset);
// What fstat says of the open list; false when it says nothing.
bool ListFacts(ListFile file, keblo::list_index::FileFacts* facts);
// The time now, as file times count it: nanoseconds since 1970.
int64_t NowNsec();
// Workers in keblo's own process: PrepareWorkers takes the stacks of
// `workers` threads and the CPUs to pin them to; StartWorker then starts
// worker i (1 <= i < workers) running work(context), pinned, nobody waiting
// for it. False when it cannot.
bool PrepareWorkers(unsigned workers);
bool StartWorker(void (*work)(void*), void* context, unsigned i);
#endif

// Writes `text` and the platform's line end to standard output, or to the
// error stream. A failed write is ignored: the exit status carries the
// outcome.
void WriteLine(const char* text);
void WriteErrorLine(const char* text);

// Memory for the run to hand to the list reader, or null when there is not
// enough; ReleaseMemory gives it back (null is fine).
unsigned char* WorkingMemory(size_t size);
void ReleaseMemory(unsigned char* memory);

// How much the reader asks for at once.
extern const size_t kReadAhead;

#ifdef KEBLO_TEST_HOOKS
// For the in-process tests only, never in keblo itself.
namespace test {
// Called on the reading thread before each read at an offset of a list
// screened on several cores, with what it asks for.
extern void (*before_read_at)(uint64_t offset, size_t capacity);
// Asked before each read at an offset, of a list or of an index: true makes
// the read fail as a failing disk's does (EIO).
extern bool (*fail_read_at)(uint64_t offset, size_t capacity);
}  // namespace test
#endif

}  // namespace platform

#endif  // KEBLO_PLATFORM_H_
