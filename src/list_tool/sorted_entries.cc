#include "sorted_entries.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <thread>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <queue>
#include <vector>

#include "match.h"

namespace keblo {
namespace list_tool {
namespace {

const char* TemporaryDirectory() {
#ifdef _WIN32
  for (const char* name : {"TEMP", "TMP"}) {
    const char* dir = std::getenv(name);
    if (dir != nullptr && *dir != '\0') return dir;
  }
  return ".";
#else
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
#endif
}

// A file without a name, for the records that do not fit in memory: gone
// when it is closed, however the program ends. -1, with errno, if none.
int CreateTemporary() {
#ifdef _WIN32
  // (_mktemp has 26 names a process; these are as many as wanted.)
  static std::atomic<unsigned> made{0};
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = std::string(TemporaryDirectory()) + "\\keblo-list-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++) + ".tmp";
    const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
#else
  std::string name = std::string(TemporaryDirectory()) + "/keblo-list-run.XXXXXX";
  const int fd = mkstemp(&name[0]);
  if (fd >= 0) unlink(name.c_str());
  return fd;
#endif
}

// Files are written this much at a time, and read at least this much.
constexpr size_t kWriteBuffer = 1 << 16;

bool WriteAll(int fd, std::string* out) {
  for (size_t done = 0; done < out->size();) {
    const auto n = write(fd, out->data() + done, static_cast<unsigned>(std::min<size_t>(out->size() - done, 1 << 30)));
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  out->clear();
  return true;
}

// Each record as its size, seven bits a byte, low bits first, and its bytes.
void AppendRecord(std::string* out, ByteView record) {
  size_t size = record.size;
  do {
    const unsigned char low = size & 0x7F;
    size >>= 7;
    out->push_back(static_cast<char>(size != 0 ? low | 0x80 : low));
  } while (size != 0);
  out->append(reinterpret_cast<const char*>(record.data), record.size);
}

// Reads such records back from a file, a buffer at a time.
class RecordReader {
 public:
  using ReadFunction = long (*)(void* context, char* destination, size_t capacity);
  RecordReader(void* context, ReadFunction read, size_t buffer) : context_(context), read_(read), buffer_(buffer) {}
  static long ReadFd(void* context, char* destination, size_t capacity) {
    return static_cast<long>(::read(*static_cast<int*>(context), destination,
                                  static_cast<unsigned>(std::min<size_t>(capacity, 1 << 30))));
  }
  // The next record, or false at the end (*failed on a read error or a
  // record cut short).
  bool Next(ByteView* record, bool* failed) {
    size_t size = 0, head = 0;
    for (int shift = 0;; shift += 7) {
      if (!Have(head + 1, failed)) {
        if (data_.size() > at_) *failed = true;
        return false;
      }
      const unsigned char b = static_cast<unsigned char>(data_[at_ + head++]);
      size |= static_cast<size_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
      if (shift > 56) {
        *failed = true;
        return false;
      }
    }
    if (!Have(head + size, failed)) {
      *failed = true;
      return false;
    }
    *record = ByteView{reinterpret_cast<const unsigned char*>(data_.data()) + at_ + head, size};
    at_ += head + size;
    return true;
  }

 private:
  bool Have(size_t n, bool* failed) {
    if (data_.size() - at_ >= n) return true;
    data_.erase(0, at_);
    at_ = 0;
    while (data_.size() < n) {
      const size_t old = data_.size();
      data_.resize(old + std::max(buffer_, n - old));
      const long got = read_(context_, &data_[old], data_.size() - old);
      data_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
      if (got < 0) *failed = true;
      if (got <= 0) return false;
    }
    return true;
  }

  void* context_;
  ReadFunction read_;
  size_t buffer_;
  std::string data_;
  size_t at_ = 0;
};

// Entries, folded or not, one after the other; a run is sorted by them.
struct Run {
  Run(size_t limit, bool fold_letters) : fold(fold_letters) {
    bytes.reserve(limit / 16 * 7);
    keys.reserve(limit / 16 * 9 / sizeof(Key));
    // (Taken here, not on the thread that writes the run: memory a thread
    // takes stays with it, and a new thread for each run would keep
    // taking more.)
    out.reserve(kWriteBuffer + 64);
  }
  struct Key {
    uint64_t prefix;  // the first 8 bytes, big-endian, so that keys order as the bytes do
    uint32_t at, size;
  };
  bool fold;
  std::string bytes;
  std::vector<Key> keys;
  std::string out;  // what is to be written

  // Whether an entry of `size` bytes fits in what the run has.
  bool Fits(size_t size) const { return keys.size() < keys.capacity() && bytes.capacity() - bytes.size() >= size; }
  void Add(ByteView entry) {
    Key key{0, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(entry.size)};
    for (size_t i = 0; i < entry.size; ++i) {
      const unsigned char c = fold ? FoldAsciiCase(entry.data[i]) : entry.data[i];
      bytes.push_back(static_cast<char>(c));
      if (i < 8) key.prefix |= static_cast<uint64_t>(c) << (56 - 8 * i);
    }
    keys.push_back(key);
  }
  ByteView Entry(const Key& key) const {
    return ByteView{reinterpret_cast<const unsigned char*>(bytes.data()) + key.at, key.size};
  }
  void Sort() {
    std::sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return Less(Entry(a), Entry(b));
    });
  }
  static bool Less(ByteView a, ByteView b) {
    const int c = std::memcmp(a.data, b.data, std::min(a.size, b.size));
    return c != 0 ? c < 0 : a.size < b.size;
  }
  static bool Equal(ByteView a, ByteView b) { return a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0; }
  // Once sorted: each entry once, in order, to `take` (false from it stops
  // the walk and is given back), with how many keys that passed.
  template <typename Take>
  bool EachDistinct(Take take) const {
    for (size_t i = 0; i < keys.size(); ++i) {
      const ByteView entry = Entry(keys[i]);
      if ((i == 0 || !Equal(entry, Entry(keys[i - 1]))) && !take(entry, i + 1)) return false;
    }
    return true;
  }
  // Sorts the run and writes it to a new file, set back to its start; the
  // file, or -1 with errno.
  int SortToFile() {
    Sort();
    const int fd = CreateTemporary();
    if (fd < 0) return -1;
    errno = 0;
    const bool written = EachDistinct([&](ByteView entry, size_t) {
                           AppendRecord(&out, entry);
                           return out.size() < kWriteBuffer || WriteAll(fd, &out);
                         }) &&
                         WriteAll(fd, &out) && lseek(fd, 0, SEEK_SET) == 0;
    if (written) return fd;
    const int error = errno != 0 ? errno : EIO;
    close(fd);
    errno = error;
    return -1;
  }
};

unsigned Threads() {
#ifdef _WIN32
  return 1;
#else
  return std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
#endif
}

// Sorts runs and writes them to disk on threads of their own, a few at a
// time, while the list is read on; where there are no threads, one at a
// time, as they come.
class RunSorter {
 public:
  explicit RunSorter(unsigned at_once) : at_once_(std::max(1u, at_once)) {}
  ~RunSorter() {
    Wait(0);
    for (Job& job : done_) {
      if (job.fd >= 0) close(job.fd);
    }
  }

