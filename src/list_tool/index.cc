// keblo-list index: writes the index keblo answers from beside a list. The
// entries are read with keblo's reader, sorted (sorted_entries.h) and built
// into an automaton in one pass over them (Daciuk et al., 2000): each state
// is written once all its successors are, and a state equal to one written
// before, while the builder's bounded table still remembers it, is shared
// instead of written again (one it has forgotten is written again: room,
// never correctness).
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "list_index.h"
#include "list_reader.h"
#include "list_tool.h"
#include "sorted_entries.h"

namespace keblo {
namespace list_tool {
namespace {

namespace ix = list_index;

int64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return ix::Nsec(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

// The index file under way: node bytes appended after room for the header,
// each block's CRC-32 kept for the table that follows them.
class IndexWriter {
 public:
  explicit IndexWriter(int fd) : fd_(fd) { out_.assign(ix::kHeaderSize, '\0'); }

  uint64_t Position() const { return position_; }
  // Appends a node given front to back (head first); gives its address.
  uint64_t Append(const unsigned char* node, size_t size) {
    for (size_t i = size; i-- > 0;) out_.push_back(static_cast<char>(node[i]));
    position_ += size;
    if (out_.size() >= (1 << 20)) Flush();
    return position_ - 1;
  }
  bool Finish(ix::Header* header) {
    header->nodes_size = position_ - ix::kHeaderSize;
    Checksum();
    if (in_block_ > 0) EndBlock();
    for (uint32_t crc : crcs_) {
      for (int b = 0; b < 4; ++b) out_.push_back(static_cast<char>(crc >> (8 * b)));
    }
    checked_ = out_.size();
    return Flush();
  }

 private:
  // The blocks' checksums, over what is not yet summed.
  void Checksum() {
    while (checked_ < out_.size()) {
      const size_t n = std::min<size_t>(out_.size() - checked_, ix::kBlockSize - in_block_);
      block_crc_ = ix::Crc32(reinterpret_cast<const unsigned char*>(out_.data()) + checked_, n, block_crc_);
      checked_ += n;
      in_block_ += n;
      if (in_block_ == ix::kBlockSize) EndBlock();
    }
  }
  bool Flush() {
    Checksum();
    for (size_t done = 0; done < out_.size();) {
      const ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
      if (n <= 0) return ok_ = false;
      done += static_cast<size_t>(n);
    }
    out_.clear();
    checked_ = 0;
    return ok_;
  }
  void EndBlock() {
    crcs_.push_back(block_crc_);
    block_crc_ = 0;
    in_block_ = 0;
  }

  int fd_;
  std::string out_;
  size_t checked_ = ix::kHeaderSize;  // out_'s bytes before this are summed (or the header's room)
  uint64_t position_ = ix::kHeaderSize;
  uint32_t block_crc_ = 0;
  uint64_t in_block_ = 0;
  std::vector<uint32_t> crcs_;
  bool ok_ = true;
};

// The automaton, built from entries given in order, each once.
class Builder {
 public:
  Builder(IndexWriter* out, bool fragments) : out_(out), fragments_(fragments), register_(kSlots) {
    path_.resize(1);
  }

  void Add(ByteView entry) {
    size_t common = 0;
    while (common < entry.size && common < last_.size() && last_[common] == entry.data[common]) ++common;
    // A fragment that starts with another decides nothing: the other is met first.
    if (fragments_) {
      for (size_t d = 0; d <= common && d < depth_ + 1; ++d) {
        if (path_[d].final) return;
      }
    }
    Freeze(common);
    for (size_t i = common; i < entry.size; ++i) {
      path_[i].edges.push_back(Edge{entry.data[i], 0});
      if (path_.size() < i + 2) path_.resize(i + 2);
      path_[i + 1].final = false;
      path_[i + 1].edges.clear();
    }
    depth_ = entry.size;
    path_[depth_].final = true;
    last_.assign(entry.data, entry.data + entry.size);
    ++entries_;
  }

  // Writes what is still open; gives the root's address.
  uint64_t Finish() {
    Freeze(0);
    return Write(path_[0]);
  }
  uint64_t Entries() const { return entries_; }

 private:
  using Edge = ix::node::Edge;
  struct State {
    bool final = false;
    std::vector<Edge> edges;
  };
  // States written before, by content, to share. A bounded table, one
  // state a slot, small enough to stay in the cache: the states most
  // shared (the leaves and short endings) stay in it, and a state it has
  // forgotten is written again, which costs room but never changes what
  // the automaton holds.
  static constexpr size_t kMaxShared = 3;
  struct Slot {
    uint64_t address = 0;  // 0: empty
    uint8_t final = 0, count = 0;
    unsigned char labels[kMaxShared];
    uint64_t targets[kMaxShared];
  };
  static constexpr size_t kSlots = size_t{1} << 16;

  // Writes the states below depth `keep`, deepest first.
  void Freeze(size_t keep) {
    while (depth_ > keep) {
      const uint64_t address = Write(path_[depth_]);
      --depth_;
      path_[depth_].edges.back().target = address;
    }
  }

  uint64_t Write(const State& state) {
    const size_t n = state.edges.size();
    Slot* slot = nullptr;
    if (n <= kMaxShared) {
      uint64_t hash = state.final ? 0x9E3779B97F4A7C15u : 0x632BE59BD9B4E019u;
      for (const Edge& e : state.edges) hash = (hash ^ (e.target * 257 + e.label)) * 0xFF51AFD7ED558CCDu;
      slot = &register_[(hash ^ hash >> 29) & (kSlots - 1)];
      if (slot->address != 0 && slot->final == state.final && slot->count == n) {
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) {
          same = slot->labels[i] == state.edges[i].label && slot->targets[i] == state.edges[i].target;
        }
        if (same) return slot->address;
      }
    }
    const uint64_t address = Serialize(state);
    if (slot != nullptr) {
      slot->address = address;
      slot->final = state.final;
      slot->count = static_cast<uint8_t>(n);
      for (size_t i = 0; i < n; ++i) {
        slot->labels[i] = state.edges[i].label;
        slot->targets[i] = state.edges[i].target;
      }
    }
    return address;
  }

  uint64_t Serialize(const State& state) {
    const size_t size = ix::node::Encode(state.final, state.edges.data(), state.edges.size(), out_->Position(), bytes_);
    return out_->Append(bytes_, size);
  }

  IndexWriter* out_;
  bool fragments_;
  std::vector<State> path_;  // path_[0] the root, path_[d] the open state at depth d
  size_t depth_ = 0;
  std::vector<unsigned char> last_;
  uint64_t entries_ = 0;
  std::vector<Slot> register_;
  unsigned char bytes_[ix::node::kLongest];
};

struct Options {
  std::string path;
  bool fragments = false;
  bool verify = false;
  uint64_t memory = 0;
};

// The list, as --tcan LIST, --pwdcan LIST (an index of its fragments only)
// or LIST.
bool Parse(const std::vector<std::string>& arguments, Options* options) {
  enum { kTcan, kPwdcan, kVerify, kMemory };
  static const std::vector<KnownOption> kOptions = {{kTcan, "--tcan", 0, "a file"},
                                                    {kPwdcan, "--pwdcan", 0, "a file"},
                                                    {kVerify, "--verify", 0, nullptr},
                                                    {kMemory, "--memory", 0, "a size such as 64M or 1G"}};
  std::vector<GivenOption> given;
  std::vector<std::string> lists;
  if (!ParseCommandLine("index", arguments, kOptions, &given, &lists)) return false;
  for (const GivenOption& option : given) {
    if (option.id == kTcan || option.id == kPwdcan) {
      options->fragments = option.id == kPwdcan;
      lists.push_back(option.value);
    } else if (option.id == kVerify) {
      options->verify = true;
    } else if (!MemoryValue("index", option, &options->memory)) {
      return false;
    }
  }
  if (lists.size() > 1) {
    Complain("index: one list at a time");
    return false;
  }
  if (lists.empty()) {
    Complain("index: which list? try 'keblo-list --help'");
    return false;
  }
  options->path = lists[0];
  return true;
}

long ReadFd(void* context, unsigned char* destination, size_t capacity) {
  ssize_t n;
  do {
    n = read(*static_cast<int*>(context), destination, capacity);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// The index under way, in the list's directory. Where the file system
// offers it, a file with no name (O_TMPFILE), linked in only when it is
// whole: nothing is left of it whatever ends the build, a signal or a full
// disk. Else a named one, removed when the build fails.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& index_path) : index_path_(index_path) {}
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }

  bool Create(std::string* error) {
    const size_t slash = index_path_.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : index_path_.substr(0, slash + 1);
#ifdef O_TMPFILE
    fd_ = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // (Linked in through /proc at the end, which must show it.)
    unnamed_ = "/proc/self/fd/" + std::to_string(fd_);
    struct stat own, shown;
    if (fd_ >= 0 && (fstat(fd_, &own) != 0 || stat(unnamed_.c_str(), &shown) != 0 || own.st_ino != shown.st_ino ||
                     own.st_dev != shown.st_dev)) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) return true;
#endif
    std::string name = index_path_ + ".XXXXXX";
    fd_ = mkostemp(&name[0], O_CLOEXEC);
    if (fd_ < 0) {
      *error = index_path_ + ": cannot create: " + std::strerror(errno);
      return false;
    }
    name_ = name;
    return true;
  }

