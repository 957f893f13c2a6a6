// keblo-list check: what makes a list do other than its owner likely means.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "list_tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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

// The share of `words` that some fragment of `fragments` refuses (all of
// them when the list holds an empty one).
double ShareRefused(const std::vector<std::string>& words, const FragmentSet& fragments, bool empty_fragment) {
  if (empty_fragment) return 1;
  size_t refused = 0;
  for (const std::string& word : words) {
    size_t which, from;
    refused += fragments.Holds(Folded(word), &which, &from);
  }
  return static_cast<double>(refused) / static_cast<double>(words.size());
}

// The reports on one list, in the order of their lines; those that rank
// (the short fragments) after them, in the order given.
class Report {
 public:
  explicit Report(const std::string& path) : path_(path) {}
  void At(uint64_t line, const std::string& message) { lines_.push_back(Line{line, message}); }
  void Ranked(uint64_t line, const std::string& message) { ranked_.push_back(Line{line, message}); }
  // What the list does as a whole, written first as PATH: message; no
  // report, just what the list does.
  void Whole(const std::string& message) { whole_.push_back(message); }
  // Writes them all; returns how many reports.
  size_t Write() {
    for (const std::string& w : whole_) std::printf("%s: %s\n", path_.c_str(), w.c_str());
    std::stable_sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) { return a.line < b.line; });
    for (const std::vector<Line>* part : {&lines_, &ranked_}) {
      for (const Line& l : *part) {
        std::printf("%s:%llu: %s\n", path_.c_str(), static_cast<unsigned long long>(l.line), l.message.c_str());
      }
    }
    return lines_.size() + ranked_.size();
  }

 private:
  struct Line {
    uint64_t line;
    std::string message;
  };
  const std::string& path_;
  std::vector<std::string> whole_;
  std::vector<Line> lines_, ranked_;
};

// What the bytes of each line show that the entries do not: the mark at
// the start, NULs, lone CRs, how lines end, and what follows a Ctrl-Z.
void CheckBytes(const List& list, Report* report) {
  const std::string& bytes = list.bytes;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    report->At(1, "UTF-8 byte-order mark: keblo passes over it, other tools may take it for the first entry's");
  }
  const size_t data_end = list.ctrl_z ? static_cast<size_t>(list.ctrl_z_offset) : bytes.size();
  uint64_t line = 1;
  uint64_t crlf = 0, lf = 0, first_crlf = 0, first_lf = 0;
  for (size_t start = 0; start < data_end; ++line) {
    size_t end = bytes.find('\n', start);
    const bool ended = end != std::string::npos && end < data_end;
    if (!ended) end = data_end;
    // (Each search stays within the line: a list is looked at once.)
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(end);
    const auto nul = std::find(first, last, '\0');
    if (nul != last) report->At(line, "NUL byte: the rest of the line is no part of the entry");
    // (A CR after a NUL is no part of the entry either.)
    for (auto cr = std::find(first, nul, '\r'); cr != nul; cr = std::find(cr + 1, nul, '\r')) {
      // A CR last in the line is its line end, and so is one last in the data.
      if (cr + 1 != last) {
        report->At(line, "lone CR: no line end here, part of the entry");
        break;
      }
    }
    if (ended) {
      if (end > start && bytes[end - 1] == '\r') {
        if (crlf++ == 0) first_crlf = line;
      } else {
        if (lf++ == 0) first_lf = line;
      }
    }
    start = end + 1;
  }
  if (crlf > 0 && lf > 0) {
    // At the first line of the fewer kind: the odd ones out.
    const bool fewer_lf = lf < crlf || (lf == crlf && first_lf > first_crlf);
    report->At(fewer_lf ? first_lf : first_crlf,
               std::string("mixed line ends: ") + std::to_string(crlf) + " lines end in CR LF, " +
                   std::to_string(lf) + " in LF alone");
  }
  if (list.ctrl_z && list.ctrl_z_offset + 1 < bytes.size()) {
    const uint64_t at = static_cast<uint64_t>(
        std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(list.ctrl_z_offset), '\n'));
    report->At(at + 1, "Ctrl-Z before the end: the " + std::to_string(bytes.size() - list.ctrl_z_offset - 1) +
                           " bytes after it are not read");
  }
}

