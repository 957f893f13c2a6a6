#include "sorted_entries.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <thread>
#include <vector>

#include "match.h"

namespace keblo {
namespace list_tool {
namespace {

// Entries, folded, one after the other; a run is sorted by them.
struct Run {
  Run(size_t limit, size_t longest_entry) : longest(longest_entry) {
    bytes.reserve(limit / 16 * 7);
    keys.reserve(limit / 16 * 9 / sizeof(Key));
  }
  struct Key {
    uint64_t prefix;  // the first 8 bytes, big-endian, so that keys order as the bytes do
    uint32_t at, size;
  };
  size_t longest;  // the longest entry that may come
  std::string bytes;
  std::vector<Key> keys;

  void Add(ByteView entry) {
    Key key{0, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(entry.size)};
    for (size_t i = 0; i < entry.size; ++i) {
      const unsigned char c = FoldAsciiCase(entry.data[i]);
      bytes.push_back(static_cast<char>(c));
      if (i < 8) key.prefix |= static_cast<uint64_t>(c) << (56 - 8 * i);
    }
    keys.push_back(key);
  }
  // Whether another entry might not fit.
  bool Full() const {
    return keys.size() == keys.capacity() || bytes.capacity() - bytes.size() < longest;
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
};

// A sorted run on disk: each entry as its size (2 bytes) and its bytes.
// The file has no name: it goes when it is closed.
class RunFile {
 public:
  static int Create() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/keblo-list-run.XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd >= 0) unlink(name.c_str());
    return fd;
  }
  static bool Write(int fd, const Run& run) {
    std::string out;
    return run.EachDistinct([&](ByteView entry, size_t) {
             out.push_back(static_cast<char>(entry.size & 0xFF));
             out.push_back(static_cast<char>(entry.size >> 8));
             out.append(reinterpret_cast<const char*>(entry.data), entry.size);
             return out.size() < (1 << 20) || WriteAll(fd, &out);
           }) &&
           WriteAll(fd, &out) && lseek(fd, 0, SEEK_SET) == 0;
  }

  RunFile(int fd, size_t buffer) : fd_(fd), buffer_(buffer) {}
  ~RunFile() { close(fd_); }
  // The next entry, or false at the end (*failed on a read error).
  bool Next(ByteView* entry, bool* failed) {
    if (!Have(2, failed)) {
      if (data_.size() > at_) *failed = true;
      return false;
    }
    const size_t size = static_cast<unsigned char>(data_[at_]) | static_cast<unsigned char>(data_[at_ + 1]) << 8;
    if (!Have(2 + size, failed)) {
      *failed = true;
      return false;
    }
    *entry = ByteView{reinterpret_cast<const unsigned char*>(data_.data()) + at_ + 2, size};
    at_ += 2 + size;
    return true;
  }