  void Hand(std::unique_ptr<Run> run) {
    Wait(at_once_ - 1);
    jobs_.emplace_back();
    jobs_.back().run = std::move(run);
    Job& job = jobs_.back();
#ifdef _WIN32
    job.fd = job.run->SortToFile();
    job.error = job.fd >= 0 ? 0 : errno;
#else
    job.thread = std::thread([&job] {
      job.fd = job.run->SortToFile();
      job.error = job.fd >= 0 ? 0 : errno;
    });
#endif
  }
  // Waits for all and gives their files; the first error of a run that
  // could not be written, or 0.
  int Done(std::vector<int>* fds) {
    Wait(0);
    int error = 0;
    for (Job& job : done_) {
      if (error == 0) error = job.error;
      if (job.fd >= 0) fds->push_back(job.fd);
    }
    done_.clear();
    return error;
  }

 private:
  struct Job {
    std::unique_ptr<Run> run;
    int fd = -1;
    int error = 0;  // errno of a failed write
#ifndef _WIN32
    std::thread thread;
#endif
  };
  void Wait(size_t keep) {
    while (jobs_.size() > keep) {
      Job& job = jobs_.front();
#ifndef _WIN32
      if (job.thread.joinable()) job.thread.join();
#endif
      job.run.reset();
      done_.push_back(std::move(job));
      jobs_.pop_front();
    }
  }
  unsigned at_once_;
  std::deque<Job> jobs_;  // (a deque: a job a thread holds never moves)
  std::vector<Job> done_;
};

// Merges sorted runs, giving each entry once, in order, to `take`; false
// when a run could not be read back.
template <typename Take>
bool Merge(std::vector<int>* fds, size_t buffer, Take take) {
  std::vector<std::unique_ptr<RecordReader>> files;
  for (int& f : *fds) files.push_back(std::make_unique<RecordReader>(&f, &RecordReader::ReadFd, buffer));
  struct Head {
    ByteView entry;
    size_t run;
  };
  auto later = [](const Head& a, const Head& b) { return Run::Less(b.entry, a.entry); };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  bool failed = false;
  for (size_t i = 0; i < files.size(); ++i) {
    ByteView e;
    if (files[i]->Next(&e, &failed)) heads.push(Head{e, i});
  }
  std::vector<unsigned char> last;
  bool any = false;
  while (!heads.empty()) {
    const Head head = heads.top();
    heads.pop();
    if (!any || !Run::Equal(head.entry, ByteView{last.data(), last.size()})) {
      any = true;
      last.assign(head.entry.data, head.entry.data + head.entry.size);
      if (!take(ByteView{last.data(), last.size()})) return false;
    }
    ByteView e;
    if (files[head.run]->Next(&e, &failed)) heads.push(Head{e, head.run});
  }
  return !failed;
}

}  // namespace

std::string TemporaryFilesError(const char* what, int error) {
#ifdef _WIN32
  const char* where = std::getenv("TEMP") != nullptr ? "%TEMP%" : std::getenv("TMP") != nullptr ? "%TMP%" : ".";
#else
  const char* where = std::getenv("TMPDIR") != nullptr ? "$TMPDIR" : "/tmp";
#endif
  return std::string("cannot write ") + what + " to " + where + ": " + std::strerror(error);
}

Spool::Spool(size_t memory_allowed) : allowed_(memory_allowed) {}

Spool::~Spool() {
  if (fd_ >= 0) close(fd_);
}

bool Spool::Add(ByteView record, std::string* error) {
  ++added_;
  AppendRecord(&memory_, record);
  if (fd_ < 0 && memory_.size() <= allowed_) return true;
  if (fd_ < 0 && (fd_ = CreateTemporary()) < 0) {
    *error = TemporaryFilesError("a spool", errno);
    return false;
  }
  if (memory_.size() >= (1 << 20) && !WriteAll(fd_, &memory_)) {
    *error = TemporaryFilesError("a spool", errno);
    return false;
  }
  return true;
}

bool Spool::Finish(std::string* error) {
  if (fd_ < 0) return true;
  if (!WriteAll(fd_, &memory_)) {
    *error = TemporaryFilesError("a spool", errno);
    return false;
  }
  memory_.shrink_to_fit();
  return true;
}

// A pass over the file: reads at its own place, so that passes do not
// disturb one another.
struct Spool::Reader::FromFile {
  FromFile(int fd, size_t buffer) : place{fd, 0}, records(&place, &FromFile::Read, buffer) {}
  struct Place {
    int fd;
    uint64_t offset;
  } place;
  static long Read(void* context, char* destination, size_t capacity) {
    auto* p = static_cast<Place*>(context);
#ifdef _WIN32
    if (_lseeki64(p->fd, static_cast<__int64>(p->offset), SEEK_SET) < 0) return -1;
    const long got = _read(p->fd, destination, static_cast<unsigned>(std::min<size_t>(capacity, 1 << 30)));
#else
    const long got = static_cast<long>(pread(p->fd, destination, capacity, static_cast<off_t>(p->offset)));
#endif
    if (got > 0) p->offset += static_cast<uint64_t>(got);
    return got;
  }
  RecordReader records;
};

Spool::Reader::Reader(const Spool& spool) : spool_(spool) {
  if (spool.fd_ >= 0) file_ = std::make_unique<FromFile>(spool.fd_, std::min<size_t>(spool.allowed_, 1 << 20));
}

Spool::Reader::~Reader() = default;

bool Spool::Reader::Next(ByteView* record, bool* failed) {
  if (file_ != nullptr) return file_->records.Next(record, failed);
  const std::string& memory = spool_.memory_;
  if (at_ == memory.size()) return false;
  size_t size = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = static_cast<unsigned char>(memory[at_++]);
    size |= static_cast<size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  *record = ByteView{reinterpret_cast<const unsigned char*>(memory.data()) + at_, size};
  at_ += size;
  return true;
}

struct SortedEntries::Runs {
  size_t allowed;
  unsigned threads;
  size_t run_limit;
  bool fold;
  std::unique_ptr<Run> run;
  RunSorter sorter;
  bool on_disk = false;
  std::vector<int> fds;

