// keblo-list index: writes the index keblo answers from beside a list. The
// entries are read with keblo's reader, sorted (sorted_entries.h) and built
// into an automaton in one pass over them (Daciuk et al., 2000): each state
// is written once all its successors are, and a state equal to one written
// before, while the builder's bounded table still remembers it, is shared
// instead of written again (one it has forgotten is written again: room,
// never correctness).
#include <fcntl.h>
#include <signal.h>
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
  struct Edge {
    unsigned char label;
    uint64_t target;
  };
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

  static size_t Varint(uint64_t value, unsigned char* out) {
    size_t n = 0;
    do {
      out[n] = static_cast<unsigned char>(value & 0x7F);
      value >>= 7;
      if (value != 0) out[n] |= 0x80;
      ++n;
    } while (value != 0);
    return n;
  }

  uint64_t Serialize(const State& state) {
    namespace node = ix::node;
    unsigned char* b = bytes_;
    size_t size = 0;
    const uint64_t base = out_->Position();  // where the node's lowest byte goes
    const size_t n = state.edges.size();
    if (n == 0) {
      b[size++] = state.final ? node::kFinalLeaf : node::kEmpty;
    } else if (n == 1 && state.edges[0].target == last_head_) {
      if (state.final) b[size++] = node::kFinalNext;
      b[size++] = state.edges[0].label;
    } else if (n == 1) {
      unsigned char below[10], from[10];
      const size_t below_size = Varint(base - state.edges[0].target, below);
      const size_t from_size = Varint(state.edges[0].target - ix::kHeaderSize, from);
      const bool use_from = from_size < below_size;
      b[size++] = use_from ? (state.final ? node::kFinalOneFrom : node::kOneFrom)
                           : (state.final ? node::kFinalOneBelow : node::kOneBelow);
      b[size++] = state.edges[0].label;
      std::memcpy(b + size, use_from ? from : below, use_from ? from_size : below_size);
      size += use_from ? from_size : below_size;
    } else {
      uint64_t widest = 0;
      for (const Edge& e : state.edges) widest = std::max(widest, base - e.target);
      unsigned width = 1;
      while (width < 8 && (widest >> (8 * width)) != 0) ++width;
      b[size++] = state.final ? node::kFinalMany : node::kMany;
      size += Varint(n, b + size);
      b[size++] = static_cast<unsigned char>(width);
      for (const Edge& e : state.edges) b[size++] = e.label;
      for (const Edge& e : state.edges) {
        for (unsigned i = 0; i < width; ++i) b[size++] = static_cast<unsigned char>((base - e.target) >> (8 * i));
      }
    }
    last_head_ = out_->Append(b, size);
    return last_head_;
  }

  IndexWriter* out_;
  bool fragments_;
  std::vector<State> path_;  // path_[0] the root, path_[d] the open state at depth d
  size_t depth_ = 0;
  std::vector<unsigned char> last_;
  uint64_t last_head_ = 0;
  uint64_t entries_ = 0;
  std::vector<Slot> register_;
  unsigned char bytes_[16 + 256 * 9];
};

struct Options {
  std::string path;
  bool fragments = false;
  bool verify = false;
  uint64_t memory = 0;
};

// "64M", "1G", "500K" or bytes; 0 when it is none of these.
bool Parse(const std::vector<std::string>& arguments, Options* options) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--tcan" || a == "--pwdcan") {
      options->fragments = a == "--pwdcan";
    } else if (a == "--verify") {
      options->verify = true;
    } else if (a.compare(0, 9, "--memory=") == 0 || a == "--memory") {
      if (a == "--memory" && i + 1 == arguments.size()) {
        Complain("index: --memory takes a size such as 64M or 1G");
        return false;
      }
      options->memory = SizeOf(a == "--memory" ? arguments[++i] : a.substr(9));
      if (options->memory == 0) {
        Complain("index: --memory takes a size such as 64M or 1G");
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      Complain("index: no option '" + a + "'; try 'keblo-list --help'");
      return false;
    } else if (options->path.empty()) {
      options->path = a;
    } else {
      Complain("index: one list at a time");
      return false;
    }
  }
  if (options->path.empty()) Complain("index: which list? try 'keblo-list --help'");
  return !options->path.empty();
}

