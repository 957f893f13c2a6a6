// keblo-list check: what makes a list do other than its owner likely means.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "list_tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "list_index.h"
#endif

namespace keblo {
namespace list_tool {
namespace {

// Fragments this short are reported with the share of random words they
// refuse (a longer one refuses well under 1 in 1,000 of them).
constexpr size_t kShortFragment = 3;
// The random words: 12 letters and digits, always the same ones.
constexpr int kSampleWords = 2000;
constexpr size_t kSampleLength = 12;
constexpr unsigned kSampleSeed = 20261224;

// Whole-list shares: the same 12-character words, and 16 characters of
// letters, digits and punctuation, as password rules often ask for.
constexpr size_t kLongSampleLength = 16;
constexpr char kAlphabetForShares[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// kSampleWords words of `length` bytes from `alphabet`, always the same.
std::vector<std::string> RandomWords(const char* alphabet, size_t length, unsigned seed) {
  std::mt19937 random(seed);
  const size_t size = std::strlen(alphabet);
  std::vector<std::string> words(kSampleWords, std::string(length, ' '));
  for (std::string& word : words) {
    for (char& c : word) c = alphabet[random() % size];
  }
  return words;
}

// What a report is about, which orders the reports on one line.
enum class Kind : char {
  kMark = '0', kNul, kLoneCr, kMixed, kCtrlZ, kEmpty, kComment, kBlankStart, kBlankEnd, kDuplicate, kHolds
};

// The reports on one list, in the order of their lines (sorted, in bounded
// memory, as records of the line, the kind and the message); those that
// rank (the short fragments) after them, in the order given.
class Report {
 public:
  Report(const std::string& path, size_t memory) : path_(path), lines_(memory, SortedEntries::Fold::kNone) {}
  void At(uint64_t line, Kind kind, const std::string& message) {
    std::string record;
    AppendNumber(&record, line);
    record.push_back(static_cast<char>(kind));
    record += message;
    lines_.Add(View(record));
  }
  void Ranked(uint64_t line, const std::string& message) { ranked_.push_back(Line{line, message}); }
  // What the list does as a whole, written first as PATH: message; no
  // report, just what the list does.
  void Whole(const std::string& message) { whole_.push_back(message); }
  // Writes them all, and adds how many reports to *count; false, with
  // *error, when the sorted reports could not be written or read.
  bool Write(size_t* count, std::string* error) {
    for (const std::string& w : whole_) std::printf("%s: %s\n", path_.c_str(), w.c_str());
    if (!lines_.Finish(error)) return false;
    uint64_t last_holding = 0;
    const bool read = lines_.Each(
        [&](ByteView record) {
          const uint64_t line = NumberAt(record, 0);
          // A fragment holds another: one report, however many it holds.
          if (static_cast<Kind>(record.data[kNumberSize]) == Kind::kHolds) {
            if (line == last_holding) return;
            last_holding = line;
          }
          std::printf("%s:%llu: %.*s\n", path_.c_str(), static_cast<unsigned long long>(line),
                      static_cast<int>(record.size - kNumberSize - 1),
                      reinterpret_cast<const char*>(record.data + kNumberSize + 1));
          ++*count;
        },
        [](uint64_t) {});
    if (!read) {
      *error = "cannot read back the sorted reports";
      return false;
    }
    for (const Line& l : ranked_) {
      std::printf("%s:%llu: %s\n", path_.c_str(), static_cast<unsigned long long>(l.line), l.message.c_str());
    }
    *count += ranked_.size();
    return true;
  }

 private:
  struct Line {
    uint64_t line;
    std::string message;
  };
  const std::string& path_;
  std::vector<std::string> whole_;
  SortedEntries lines_;
  std::vector<Line> ranked_;
};

// What the bytes of each line show that the entries do not: the mark at
// the start, NULs, lone CRs, how lines end, and what follows a Ctrl-Z. Takes
// the file's bytes as they are read, a stretch at a time.
class ByteChecks {
 public:
  explicit ByteChecks(Report* report) : report_(report) {}

  void Take(ByteView bytes) {
    for (size_t i = 0; i < bytes.size && !ended_; ++i) {
      const unsigned char c = bytes.data[i];
      if (seen_ < 3) head_[seen_] = c;
      if (++seen_ == 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) {
        report_->At(1, Kind::kMark, "UTF-8 byte-order mark: keblo passes over it, other tools may take it for the "
                                    "first entry's");
      }
      if (c == 0x1A) {
        ended_ = true;  // (a CR last in the data is its line end)
        ctrl_z_line_ = line_;
        break;
      }
      if (c == '\n') {
        if (last_cr_) {
          if (crlf_++ == 0) first_crlf_ = line_;
        } else {
          if (lf_++ == 0) first_lf_ = line_;
        }
        ++line_;
        nul_ = lone_ = last_cr_ = false;
        continue;
      }
      // A CR that something other than the line's end follows is part of
      // the entry, unless a NUL came before it.
      if (last_cr_ && !nul_ && !lone_) {
        lone_ = true;
        report_->At(line_, Kind::kLoneCr, "lone CR: no line end here, part of the entry");
      }
      last_cr_ = c == '\r';
      if (c == '\0' && !nul_) {
        nul_ = true;
        report_->At(line_, Kind::kNul, "NUL byte: the rest of the line is no part of the entry");
      }
    }
  }

  void Finish(const ListEnd& end) {
    if (crlf_ > 0 && lf_ > 0) {
      // At the first line of the fewer kind: the odd ones out.
      const bool fewer_lf = lf_ < crlf_ || (lf_ == crlf_ && first_lf_ > first_crlf_);
      report_->At(fewer_lf ? first_lf_ : first_crlf_, Kind::kMixed,
                  "mixed line ends: " + std::to_string(crlf_) + " lines end in CR LF, " + std::to_string(lf_) +
                      " in LF alone");
    }
    if (end.ctrl_z && end.ctrl_z_offset + 1 < end.size) {
      report_->At(ctrl_z_line_, Kind::kCtrlZ, "Ctrl-Z before the end: the " +
                                                  std::to_string(end.size - end.ctrl_z_offset - 1) +
                                                  " bytes after it are not read");
    }
  }

 private:
  Report* report_;
  uint64_t seen_ = 0, line_ = 1, ctrl_z_line_ = 0;
  unsigned char head_[3] = {0, 0, 0};
  bool ended_ = false, nul_ = false, lone_ = false;
  bool last_cr_ = false;  // the last byte is a CR: the line's end, if an LF follows
  uint64_t crlf_ = 0, lf_ = 0, first_crlf_ = 0, first_lf_ = 0;
};

// What one entry shows by itself.
void CheckEntry(ByteView e, uint64_t line, bool fragments, Report* report) {
  if (e.size == 0) {
    report->At(line, Kind::kEmpty,
               fragments ? "empty line: as a fragment it refuses every word" : "empty line: refuses the empty word");
    return;
  }
  const std::string entry(reinterpret_cast<const char*>(e.data), e.size);
  if (LooksLikeComment(entry)) report->At(line, Kind::kComment, "looks like a comment: keblo takes it as an entry");
  if (IsSpaceOrTab(entry.front())) report->At(line, Kind::kBlankStart, "blank or tab at the start: part of the entry");
  if (IsSpaceOrTab(entry.back())) report->At(line, Kind::kBlankEnd, "blank or tab at the end: part of the entry");
}

// The fragments, each once: what the whole list refuses of random
// passwords, which fragments hold another, and the short ones ranked by the
// share of random words each refuses.
bool CheckFragments(const Spool& distinct, bool empty, size_t memory, Report* report, TerminalProgress* progress) {
  static const char kPrintable[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  struct Sample {
    std::vector<std::string> words;
    std::vector<bool> refused;
  } samples[2];
  samples[0].words = RandomWords(kAlphabetForShares, kSampleLength, kSampleSeed);
  samples[1].words = RandomWords(kPrintable, kLongSampleLength, kSampleSeed + 1);
  for (Sample& sample : samples) {
    for (std::string& word : sample.words) word = Folded(word);
    sample.refused.assign(sample.words.size(), empty);
  }
  // (The empty fragment, which every fragment holds, is not among them: it
  // is reported itself.)
  // Short fragments, gathered on the first pass over them, each tried on
  // the 12-character words (folded, which changes no answer).
  struct Share {
    int refused;
    uint64_t line;
    std::string bytes;
  };
  std::vector<Share> shares;
  bool first_pass = true;
  bool held = true;
  const bool read = EachBlock(distinct, memory, [&](const Fragments& block, const std::vector<uint64_t>& lines,
                                                    const FragmentSet& set, uint64_t first) {
    size_t which, from;
    for (Sample& sample : samples) {
      for (size_t i = 0; i < sample.words.size(); ++i) {
        if (!sample.refused[i]) sample.refused[i] = set.Holds(sample.words[i], &which, &from);
      }
    }
    // Fragments that hold another never decide anything: the other refuses
    // every word they would.
    held = held && EachHolding(distinct, set, first, progress, [&](const ListedEntry& f, bool holds, size_t held_one,
                                                            size_t at) {
      if (first_pass && f.bytes.size <= kShortFragment) {
        int refused = 0;
        for (const std::string& word : samples[0].words) refused += ContainsIgnoringAsciiCase(View(word), f.bytes);
        shares.push_back(
            Share{refused, f.line, std::string(reinterpret_cast<const char*>(f.bytes.data), f.bytes.size)});
      }
      if (!holds) return;
      const ByteView bytes{f.bytes.data + at, block[held_one].size()};
      report->At(f.line, Kind::kHolds, "holds line " + std::to_string(lines[held_one]) + "'s fragment '" +
                                           Escaped(bytes) + "': never decides");
    });
    first_pass = false;
  });
  if (!read || !held) return false;
  char shares_text[160];
  double share[2];
  for (int s = 0; s < 2; ++s) {
    share[s] = static_cast<double>(std::count(samples[s].refused.begin(), samples[s].refused.end(), true)) /
               static_cast<double>(samples[s].words.size());
  }
  std::snprintf(shares_text, sizeof shares_text,
                "refuses %.1f%% of random %zu-character passwords of letters and digits, and %.1f%% of "
                "%zu-character ones with punctuation",
                100 * share[0], kSampleLength, 100 * share[1], kLongSampleLength);
  report->Whole(shares_text);

  // The short fragments by the share of random words each refuses; in the
  // order of their lines where they refuse as many.
  std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) {
    return a.refused != b.refused ? a.refused > b.refused : a.line < b.line;
  });
  for (const Share& s : shares) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * s.refused / kSampleWords);
    report->Ranked(s.line, "short fragment '" + Escaped(s.bytes) + "' refuses " + percent + " of random " +
                               std::to_string(kSampleLength) + "-character words of letters and digits");
  }
  return true;
}

#ifndef _WIN32
namespace ix = list_index;

long ReadIndexAt(void* context, unsigned char* destination, size_t capacity, uint64_t offset) {
  ssize_t got;
  do {
    got = pread(*static_cast<int*>(context), destination, capacity, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<long>(got);
}

// The index beside the list: reports, as "LIST.kix: message", one that
// keblo will not use, and one that keblo uses but that no longer holds the
// entries the list holds (a change no time stamp shows, written through a
// shared mapping, say). Looked at before the list is read, compared with
// its entries, as the list's reading gives them sorted, after.
class IndexBeside {
 public:
  IndexBeside(const std::string& list_path, bool fragments, size_t memory)
      : path_(list_path + ix::kSuffix), expected_(memory) {
    struct stat link;
    if (list_path == "-" || lstat(path_.c_str(), &link) != 0) return;
    present_ = true;
    const std::string unused = ": keblo will not use it and reads the list";
    if (S_ISLNK(link.st_mode)) {
      verdict_ = "a symbolic link" + unused;
      return;
    }
    if (!S_ISREG(link.st_mode)) {
      verdict_ = "not a regular file" + unused;
      return;
    }
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) {
      verdict_ = std::string("cannot open: ") + std::strerror(errno) + unused;
      return;
    }
    struct stat own, of_list;
    unsigned char head[ix::kHeaderSize];
    const ix::IndexSource source{ReadIndexAt, &fd_};
    if (fstat(fd_, &own) != 0 || stat(list_path.c_str(), &of_list) != 0 ||
        source.read(source.context, head, sizeof head, 0) != static_cast<long>(sizeof head) ||
        !ix::ReadHeader(head, static_cast<uint64_t>(own.st_size), &header_)) {
      verdict_ = "not an index keblo can read (damaged, cut short, or of another version)" + unused;
    } else if (const char* why = ix::Distrust(header_, ix::FactsOf(own), ix::FactsOf(of_list)); why != nullptr) {
      verdict_ = why + unused + "; build it again";
    } else if (!fragments && header_.kind == ix::Kind::kFragments) {
      verdict_ = "holds fragments only, which cannot tell whole words: keblo reads this list as TCAN; build it with "
                 "--tcan";
    } else {
      compare_ = true;
    }
  }
  ~IndexBeside() {
    if (comparing_.joinable()) comparing_.join();
    if (fd_ >= 0) close(fd_);
  }

  // Whether there is anything of the index's name beside the list.
  bool Present() const { return present_; }
  // Whether keblo answers from it, for PWDCAN and TCAN too.
  bool Used() const { return compare_; }
  bool ForTcanToo() const { return header_.kind == ix::Kind::kEntries; }

  // Each distinct entry, folded, in byte order: what the index must hold is
  // every one of up to its longest, and for fragments only, none that starts
  // with another.
  bool Expect(ByteView folded, std::string* error) {
    if (!compare_ || folded.size > header_.longest_held) return true;
    if (header_.kind == ix::Kind::kFragments && expected_.Added() > 0 && last_.size() <= folded.size &&
        std::memcmp(last_.data(), folded.data, last_.size()) == 0) {
      return true;
    }
    last_.assign(reinterpret_cast<const char*>(folded.data), folded.size);
    return expected_.Add(folded, error);
  }

  // Compares the index with the entries expected, on a thread of its own
  // while the fragments are checked: the two read different files.
  void StartComparing() {
    if (!compare_) return;
    comparing_ = std::thread([this] {
      if (!expected_.Finish(&error_)) return;
      struct Held {
        Spool::Reader expected;
        bool same = true, failed = false;
        static void Take(void* context, ByteView entry) {
          auto* self = static_cast<Held*>(context);
          ByteView e;
          self->same = self->same && self->expected.Next(&e, &self->failed) && e.size == entry.size &&
                       (e.size == 0 || std::memcmp(e.data, entry.data, e.size) == 0);
        }
      };
      Held held{Spool::Reader(expected_)};
      const ix::IndexSource source{ReadIndexAt, &fd_};
      ByteView extra;
      if (!ix::Each(source, header_, expected_.Added(), Held::Take, &held) || !held.same ||
          held.expected.Next(&extra, &held.failed)) {
        verdict_ = "does not hold what the list holds, though keblo answers from it (the list changed in a way its "
                   "time stamps do not show, or the index was damaged or forged): build it again";
      }
      if (held.failed) error_ = "cannot read back the entries";
    });
  }

  // Writes the report, if any; how many (0 or 1).
  size_t Report(std::string* error) {
    if (comparing_.joinable()) comparing_.join();
    compare_ = compare_ && verdict_.empty();
    *error = error_;
    if (!error_.empty() || verdict_.empty()) return 0;
    std::printf("%s: %s\n", path_.c_str(), verdict_.c_str());
    return 1;
  }

 private:
  std::string path_, verdict_;
  int fd_ = -1;
  ix::Header header_{};
  bool present_ = false, compare_ = false;
  Spool expected_;
  std::string last_, error_;
  std::thread comparing_;
};
#endif

}  // namespace

#ifndef _WIN32
int VerifyIndex(const std::string& path, uint64_t memory_asked) {
  const size_t memory = MemoryAllowed(memory_asked);
  if (std::FILE* list = std::fopen(path.c_str(), "rb")) {
    std::fclose(list);
  } else {
    Complain(path + ": cannot open: " + std::strerror(errno));
    return kTrouble;
  }
  IndexBeside index(path, true, memory / 4);
  if (!index.Present()) {
    std::printf("%s%s: none beside the list: keblo reads the list\n", path.c_str(), ix::kSuffix);
    return kReported;
  }
  TerminalProgress progress(path);
  auto entries = std::make_unique<SortedEntries>(memory / 2, SortedEntries::Fold::kNone);
  std::string key, error;
  ListEnd end;
  if (!ReadList(
          path, memory / 8, &progress,
          [&](ByteView entry, uint64_t line) {
            key.clear();
            AppendEntryKey(&key, entry, line, false);
            entries->Add(View(key));
          },
          nullptr, &end)) {
    return kTrouble;
  }
  bool expected = true;
  const bool sorted = EachOfKind(
      entries.get(), &progress,
      [&](const ListedEntry& e, uint64_t first_line) {
        if (first_line == e.line) expected = expected && index.Expect(e.folded, &error);
      },
      &error);
  entries.reset();
  if (sorted && expected) index.StartComparing();
  progress.Clear();
  const size_t reported = index.Report(&error);
  if (!sorted || !expected || !error.empty()) {
    Complain(path + ix::kSuffix + ": " + (error.empty() ? "cannot read back what was sorted" : error));
    return kTrouble;
  }
  if (reported > 0) return kReported;
  std::printf("%s%s: keblo answers from it for %s, and it holds exactly the list's entries\n", path.c_str(),
              ix::kSuffix, index.ForTcanToo() ? "TCAN and PWDCAN" : "PWDCAN only (as TCAN it reads the list)");
  return kClean;
}
#endif

int Check(const std::vector<std::string>& arguments) {
  struct Named {
    std::string path;
    bool fragments;
  };
  std::vector<Named> lists;
  uint64_t memory_asked = 0;
  enum { kTcan, kPwdcan, kMemory };
  static const std::vector<KnownOption> kOptions = {
      {kTcan, "--tcan", 0, "a file"}, {kPwdcan, "--pwdcan", 0, "a file"},
      {kMemory, "--memory", 0, "a size such as 64M or 1G"}};
  std::vector<GivenOption> options;
  if (!ParseCommandLine("check", arguments, kOptions, &options, nullptr, "name lists with --tcan or --pwdcan")) {
    return kTrouble;
  }
  for (const GivenOption& option : options) {
    if (option.id == kMemory) {
      if (!MemoryValue("check", option, &memory_asked)) return kTrouble;
    } else {
      lists.push_back(Named{option.value, option.id == kPwdcan});
    }
  }
  if (lists.empty()) {
    Complain("check: name the lists with --tcan FILE or --pwdcan FILE; try 'keblo-list --help'");
    return kTrouble;
  }
  const size_t memory = MemoryAllowed(memory_asked);
  size_t reported = 0, read = 0;
  bool unreadable = false;
  for (const Named& named : lists) {
    const std::string& path = named.path;
    TerminalProgress progress(path);
    Report report(path, memory / 8);
    ByteChecks bytes(&report);
    auto entries = std::make_unique<SortedEntries>(memory / 2, SortedEntries::Fold::kNone);
#ifndef _WIN32
    IndexBeside index(path, named.fragments, memory / 16);
#endif
    ListEnd end;
    std::string key;
    const bool listed = ReadList(
        path, memory / 8, &progress,
        [&](ByteView entry, uint64_t line) {
          CheckEntry(entry, line, named.fragments, &report);
          key.clear();
          AppendEntryKey(&key, entry, line, named.fragments);
          entries->Add(View(key));
        },
        [&](ByteView stretch) { bytes.Take(stretch); }, &end);
    if (!listed) {
      unreadable = true;
      continue;
    }
    ++read;
    if (end.utf16) {
      std::printf("%s:1: UTF-16: keblo cannot read this list (status 2 for every word)\n", path.c_str());
      ++reported;
      continue;
    }
    bytes.Finish(end);
    // The entries sorted: duplicates follow the first of their kind.
    std::string error;
    Spool distinct(memory / 8);
    bool empty = false, spooled = true;
    std::string record;
    const bool sorted = EachOfKind(
        entries.get(), &progress,
        [&](const ListedEntry& e, uint64_t first_line) {
          if (first_line != e.line) {
            report.At(e.line, Kind::kDuplicate, "duplicate of line " + std::to_string(first_line) + " (letters folded)");
            return;
          }
#ifndef _WIN32
          spooled = spooled && index.Expect(e.folded, &error);
#endif
          if (!named.fragments) return;
          if (e.folded.size == 0) {
            empty = true;
            return;
          }
          record.clear();
          AppendFragment(&record, e.line, e.folded, e.bytes);
          spooled = spooled && distinct.Add(View(record), &error);
        },
        &error);
    entries.reset();
#ifndef _WIN32
    if (sorted && spooled) index.StartComparing();
#endif
    if (sorted && spooled && named.fragments) {
      spooled = distinct.Finish(&error) && CheckFragments(distinct, empty, memory / 8 * 5, &report, &progress);
    }
    progress.Clear();
    if (!sorted || !spooled || !report.Write(&reported, &error)) {
      Complain(path + ": " + (error.empty() ? "cannot read back what was sorted" : error));
      unreadable = true;
      continue;
    }
#ifndef _WIN32
    reported += index.Report(&error);
    if (!error.empty()) {
      Complain(path + ix::kSuffix + ": " + error);
      unreadable = true;
    }
#endif
  }
  std::printf("%zu %s in %zu %s\n", reported, reported == 1 ? "report" : "reports", read, read == 1 ? "list" : "lists");
  if (unreadable) return kTrouble;
  return reported > 0 ? kReported : kClean;
}

}  // namespace list_tool
}  // namespace keblo