  // A thread for each 8 MiB, up to the CPUs', or eight.
  Runs(size_t memory, bool fold_letters)
      : allowed(memory),
        threads(static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(Threads(), memory >> 23)))),
        run_limit(memory / (threads + 1)),
        fold(fold_letters),
        run(std::make_unique<Run>(run_limit, fold)),
        sorter(threads) {}
  ~Runs() {
    for (int fd : fds) close(fd);
  }
};

SortedEntries::SortedEntries(size_t memory_allowed, Fold fold)
    : runs_(std::make_unique<Runs>(memory_allowed, fold == Fold::kLetters)) {
#ifndef _WIN32
  // A run is a file held open until the merge: as many as the system lets
  // this process have.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
}

SortedEntries::~SortedEntries() {
  std::vector<int> fds;
  runs_->sorter.Done(&fds);  // (an error here changes nothing any more)
  for (int fd : fds) close(fd);
}

void SortedEntries::Add(ByteView entry) {
  Runs& r = *runs_;
  // A run that is full goes to be sorted; one entry larger than a whole run
  // makes a run of its own.
  if (!r.run->Fits(entry.size) && !r.run->keys.empty()) {
    r.sorter.Hand(std::move(r.run));
    r.run = std::make_unique<Run>(r.run_limit, r.fold);
    r.on_disk = true;
  }
  r.run->Add(entry);
  ++added_;
}