 private:
  static bool WriteAll(int fd, std::string* out) {
    for (size_t done = 0; done < out->size();) {
      const ssize_t n = write(fd, out->data() + done, out->size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    out->clear();
    return true;
  }
  bool Have(size_t n, bool* failed) {
    if (data_.size() - at_ >= n) return true;
    data_.erase(0, at_);
    at_ = 0;
    while (data_.size() < n) {
      const size_t old = data_.size();
      data_.resize(old + std::max(buffer_, n));
      const ssize_t got = read(fd_, &data_[old], data_.size() - old);
      data_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
      if (got < 0) *failed = true;
      if (got <= 0) return false;
    }
    return true;
  }

  int fd_;
  size_t buffer_;
  std::string data_;
  size_t at_ = 0;
};

// Sorts runs and writes them to disk on threads of their own, a few at a
// time, while the list is read on.
class RunSorter {
 public:
  explicit RunSorter(unsigned at_once) : at_once_(std::max(1u, at_once)) {}
  ~RunSorter() { Wait(0); }

  void Hand(std::unique_ptr<Run> run) {
    Wait(at_once_ - 1);
    Job job;
    job.run = std::move(run);
    job.fd = RunFile::Create();
    job.error = std::make_shared<int>(job.fd >= 0 ? 0 : errno);
    Run* r = job.run.get();
    const int fd = job.fd;
    std::shared_ptr<int> error = job.error;
    if (*error == 0) {
      job.thread = std::thread([r, fd, error] {
        r->Sort();
        errno = 0;
        if (!RunFile::Write(fd, *r)) *error = errno != 0 ? errno : EIO;
      });
    }
    jobs_.push_back(std::move(job));
  }
  // Waits for all and gives their files; the first error of a run that
  // could not be written, or 0.
  int Done(std::vector<int>* fds) {
    Wait(0);
    int error = 0;
    for (Job& job : done_) {
      if (error == 0) error = *job.error;
      fds->push_back(job.fd);
    }
    done_.clear();
    return error;
  }

 private:
  struct Job {
    std::unique_ptr<Run> run;
    int fd = -1;
    std::shared_ptr<int> error;  // errno of a failed write, 0 while all is well
    std::thread thread;
  };
  void Wait(size_t keep) {
    while (jobs_.size() > keep) {
      Job& job = jobs_.front();
      if (job.thread.joinable()) job.thread.join();
      job.run.reset();
      done_.push_back(std::move(job));
      jobs_.erase(jobs_.begin());
    }
  }
  unsigned at_once_;
  std::vector<Job> jobs_, done_;
};

}  // namespace

struct SortedEntries::Runs {
  size_t allowed, run_limit, longest;
  unsigned threads;
  std::unique_ptr<Run> run;
  RunSorter sorter;
  bool on_disk = false;
  std::vector<int> fds;

  Runs(size_t memory, size_t longest_entry)
      : allowed(memory),
        run_limit(memory / (Threads() + 1)),
        longest(longest_entry),
        threads(Threads()),
        run(std::make_unique<Run>(run_limit, longest)),
        sorter(threads) {}
  static unsigned Threads() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }
};

SortedEntries::SortedEntries(size_t memory_allowed, size_t longest)
    : runs_(std::make_unique<Runs>(memory_allowed, longest)) {
  // A run is a file held open until the merge: as many as the system lets
  // this process have.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

SortedEntries::~SortedEntries() {
  std::vector<int> fds;
  runs_->sorter.Done(&fds);  // (an error here changes nothing any more)
  for (int fd : fds) close(fd);
  for (int fd : runs_->fds) close(fd);
}

void SortedEntries::Add(ByteView entry) {
  Runs& r = *runs_;
  r.run->Add(entry);
  ++added_;
  if (r.run->Full()) {
    r.sorter.Hand(std::move(r.run));
    r.run = std::make_unique<Run>(r.run_limit, r.longest);
    r.on_disk = true;
  }
}

bool SortedEntries::Finish(std::string* error) {
  Runs& r = *runs_;
  if (!r.on_disk) {
    r.run->Sort();
    return true;
  }
  r.sorter.Hand(std::move(r.run));
  const int failure = r.sorter.Done(&r.fds);
  if (failure == 0) return true;
  *error = std::string("cannot write the sorted runs to ") + (std::getenv("TMPDIR") ? "$TMPDIR" : "/tmp") + ": " +
           std::strerror(failure);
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
  std::vector<std::unique_ptr<RunFile>> files;
  const size_t each = std::max<size_t>(1 << 16, std::min<size_t>(1 << 20, r.allowed / 2 / r.fds.size()));
  for (int f : r.fds) files.push_back(std::make_unique<RunFile>(f, each));
  r.fds.clear();  // the RunFiles close them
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
      take(ByteView{last.data(), last.size()});
      if ((++taken & 0xFFFF) == 0) progress(taken);
    }
    ByteView e;
    if (files[head.run]->Next(&e, &failed)) heads.push(Head{e, head.run});
  }
  return !failed;
}

}  // namespace list_tool
}  // namespace keblo