void CheckEntries(const List& list, bool fragments, Report* report, Progress* progress) {
  DistinctEntries first;     // the folded entries, each once
  std::vector<size_t> kept;  // the first of each, by index
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if ((i & 0xFFFF) == 0) progress->Show("checking", i, list.entries.size());
    const Entry& entry = list.entries[i];
    const std::string& e = entry.bytes;
    if (e.empty()) {
      report->At(entry.line, fragments ? "empty line: as a fragment it refuses every word"
                                       : "empty line: refuses the empty word");
    } else {
      if (LooksLikeComment(e)) report->At(entry.line, "looks like a comment: keblo takes it as an entry");
      if (IsBlank(e.front())) report->At(entry.line, "blank or tab at the start: part of the entry");
      if (IsBlank(e.back())) report->At(entry.line, "blank or tab at the end: part of the entry");
    }
    bool fresh;
    const size_t at = first.Add(Folded(e), &fresh);
    if (!fresh) {
      report->At(entry.line, "duplicate of line " + std::to_string(list.entries[kept[at]].line) + " (letters folded)");
    } else {
      kept.push_back(i);
    }
  }
  if (!fragments) return;

  // The distinct fragments but the empty one, which holds in every
  // fragment and refuses every word, and is reported itself.
  std::vector<std::string> distinct;
  std::vector<const Entry*> of;
  bool empty = false;
  for (size_t i : kept) {
    empty = empty || list.entries[i].bytes.empty();
    if (list.entries[i].bytes.empty()) continue;
    distinct.push_back(Folded(list.entries[i].bytes));
    of.push_back(&list.entries[i]);
  }
  const FragmentSet set(distinct);

  // What the whole list refuses of random passwords, before the lines.
  static const char kPrintable[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  char shares_text[160];
  std::snprintf(shares_text, sizeof shares_text,
                "refuses %.1f%% of random %zu-character passwords of letters and digits, and %.1f%% of "
                "%zu-character ones with punctuation",
                100 * ShareRefused(RandomWords(kAlphabetForShares, kSampleLength, kSampleSeed), set, empty),
                kSampleLength,
                100 * ShareRefused(RandomWords(kPrintable, kLongSampleLength, kSampleSeed + 1), set, empty),
                kLongSampleLength);
  report->Whole(shares_text);

  // Fragments that hold another never decide anything: the other refuses
  // every word they would.
  for (size_t i = 0; i < distinct.size(); ++i) {
    if ((i & 0xFFFF) == 0) progress->Show("fragments", i, distinct.size());
    size_t which, from;
    if (set.HoldsAnother(distinct[i], &which, &from)) {
      const std::string held = of[i]->bytes.substr(from, distinct[which].size());
      report->At(of[i]->line, "holds line " + std::to_string(of[which]->line) + "'s fragment '" + Escaped(held) +
                                  "': never decides");
    }
  }

  // Short fragments, by the share of random words each refuses.
  const std::vector<std::string> sample = RandomWords(kAlphabetForShares, kSampleLength, kSampleSeed);
  struct Share {
    double share;
    const Entry* entry;
  };
  std::vector<Share> shares;
  for (size_t i : kept) {
    const Entry& entry = list.entries[i];
    // (An empty one is reported as an empty line.)
    if (entry.bytes.empty() || entry.bytes.size() > kShortFragment) continue;
    int refused = 0;
    for (const std::string& word : sample) refused += ContainsIgnoringAsciiCase(View(word), View(entry.bytes));
    const double share = static_cast<double>(refused) / kSampleWords;
    shares.push_back(Share{share, &entry});
  }
  std::stable_sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.share > b.share; });
  for (const Share& s : shares) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f%%", 100 * s.share);
    report->Ranked(s.entry->line, "short fragment '" + Escaped(s.entry->bytes) + "' refuses " + percent +
                                      " of random " + std::to_string(kSampleLength) +
                                      "-character words of letters and digits");
  }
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
// shared mapping, say). Returns how many reports.
size_t CheckIndex(const List& list, bool fragments) {
  const std::string path = list.path + ix::kSuffix;
  struct stat link;
  if (list.path == "-" || lstat(path.c_str(), &link) != 0) return 0;
  const auto report = [&](const std::string& message) {
    std::printf("%s: %s\n", path.c_str(), message.c_str());
    return size_t{1};
  };
  const std::string unused = ": keblo will not use it and reads the list";
  if (S_ISLNK(link.st_mode)) return report("a symbolic link" + unused);
  if (!S_ISREG(link.st_mode)) return report("not a regular file" + unused);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return report(std::string("cannot open: ") + std::strerror(errno) + unused);
  struct stat own, of_list;
  unsigned char head[ix::kHeaderSize];
  ix::Header header;
  const ix::IndexSource source{ReadIndexAt, &fd};
  size_t reports = 0;
  if (fstat(fd, &own) != 0 || stat(list.path.c_str(), &of_list) != 0 ||
      source.read(source.context, head, sizeof head, 0) != static_cast<long>(sizeof head) ||
      !ix::ReadHeader(head, static_cast<uint64_t>(own.st_size), &header)) {
    reports = report("not an index keblo can read (damaged, cut short, or of another version)" + unused);
  } else if (const char* why = ix::Distrust(header, ix::FactsOf(own), ix::FactsOf(of_list)); why != nullptr) {
    reports = report(why + unused + "; build it again");
  } else if (!fragments && header.kind == ix::Kind::kFragments) {
    reports = report("holds fragments only, which cannot tell whole words: keblo reads this list as TCAN; build it "
                     "with --tcan");
  } else {
    // What it must hold: every entry of up to its longest, folded, once;
    // for fragments only, none that starts with another.
    std::vector<std::string> folded;
    for (const Entry& entry : list.entries) {
      if (entry.bytes.size() <= header.longest_held) folded.push_back(Folded(entry.bytes));
    }
    std::sort(folded.begin(), folded.end());
    folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
    std::vector<std::string> expected;
    for (const std::string& entry : folded) {
      if (header.kind == ix::Kind::kFragments && !expected.empty() &&
          entry.compare(0, expected.back().size(), expected.back()) == 0) {
        continue;
      }
      expected.push_back(entry);
    }
    struct Held {
      const std::vector<std::string>* expected;
      size_t matched = 0;
      bool same = true;
      static void Take(void* context, ByteView entry) {
        auto* self = static_cast<Held*>(context);
        const std::string bytes(reinterpret_cast<const char*>(entry.data), entry.size);
        self->same = self->same && self->matched < self->expected->size() && (*self->expected)[self->matched] == bytes;
        ++self->matched;
      }
    } held;
    held.expected = &expected;
    const bool read = ix::Each(source, header, expected.size(), Held::Take, &held);
    if (!read || !held.same || held.matched != expected.size()) {
      reports = report("does not hold what the list holds, though keblo answers from it (the list changed in a way "
                       "its time stamps do not show, or the index was damaged or forged): build it again");
    }
  }
  close(fd);
  return reports;
}
#endif

}  // namespace