bool SortedEntries::Finish(std::string* error) {
  Runs& r = *runs_;
  if (!r.on_disk) {
    r.run->Sort();
    return true;
  }
  r.sorter.Hand(std::move(r.run));
  int failure = r.sorter.Done(&r.fds);
  // No more runs at once than half the memory reads well: the first ones
  // merged into one more, until that is so.
  const size_t at_once = std::max<size_t>(2, r.allowed / 2 / kWriteBuffer);
  while (failure == 0 && r.fds.size() > at_once) {
    std::vector<int> merged(r.fds.begin(), r.fds.begin() + static_cast<std::ptrdiff_t>(at_once));
    r.fds.erase(r.fds.begin(), r.fds.begin() + static_cast<std::ptrdiff_t>(at_once));
    const int fd = CreateTemporary();
    std::string out;
    errno = 0;
    const bool written = fd >= 0 && Merge(&merged, kWriteBuffer, [&](ByteView e) {
                           AppendRecord(&out, e);
                           return out.size() < kWriteBuffer || WriteAll(fd, &out);
                         }) && WriteAll(fd, &out) && lseek(fd, 0, SEEK_SET) == 0;
    if (!written) failure = errno != 0 ? errno : EIO;
    for (int m : merged) close(m);
    if (fd >= 0) r.fds.push_back(fd);
  }
  if (failure == 0) return true;
  *error = TemporaryFilesError("the sorted runs", failure);
  return false;
}

bool SortedEntries::Each(const std::function<void(ByteView)>& take, const std::function<void(uint64_t)>& progress) {
  Runs& r = *runs_;
  uint64_t taken = 0;
  if (!r.on_disk) {
    return r.run->EachDistinct([&](ByteView e, size_t passed) {
      take(e);
      if ((++taken & 0xFFFF) == 0) progress(passed);
      return true;
    });
  }
  return Merge(&r.fds, std::max(kWriteBuffer, std::min<size_t>(1 << 20, r.allowed / 2 / r.fds.size())),
               [&](ByteView e) {
                 take(e);
                 if ((++taken & 0xFFFF) == 0) progress(taken);
                 return true;
               });
}

}  // namespace list_tool
}  // namespace keblo
