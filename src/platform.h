#ifndef KEBLO_PLATFORM_H_
#define KEBLO_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

#ifdef KEBLO_INDEXES
#include "list_index.h"
#endif

namespace keblo {
struct KeptRefusal;
struct Screening;
enum class Outcome;
enum class Verdict;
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

// What the run needs to read a list in chunks on several cores. ListSize:
// the size of a regular file, 0 for anything that tells none (pipes,
// devices, /proc) and where this platform reads with one thread only.
// UsableCpus: how many CPUs this process may run on. ReadInChunks:
// screens the whole list in chunks of `chunk_size` on `workers` threads
// (in keblo's `own_process`, pinned to those CPUs; else plain threads, all
// ended when it returns), and gives the verdict reading it front to back
// would give, a refusal kept in *kept where that is given; false when it
// could not (threads, memory), when the file changed while it was read, or
// changed so shortly before that its time stamps could not tell, and then
// the caller reads it front to back (from its start: nothing here moves
// the file's offset).
uint64_t ListSize(ListFile file);
unsigned UsableCpus();
bool ReadInChunks(ListFile file, const keblo::Screening& screening, size_t chunk_size, unsigned workers,
                  bool own_process, keblo::Verdict* verdict, keblo::KeptRefusal* kept);

#ifdef KEBLO_INDEXES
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
// Reads the open list at an offset, as ReadList does where it is.
long ReadListAt(ListFile file, unsigned char* destination, size_t capacity, uint64_t offset);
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
