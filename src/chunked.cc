#include "chunked.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "list_reader.h"

namespace keblo {
namespace {

// What a chunk found, in the order that decides between two at one offset.
enum class Event { kRefused, kFailure, kCtrlZ, kEnd };

// One chunk's bytes, read front to back from `offset`: the list's bytes
// through a ByteSource, remembering where and how they ended.
struct ChunkBytes {
  PositionalSource list;
  uint64_t offset;
  bool ended = false;   // a read gave 0 at `offset`
  bool failed = false;  // a read failed at `offset`

  static long Read(void* context, unsigned char* destination, size_t capacity) {
    auto* self = static_cast<ChunkBytes*>(context);
    const long got = self->list.read(self->list.context, destination, capacity, self->offset);
    if (got > 0) {
      self->offset += static_cast<uint64_t>(got);
    } else {
      (got == 0 ? self->ended : self->failed) = true;
    }
    return got;
  }
};

class Chunks {
 public:
  Chunks(PositionalSource list, const Pass& pass, size_t chunk_size)
      : list_(list), pass_(pass), chunk_size_(chunk_size) {}

  // Screens the next chunk not yet taken, and so on, until the chunks left
  // all start after an event that is known.
  void Work(unsigned char* buffer, size_t capacity) {
    for (;;) {
      const uint64_t start = next_chunk_.fetch_add(1) * chunk_size_;
      if (start >= earliest_.load()) return;
      Screen(start, buffer, capacity);
    }
  }

  bool Decided() const { return earliest_.load() != kNever; }

  Outcome Result() const {
    switch (first_) {
      case Event::kRefused:
        return Outcome::kRefused;
      case Event::kFailure:
        return Outcome::kFailure;
      case Event::kCtrlZ:
      case Event::kEnd:
        break;
    }
    return Outcome::kPass;
  }

 private:
  static constexpr uint64_t kNever = ~uint64_t{0};

  // The lines that start in [start, start + chunk_size). Reading begins a
  // byte early, which tells whether a line starts at `start` itself.
  void Screen(uint64_t start, unsigned char* buffer, size_t capacity) {
    ChunkBytes bytes{list_, start == 0 ? 0 : start - 1};
    ListReader reader(ByteSource{&ChunkBytes::Read, &bytes}, buffer, capacity, pass_.word.size, pass_.filter);
    reader.ReadPart(bytes.offset, start > 0, start + chunk_size_);
    ByteView entry;
    for (;;) {
      switch (reader.Next(&entry)) {
        case ReadResult::kEntry:
          if (reader.LineOffset() >= earliest_.load(std::memory_order_relaxed)) return;
          if (pass_.Refuses(entry)) return Record(reader.LineOffset(), Event::kRefused);
          break;
        case ReadResult::kEnd:
          if (reader.EndedAtCtrlZ()) return Record(reader.CtrlZOffset(), Event::kCtrlZ);
          if (bytes.ended) Record(bytes.offset, Event::kEnd);
          return;
        case ReadResult::kError:
          return Record(bytes.offset, Event::kFailure);
      }
    }
  }

  void Record(uint64_t offset, Event event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (offset < first_offset_ || (offset == first_offset_ && event < first_)) {
      first_offset_ = offset;
      first_ = event;
      earliest_.store(offset);
    }
  }

  const PositionalSource list_;
  const Pass& pass_;
  const uint64_t chunk_size_;
  std::atomic<uint64_t> next_chunk_{0};
  std::atomic<uint64_t> earliest_{kNever};  // first_offset_, for a look without the lock
  std::mutex mutex_;
  uint64_t first_offset_ = kNever;
  Event first_ = Event::kEnd;
};

}  // namespace

bool ScreenInChunks(PositionalSource list, const Pass& pass, const ChunkPlan& plan, Outcome* outcome) {
  Chunks chunks(list, pass, plan.chunk_size);
  // A chunk's last line may run on past it: the reader then needs the
  // longest entry, its CR and LF, and the byte read before the chunk.
  const size_t capacity = ListReader::BufferSize(pass.word.size, plan.chunk_size + pass.word.size + 3);
  auto work = [&chunks, &plan, capacity](unsigned i) {
    if (plan.start_worker != nullptr) plan.start_worker(i);
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[capacity]);
    if (buffer != nullptr) chunks.Work(buffer.get(), capacity);
  };
  std::vector<std::thread> workers;
  try {
    workers.reserve(plan.workers);
    for (unsigned i = 0; i < plan.workers; ++i) workers.emplace_back(work, i);
  } catch (...) {
    // Those that started do all the chunks between them.
  }
  for (std::thread& worker : workers) worker.join();
  if (!chunks.Decided()) return false;
  *outcome = chunks.Result();
  return true;
}

}  // namespace keblo