int Check(const std::vector<std::string>& arguments) {
  struct Named {
    std::string path;
    bool fragments;
  };
  std::vector<Named> lists;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    std::string value;
    bool fragments;
    if (a == "--tcan" || a == "--pwdcan") {
      if (i + 1 == arguments.size()) {
        Complain("check: " + a + " needs a file; try 'keblo-list --help'");
        return kTrouble;
      }
      fragments = a == "--pwdcan";
      value = arguments[++i];
    } else if (a.compare(0, 7, "--tcan=") == 0 || a.compare(0, 9, "--pwdcan=") == 0) {
      fragments = a[2] == 'p';
      value = a.substr(a.find('=') + 1);
    } else {
      Complain("check: '" + a + "' is no option here; name lists with --tcan or --pwdcan");
      return kTrouble;
    }
    lists.push_back(Named{value, fragments});
  }
  if (lists.empty()) {
    Complain("check: name the lists with --tcan FILE or --pwdcan FILE; try 'keblo-list --help'");
    return kTrouble;
  }
  size_t reported = 0, read = 0;
  bool unreadable = false;
  for (const Named& named : lists) {
    List list;
    list.path = named.path;
    Progress progress(named.path);
    if (!ReadWholeFile(named.path, &list.bytes, &progress)) {
      unreadable = true;
      continue;
    }
    ++read;
    ReadEntries(&list, &progress);
    Report report(list.path);
    if (list.utf16) {
      report.At(1, "UTF-16: keblo cannot read this list (status 2 for every word)");
    } else {
      CheckBytes(list, &report);
      CheckEntries(list, named.fragments, &report, &progress);
      progress.Clear();
    }
    reported += report.Write();
#ifndef _WIN32
    if (!list.utf16) reported += CheckIndex(list, named.fragments);
#endif
  }
  std::printf("%zu %s in %zu %s\n", reported, reported == 1 ? "report" : "reports", read, read == 1 ? "list" : "lists");
  if (unreadable) return kTrouble;
  return reported > 0 ? kReported : kClean;
}

}  // namespace list_tool
}  // namespace keblo
