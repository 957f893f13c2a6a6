#include "chunked.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "list_reader.h"

namespace keblo {
namespace {

// Between two things found at one offset, a refusal comes first, then a
// failed read, then the end of the data (at a Ctrl-Z, or of the file).
int Rank(Verdict found) {
  return found == Verdict::kRefused ? 0 : found == Verdict::kUnreadable ? 1 : 2;
}

// One chunk's bytes, read front to back from `offset`: the list's bytes
// through a ByteSource, remembering where and how they ended. No read
// reaches past `stop`, the end of what the chunk's lines may need, unless
// it starts there: the reader asked for more than that.
struct ChunkBytes {
  PositionalSource list;
  uint64_t offset;
  uint64_t stop;
  bool ended = false;   // a read gave 0 at `offset`
  bool failed = false;  // a read failed at `offset`

  static long Read(void* context, unsigned char* destination, size_t capacity) {
    auto* self = static_cast<ChunkBytes*>(context);
    if (self->offset < self->stop && self->stop - self->offset < capacity) {
      capacity = static_cast<size_t>(self->stop - self->offset);
    }
    const long got = self->list.read(self->list.context, destination, capacity, self->offset);
    if (got > 0) {
      self->offset += static_cast<uint64_t>(got);
    } else {
      (got == 0 ? self->ended : self->failed) = true;
    }
    return got;
  }
};

// A chunk's last line may run on past it: the reader then needs the
// longest entry, its CR and LF, and the byte read before the chunk.
size_t LookAhead(size_t word_size) { return word_size + 3; }
constexpr size_t kLongestRead = 64 * 1024;

class Chunks {
 public:
  Chunks(PositionalSource list, const Screening& screening, size_t chunk_size)
      : list_(list), screening_(screening), chunk_size_(chunk_size), entry_(screening.word.size) {}

  // Screens the next chunk not yet taken, and so on, until the chunks left
  // all start after an event that is known.
  void Work(unsigned char* buffer, size_t capacity) {
    ListReader::Learned learned;  // what this worker's filter learned of the lines, chunk after chunk
    for (;;) {
      const uint64_t start = next_chunk_.fetch_add(1) * chunk_size_;
      if (start >= earliest_.load()) return;
      ChunkBytes bytes{list_, start == 0 ? 0 : start - 1, start + chunk_size_ + LookAhead(screening_.word.size)};
      ListReader reader(ByteSource{&ChunkBytes::Read, &bytes}, buffer, capacity, screening_.word.size,
                        screening_.filter);
      reader.LearnFrom(learned);
      Screen(start, &bytes, &reader);
      learned = reader.WhatItLearned();
    }
  }

  bool Decided() const { return earliest_.load() != kNever; }

  Verdict Result() const { return first_; }
  // The refusal that decided, if one did.
  void Keep(KeptRefusal* kept) const {
    kept->Keep(first_offset_, ByteView{entry_.data(), entry_size_});
  }

 private:
  static constexpr uint64_t kNever = ~uint64_t{0};

  // The lines that start in [start, start + chunk_size), through `reader`
  // of `bytes`. Reading begins a byte early, which tells whether a line
  // starts at `start` itself.
  void Screen(uint64_t start, ChunkBytes* bytes, ListReader* reader) {
    reader->ReadPart(bytes->offset, start > 0, start + chunk_size_);
    ByteView entry;
    switch (reader->NextWhere([this](ByteView e) { return Refuses(e); }, &entry)) {
      case ReadResult::kEntry:
        return Record(reader->LineOffset(), Verdict::kRefused, entry);
      case ReadResult::kEnd:
        if (reader->EndedAtCtrlZ()) return Record(reader->CtrlZOffset(), Verdict::kNotRefused);
        if (bytes->ended) Record(bytes->offset, Verdict::kNotRefused);
        return;
      case ReadResult::kError:
        return Record(reader->ErrorOffset(), Verdict::kUnreadable);
    }
  }

  // The screening's test, the word's index built part by part as entries
  // need it, by the policy the one-thread reading follows (Sharing).
  bool Refuses(ByteView entry) {
    const LazyFragmentIndex* index = screening_.fragments;
    if (index == nullptr || screening_.rule != Rule::kFragment) return screening_.Refuses(entry);
    return index->Contains(entry, &sharing_);
  }

  // How the workers share the word's index: each part built by the first
  // worker to need it while the others wait, and each share taken from one
  // count (the workers' steps under way may each take that share once more).
  class Sharing {
   public:
    explicit Sharing(size_t word_size) {
      for (int share = 0; share < LazyFragmentIndex::kShares; ++share) {
        left_[share].store(LazyFragmentIndex::ShareOf(static_cast<LazyFragmentIndex::Share>(share), word_size));
      }
    }
    template <typename Build>
    void Once(LazyFragmentIndex::Part part, Build build) {
      std::call_once(once_[part], build);
    }
    bool HasAutomaton() const { return automaton_.load(); }
    void AutomatonBuilt() { automaton_.store(true); }
    size_t StepsLeft(LazyFragmentIndex::Share share) const { return static_cast<size_t>(left_[share].load()); }
    void Spend(LazyFragmentIndex::Share share, size_t spent) {
      uint64_t now = left_[share].load();
      while (now > 0 && !left_[share].compare_exchange_weak(now, now > spent ? now - spent : 0)) {
      }
    }