long ReadFd(void* context, unsigned char* destination, size_t capacity) {
  ssize_t n;
  do {
    n = read(*static_cast<int*>(context), destination, capacity);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// The temporary index under way, removed if the build is interrupted.
char temporary_name[4096];

void RemoveTemporary(int) {
  unlink(temporary_name);
  _exit(kTrouble);
}

}  // namespace

int Index(const std::vector<std::string>& arguments) {
  Options options;
  if (!Parse(arguments, &options)) return kTrouble;
  if (options.verify) return VerifyIndex(options.path, options.memory);
  const std::string& path = options.path;
  // Not blocking on a FIFO, which is no file to index.
  int list = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
  // A change within the time stamps' granularity of the reading could go
  // unseen: wait until the list's last change is that far behind.
  for (;;) {
    const ix::FileFacts facts = ix::FactsOf(status);
    const int64_t wait = ix::LastChangeNsec(facts) + ix::GranularityNsec(facts) - Now();
    if (wait <= 0) break;
    if (wait > ix::GranularityNsec(facts)) {
      Complain(path + ": changed in the future, by its time stamps; keblo could not tell a later change: no index "
                      "written");
      close(list);
      return kTrouble;
    }
    const struct timespec pause = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    nanosleep(&pause, nullptr);
    if (fstat(list, &status) != 0) {
      Complain(path + ": " + std::strerror(errno));
      close(list);
      return kTrouble;
    }
  }
  const ix::FileFacts before = ix::FactsOf(status);
  Progress progress(path);

  // Read and sort.
  SortedEntries sorted(MemoryAllowed(options.memory));
  std::vector<unsigned char> buffer(ListReader::BufferSize(ix::kLongestHeld, 1 << 20));
  ListReader reader(ByteSource{ReadFd, &list}, buffer.data(), buffer.size(), ix::kLongestHeld);
  ByteView entry;
  ReadResult result;
  while ((result = reader.Next(&entry)) == ReadResult::kEntry) {
    sorted.Add(entry);
    if ((sorted.Added() & 0xFFFF) == 0) progress.Show("reading", reader.LineOffset(), before.size);
  }
  progress.Show("reading", before.size, before.size);
  progress.Clear();
  struct stat after;
  const bool changed = fstat(list, &after) != 0 || !ix::SameFile(ix::FactsOf(after), before);
  close(list);
  if (result == ReadResult::kError) {
    Complain(path + ": cannot read it (or it is UTF-16, which keblo cannot read either); no index written");
    return kTrouble;
  }
  if (changed) {
    Complain(path + ": changed while it was read; no index written");
    return kTrouble;
  }
  std::string error;
  if (!sorted.Finish(&error)) {
    Complain(path + ": " + error + "; no index written");
    return kTrouble;
  }

  // Build, into a temporary file beside the list.
  const std::string index_path = path + ix::kSuffix;
  std::string temporary = index_path + ".XXXXXX";
  if (temporary.size() >= sizeof temporary_name) {
    Complain(index_path + ": the name is too long");
    return kTrouble;
  }
  std::memcpy(temporary_name, temporary.c_str(), temporary.size() + 1);
  const int fd = mkstemp(temporary_name);
  temporary = temporary_name;
  const int kStops[] = {SIGINT, SIGTERM, SIGHUP};
  for (int stop : kStops) signal(stop, RemoveTemporary);
  if (fd < 0) {
    Complain(index_path + ": cannot create: " + std::strerror(errno));
    return kTrouble;
  }
  auto fail = [&](const std::string& message) {
    progress.Clear();
    Complain(message + "; no index written");
    close(fd);
    unlink(temporary.c_str());
    return kTrouble;
  };
  IndexWriter writer(fd);
  Builder builder(&writer, options.fragments);
  const uint64_t total = sorted.Added();
  if (!sorted.Each([&](ByteView e) { builder.Add(e); },
                   [&](uint64_t done) { progress.Show("building", done, total); })) {
    return fail(path + ": cannot read back the sorted runs");
  }
  progress.Show("building", total, total);
  progress.Clear();
  ix::Header header{};
  header.kind = options.fragments ? ix::Kind::kFragments : ix::Kind::kEntries;
  header.list = before;
  header.longest_held = ix::kLongestHeld;
  header.root = builder.Finish();
  header.entries = builder.Entries();
  if (!writer.Finish(&header)) return fail(index_path + ": cannot write: " + std::strerror(errno));

  unsigned char head[ix::kHeaderSize];
  ix::WriteHeader(header, head);
  if (pwrite(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    return fail(index_path + ": cannot write: " + std::strerror(errno));
  }
  // keblo trusts an index only when it was written well after the list's
  // last change, which it was; but the file's clock may lag the one read
  // before: stamp it again until its time says so.
  struct stat own;
  for (int tries = 0;; ++tries) {
    if (fstat(fd, &own) != 0) return fail(index_path + ": " + std::strerror(errno));
    if (ix::WrittenAfterSettling(ix::FactsOf(own), before)) break;
    if (tries == 400) return fail(index_path + ": its time stamp does not move past the list's");
    const struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
    futimens(fd, nullptr);
  }
  // The index holds the list's entries: whoever cannot read the list must
  // not read it either. It takes the list's owner and group where this
  // process may give them (root may; an owner may give a group they are in),
  // and a group it could not take gets no read bit.
  if (fchown(fd, status.st_uid, status.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), status.st_gid);
  if (fstat(fd, &own) != 0) return fail(index_path + ": " + std::strerror(errno));
  mode_t mode = before.mode & 0644;
  if (own.st_gid != status.st_gid) mode &= ~static_cast<mode_t>(0040);
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
    return fail(index_path + ": cannot write: " + std::strerror(errno));
  }
  close(fd);
  const bool renamed = rename(temporary.c_str(), index_path.c_str()) == 0;
  for (int stop : kStops) signal(stop, SIG_DFL);
  if (!renamed) {
    const std::string why = std::strerror(errno);
    unlink(temporary.c_str());
    Complain(index_path + ": cannot put in place: " + why + "; no index written");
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