  // Closes the whole file and puts it in place of the index: false, with
  // *error, when it cannot.
  bool Commit(std::string* error) {
    if (name_.empty()) {
      // A name of its own first, then in place at once: link cannot replace.
      for (unsigned n = 0; name_.empty(); ++n) {
        const std::string name = index_path_ + "." + std::to_string(getpid()) + "." + std::to_string(n);
        if (linkat(AT_FDCWD, unnamed_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          name_ = name;
        } else if (errno != EEXIST || n == 100) {
          return Failed("cannot put in place", error);
        }
      }
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return Failed("cannot write", error);
    if (rename(name_.c_str(), index_path_.c_str()) != 0) return Failed("cannot put in place", error);
    name_.clear();
    return true;
  }

 private:
  bool Failed(const char* what, std::string* error) {
    *error = index_path_ + ": " + what + ": " + std::strerror(errno);
    return false;
  }

  std::string index_path_, name_, unnamed_;
  int fd_ = -1;
};

// Waits until the open list's last change is as far behind as its time
// stamps' granularity, so that a change within it while the list is read
// cannot go unseen; *status then says what fstat says of it.
bool Settle(const std::string& path, int list, struct stat* status) {
  for (;;) {
    const ix::FileFacts facts = ix::FactsOf(*status);
    const int64_t wait = ix::LastChangeNsec(facts) + ix::GranularityNsec(facts) - Now();
    if (wait <= 0) return true;
    if (wait > ix::GranularityNsec(facts)) {
      Complain(path + ": changed in the future, by its time stamps; keblo could not tell a later change: no index "
                      "written");
      return false;
    }
    const struct timespec pause = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    nanosleep(&pause, nullptr);
    if (fstat(list, status) != 0) {
      Complain(path + ": " + std::strerror(errno));
      return false;
    }
  }
}

// Reads the list's entries into `sorted`, and sorts them; false, having
// said why, when it cannot read them all or the list changed meanwhile.
bool ReadAndSort(const std::string& path, int list, const ix::FileFacts& before, SortedEntries* sorted) {
  TerminalProgress progress(path);
  std::vector<unsigned char> buffer(ListReader::BufferSize(ix::kLongestHeld, 1 << 20));
  ListReader reader(ByteSource{ReadFd, &list}, buffer.data(), buffer.size(), ix::kLongestHeld);
  ByteView entry;
  ReadResult result;
  while ((result = reader.Next(&entry)) == ReadResult::kEntry) {
    sorted->Add(entry);
    if ((sorted->Added() & 0xFFFF) == 0) progress.Show("reading", reader.LineOffset(), before.size);
  }
  progress.Show("reading", before.size, before.size);
  progress.Clear();
  struct stat after;
  const bool changed = fstat(list, &after) != 0 || !ix::SameFile(ix::FactsOf(after), before);
  if (result == ReadResult::kError) {
    Complain(path + ": cannot read it (or it is UTF-16, which keblo cannot read either); no index written");
    return false;
  }
  if (changed) {
    Complain(path + ": changed while it was read; no index written");
    return false;
  }
  std::string error;
  if (!sorted->Finish(&error)) {
    Complain(path + ": " + error + "; no index written");
    return false;
  }
  return true;
}

// Builds the automaton of the sorted entries into `fd`, the header last;
// *header takes what it describes.
bool Build(const std::string& path, SortedEntries* sorted, bool fragments, int fd, ix::Header* header,
           std::string* error) {
  TerminalProgress progress(path);
  IndexWriter writer(fd);
  Builder builder(&writer, fragments);
  const uint64_t total = sorted->Added();
  if (!sorted->Each([&](ByteView e) { builder.Add(e); },
                    [&](uint64_t done) { progress.Show("building", done, total); })) {
    *error = path + ": cannot read back the sorted runs";
    return false;
  }
  progress.Show("building", total, total);
  progress.Clear();
  header->kind = fragments ? ix::Kind::kFragments : ix::Kind::kEntries;
  header->longest_held = ix::kLongestHeld;
  header->root = builder.Finish();
  header->entries = builder.Entries();
  unsigned char head[ix::kHeaderSize];
  if (writer.Finish(header)) {
    ix::WriteHeader(*header, head);
    if (pwrite(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)) return true;
  }
  *error = path + ix::kSuffix + ": cannot write: " + std::strerror(errno);
  return false;
}

// Makes the written index one keblo trusts for the list `status` describes,
// and only as readable as the list: false, with *error, when it cannot.
bool Seal(int fd, const std::string& index_path, const struct stat& status, struct stat* own, std::string* error) {
  // keblo trusts an index only when it was written well after the list's
  // last change, which it was; but the file's clock may lag the one read
  // before: stamp it again until its time says so.
  for (int tries = 0;; ++tries) {
    if (fstat(fd, own) != 0) {
      *error = index_path + ": " + std::strerror(errno);
      return false;
    }
    if (ix::WrittenAfterSettling(ix::FactsOf(*own), ix::FactsOf(status))) break;
    if (tries == 400) {
      *error = index_path + ": its time stamp does not move past the list's";
      return false;
    }
    const struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
    futimens(fd, nullptr);
  }
  // The index holds the list's entries: whoever cannot read the list must
  // not read it either. It takes the list's owner and group where this
  // process may give them (root may; an owner may give a group they are in),
  // and a group it could not take gets no read bit.
  if (fchown(fd, status.st_uid, status.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), status.st_gid);
  if (fstat(fd, own) != 0) {
    *error = index_path + ": " + std::strerror(errno);
    return false;
  }
  mode_t mode = status.st_mode & 0644;
  if (own->st_gid != status.st_gid) mode &= ~static_cast<mode_t>(0040);
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
    *error = index_path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int Index(const std::vector<std::string>& arguments) {
  Options options;
  if (!Parse(arguments, &options)) return kTrouble;
  if (options.verify) return VerifyIndex(options.path, options.memory);
  const std::string& path = options.path;
  // Not blocking on a FIFO, which is no file to index.
  const int list = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat status;
  if (list < 0 || fstat(list, &status) != 0) {
    Complain(path + ": cannot open: " + std::strerror(errno));
    if (list >= 0) close(list);
    return kTrouble;
  }
  if (!S_ISREG(status.st_mode)) {
    Complain(path + ": not a regular file; an index describes a file");
    close(list);
    return kTrouble;
  }
  fcntl(list, F_SETFL, fcntl(list, F_GETFL) & ~O_NONBLOCK);
  SortedEntries sorted(MemoryAllowed(options.memory));
  const bool read = Settle(path, list, &status) && ReadAndSort(path, list, ix::FactsOf(status), &sorted);
  close(list);
  if (!read) return kTrouble;

  const std::string index_path = path + ix::kSuffix;
  TemporaryFile temporary(index_path);
  ix::Header header{};
  header.list = ix::FactsOf(status);
  struct stat own;
  std::string error;
  if (!temporary.Create(&error) || !Build(path, &sorted, options.fragments, temporary.fd(), &header, &error) ||
      !Seal(temporary.fd(), index_path, status, &own, &error) || !temporary.Commit(&error)) {
    Complain(error + "; no index written");
    return kTrouble;
  }
  if (own.st_uid != status.st_uid && own.st_uid != 0) {
    Complain(index_path + ": not owned by the list's owner or root: keblo will not use it");
  }
  std::fprintf(stderr, "keblo-list: %s: %llu %s, %llu bytes\n", index_path.c_str(),
               static_cast<unsigned long long>(header.entries), header.entries == 1 ? "entry" : "entries",
               static_cast<unsigned long long>(ix::kHeaderSize + header.nodes_size + 4 * ix::Blocks(header.nodes_size)));
  return kClean;
}

}  // namespace list_tool
}  // namespace keblo