   private:
    std::once_flag once_[LazyFragmentIndex::kParts];
    std::atomic<bool> automaton_{false};
    std::atomic<uint64_t> left_[LazyFragmentIndex::kShares];
  };

  // The entry, for a refusal: no longer than the word.
  void Record(uint64_t offset, Verdict found, ByteView entry = ByteView{nullptr, 0}) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (offset < first_offset_ || (offset == first_offset_ && Rank(found) < Rank(first_))) {
      first_offset_ = offset;
      first_ = found;
      entry_size_ = entry.size <= entry_.size() ? entry.size : 0;
      for (size_t i = 0; i < entry_size_; ++i) entry_[i] = entry.data[i];
      earliest_.store(offset);
    }
  }

  const PositionalSource list_;
  const Screening& screening_;
  const uint64_t chunk_size_;
  std::atomic<uint64_t> next_chunk_{0};
  std::atomic<uint64_t> earliest_{kNever};  // first_offset_, for a look without the lock
  std::mutex mutex_;
  uint64_t first_offset_ = kNever;
  Verdict first_ = Verdict::kNotRefused;
  std::vector<unsigned char> entry_;  // first_'s entry, for a refusal
  size_t entry_size_ = 0;
  Sharing sharing_{screening_.word.size};
};

// The calling thread starts the other workers, one thread each, and then
// is worker 0 itself. Threads may take long to come up (on a virtual
// machine, whose idle CPUs must first be woken), but nothing waits for them:
// those that come late find fewer chunks left, and those that come after the
// last chunk find the work closed and end at once, on their own. So the team
// lives as long as its last thread. (Plain std::threads, for a screening
// inside another program, are joined before the answer is given: none
// outlives the call.)
class Team {
 public:
  Team(PositionalSource list, const Screening& screening, const ChunkPlan& plan, size_t capacity,
       std::unique_ptr<unsigned char[]> buffers)
      : chunks_(list, screening, plan.chunk_size), plan_(plan), capacity_(capacity), buffers_(std::move(buffers)) {}

  static Verdict Run(const std::shared_ptr<Team>& team, KeptRefusal* kept) {
    std::vector<std::thread> plain;  // those that the plan leaves to std::thread, joined at the end
    try {
      plain.reserve(team->plan_.workers);
    } catch (...) {
      return Verdict::kUndecided;
    }
    for (unsigned i = 1; i < team->plan_.workers; ++i) {
      if (!Start(team, i, &plain)) break;  // those that started do all the chunks between them
    }
    team->Work(0);
    {
      std::unique_lock<std::mutex> lock(team->mutex_);
      team->closed_ = true;
      team->idle_.wait(lock, [&] { return team->working_ == 0; });
    }
    for (std::thread& thread : plain) thread.join();
    if (!team->chunks_.Decided()) return Verdict::kUndecided;
    const Verdict verdict = team->chunks_.Result();
    if (kept != nullptr && verdict == Verdict::kRefused) team->chunks_.Keep(kept);
    return verdict;
  }

 private:
  // What a started thread holds: its share in the team, and its number.
  struct Worker {
    std::shared_ptr<Team> team;
    unsigned i;
  };

  static bool Start(const std::shared_ptr<Team>& team, unsigned i, std::vector<std::thread>* plain) {
    try {
      if (team->plan_.start_thread == nullptr) {
        plain->emplace_back(&Team::Work, team, i);
        return true;
      }
      std::unique_ptr<Worker> worker(new Worker{team, i});
      if (!team->plan_.start_thread(&Team::RunWorker, worker.get(), i)) return false;
      worker.release();  // the thread's now
      return true;
    } catch (...) {
      return false;
    }
  }

  static void RunWorker(void* context) {
    const std::unique_ptr<Worker> worker(static_cast<Worker*>(context));
    worker->team->Work(worker->i);
  }

  void Work(unsigned i) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      ++working_;
    }
    chunks_.Work(buffers_.get() + capacity_ * i, capacity_);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--working_ == 0) idle_.notify_all();
  }

  Chunks chunks_;
  const ChunkPlan plan_;
  const size_t capacity_;
  const std::unique_ptr<unsigned char[]> buffers_;
  std::mutex mutex_;
  std::condition_variable idle_;
  unsigned working_ = 0;
  bool closed_ = false;
};

}  // namespace

Verdict ReadInChunks(PositionalSource list, const Screening& screening, const ChunkPlan& plan, KeptRefusal* kept) {
  // A chunk and what its last line needs come in one read, unless that is
  // more than kLongestRead: a long word's chunks are long, and many workers'
  // buffers of that size would take more memory than the word's index.
  size_t read_size = plan.chunk_size + LookAhead(screening.word.size);
  if (read_size > kLongestRead) read_size = kLongestRead;
  const size_t capacity = ListReader::BufferSize(screening.word.size, read_size);
  // One block for all the buffers: memory taken in each thread would give
  // each its own heap arena, costly to set up and to give back.
  std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[capacity * plan.workers]);
  if (buffers == nullptr) return Verdict::kUndecided;
  std::shared_ptr<Team> team;
  try {
    team = std::make_shared<Team>(list, screening, plan, capacity, std::move(buffers));
  } catch (...) {
    return Verdict::kUndecided;
  }
  return Team::Run(team, kept);
}

}  // namespace keblo
