#ifndef KEBLO_CHUNKED_H_
#define KEBLO_CHUNKED_H_

#include <stddef.h>
#include <stdint.h>

#include "keblo.h"

namespace keblo {

// A list read by offset: `read` stores up to `capacity` bytes of the list
// from `offset` on at `destination` and returns how many, 0 at the end of
// the file, or a negative number on failure. Called from several threads.
struct PositionalSource {
  long (*read)(void* context, unsigned char* destination, size_t capacity, uint64_t offset);
  void* context;
};

struct ChunkPlan {
  size_t chunk_size;  // at least 1
  unsigned workers;   // at least 1; worker 0 is the calling thread
  // Starts a thread for worker i (1 <= i < workers) that runs work(context)
  // and ends, nobody waiting for it; false when it cannot. Null: plain
  // std::threads, all ended when ReadInChunks returns.
  bool (*start_thread)(void (*work)(void*), void* context, unsigned i);
};

// Screens the list on `plan.workers` threads, this one among them, each
// taking the next chunk of `plan.chunk_size` bytes into its own fixed
// buffer, and gives the verdict that reading the same bytes front to back
// gives: a line is its chunk's when it starts there, and the earliest event
// by offset decides (a refusing entry, a read failure, a Ctrl-Z, the end of
// the file); a refusal is kept in *kept where that is given. kUndecided
// when the workers' buffers could not be had. (Workers that cannot be
// started are done without: the calling thread is one.)
Verdict ReadInChunks(PositionalSource list, const Screening& screening, const ChunkPlan& plan,
                     KeptRefusal* kept = nullptr);

}  // namespace keblo

#endif  // KEBLO_CHUNKED_H_
