// keblo-list clean: a list without what never decides anything, in the
// form every tool reads alike.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "list_tool.h"

namespace keblo {
namespace list_tool {
namespace {

struct Options {
  std::string path;
  bool fragments = false;
  bool drop_empty = false;
  bool drop_comments = false;
  size_t min_length = 0;
  uint64_t memory = 0;  // 0: not asked
  std::string output;  // empty: standard output
};

bool Parse(const std::vector<std::string>& arguments, Options* options) {
  enum { kTcan, kPwdcan, kDropEmpty, kDropComments, kMinLength, kMemory, kOutput };
  static const std::vector<KnownOption> kOptions = {{kTcan, "--tcan", 0, "a file"},
                                                    {kPwdcan, "--pwdcan", 0, "a file"},
                                                    {kDropEmpty, "--drop-empty", 0, nullptr},
                                                    {kDropComments, "--drop-comments", 0, nullptr},
                                                    {kMinLength, "--min-length", 0, "a number of bytes"},
                                                    {kMemory, "--memory", 0, "a size such as 64M or 1G"},
                                                    {kOutput, "--output", 'o', "a file"}};
  std::vector<GivenOption> given;
  if (!ParseCommandLine("clean", arguments, kOptions, &given, nullptr, "name the list with --tcan or --pwdcan")) {
    return false;
  }
  bool named = false;
  for (const GivenOption& option : given) {
    switch (option.id) {
      case kTcan:
      case kPwdcan:
        if (named) {
          Complain("clean: one list at a time");
          return false;
        }
        named = true;
        options->fragments = option.id == kPwdcan;
        options->path = option.value;
        break;
      case kDropEmpty:
        options->drop_empty = true;
        break;
      case kDropComments:
        options->drop_comments = true;
        break;
      case kMinLength: {
        const std::string& n = option.value;
        char* end = nullptr;
        errno = 0;
        const unsigned long long length = std::strtoull(n.c_str(), &end, 10);
        if (n.empty() || *end != '\0' || errno != 0 || n[0] == '-') {
          Complain("clean: --min-length takes a number of bytes, not '" + n + "'");
          return false;
        }
        options->min_length = static_cast<size_t>(length);
        break;
      }
      case kMemory:
        if (!MemoryValue("clean", option, &options->memory)) return false;
        break;
      case kOutput:
        options->output = option.value;
        if (options->output.empty()) {
          Complain("clean: -o needs a file");
          return false;
        }
        break;
    }
  }
  if (!named) {
    Complain("clean: name the list with --tcan FILE or --pwdcan FILE; try 'keblo-list --help'");
    return false;
  }
  return true;
}

// Writes to `path`, with `write`, through a temporary file beside it, renamed
// over it once all is written and flushed: a failure leaves `path` as it was.
// Only a regular file is replaced, and only one of a single name: renaming
// over a device, a link or one name of several would replace that, not
// write the list into it.
bool WriteReplacing(const std::string& path, const std::function<bool(std::FILE*)>& write) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    Complain(path + ": a symbolic link or junction; name the file it points to, which -o then replaces");
    return false;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    Complain(path + ": not a regular file; clean -o replaces only a regular file");
    return false;
  }
#else
  struct stat old;
  const bool existed = lstat(path.c_str(), &old) == 0;
  if (existed && S_ISLNK(old.st_mode)) {
    Complain(path + ": a symbolic link; name the file it points to, which -o then replaces");
    return false;
  }
  if (existed && !S_ISREG(old.st_mode)) {
    Complain(path + ": not a regular file; clean -o replaces only a regular file");
    return false;
  }
  if (existed && old.st_nlink > 1) {
    Complain(path + ": has other names (hard links), which a new file would leave on the old list");
    return false;
  }
#endif
  std::string temporary = path + ".keblo-list-XXXXXX";
#ifdef _WIN32
  if (_mktemp_s(&temporary[0], temporary.size() + 1) != 0) {
    Complain(path + ": cannot make a temporary name");
    return false;
  }
  std::FILE* file = std::fopen(temporary.c_str(), "wbx");
#else
  const int fd = mkstemp(&temporary[0]);
  // The list keeps its owner, group and permissions (mkstemp's are the
  // caller's alone, which would lock out a keblo run as anyone else) where
  // the caller may give them, and a group it cannot give gets no
  // permissions; never setuid, setgid or sticky. A new list gets the usual.
  mode_t mode;
  if (existed) {
    mode = old.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  struct stat made;
  if (fd >= 0 && existed) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (fstat(fd, &made) == 0 && made.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(0070);
  }
  if (fd >= 0 && fchmod(fd, mode) != 0) {
    close(fd);
    std::remove(temporary.c_str());
    Complain(path + ": cannot write beside it: " + std::strerror(errno));
    return false;
  }
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr && fd >= 0) close(fd);
#endif
  if (file == nullptr) {
    Complain(path + ": cannot write beside it: " + std::strerror(errno));
    return false;
  }
  errno = 0;
  bool written = write(file);
#ifndef _WIN32
  written = written && fsync(fileno(file)) == 0;
#endif
  const int error = errno;
  written = std::fclose(file) == 0 && written;
#ifdef _WIN32
  written = written && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  written = written && std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
  if (!written) {
    Complain(path + ": cannot write: " + std::strerror(error != 0 ? error : errno));
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int Clean(const std::vector<std::string>& arguments) {
  Options options;
  if (!Parse(arguments, &options)) return kTrouble;
  const size_t memory = MemoryAllowed(options.memory);
  const std::string& path = options.path;
  TerminalProgress progress(path);

  // First what the options name, then what never decides anything among
  // the rest, so that each option changes only what it names.
  size_t empty = 0, comments = 0, short_ones = 0, duplicates = 0, holding = 0;
  auto entries = std::make_unique<SortedEntries>(memory / 2, SortedEntries::Fold::kNone);
  ListEnd end;
  std::string record;
  const bool listed = ReadList(
      path, memory / 8, &progress,
      [&](ByteView entry, uint64_t line) {
        if (options.drop_empty && entry.size == 0) {
          ++empty;
        } else if (options.drop_comments &&
                   LooksLikeComment(std::string(reinterpret_cast<const char*>(entry.data), entry.size))) {
          ++comments;
        } else if (entry.size < options.min_length) {
          ++short_ones;
        } else {
          record.clear();
          AppendEntryKey(&record, entry, line, true);
          entries->Add(View(record));
        }
      },
      {}, &end);
  if (!listed) return kTrouble;
  if (end.utf16) {
    Complain(path + ": UTF-16, not DOS text: keblo cannot read it, nor can clean");
    return kTrouble;
  }
  auto trouble = [&](const std::string& error) {
    progress.Clear();
    Complain(path + ": " + error);
    return kTrouble;
  };

  // The first of each kind, by its line; for fragments, spooled first.
  std::string error;
  SortedEntries kept(memory / 4, SortedEntries::Fold::kNone);
  Spool distinct(memory / 8);
  bool spooled = true;
  const bool sorted = EachOfKind(
      entries.get(), &progress,
      [&](const ListedEntry& e, uint64_t first_line) {
        if (first_line != e.line) {
          ++duplicates;
          return;
        }
        record.clear();
        if (options.fragments) {
          AppendFragment(&record, e.line, e.folded, e.bytes);
          spooled = spooled && distinct.Add(View(record), &error);
        } else {
          AppendNumber(&record, e.line);
          record.append(reinterpret_cast<const char*>(e.bytes.data), e.bytes.size);
          kept.Add(View(record));
        }
      },
      &error);
  if (!sorted || !spooled) return trouble(error);
  entries.reset();
  if (options.fragments) {
    // A fragment that holds another refuses no word the other does not.
    if (!distinct.Finish(&error)) return trouble(error);
    std::vector<bool> holds(distinct.Added(), false);
    bool failed = false;
    const bool read = EachBlock(distinct, memory / 8 * 5, [&](const Fragments&, const std::vector<uint64_t>&,
                                                             const FragmentSet& set, uint64_t first) {
      size_t i = 0;
      failed = failed || !EachHolding(distinct, set, first, &progress, [&](const ListedEntry&, bool holding_one, size_t, size_t) {
        if (holding_one) holds[i] = true;
        ++i;
      });
    });
    Spool::Reader all(distinct);
    ByteView spooled_record;
    for (size_t i = 0; read && !failed && all.Next(&spooled_record, &failed); ++i) {
      if (holds[i]) {
        ++holding;
        continue;
      }
      const ListedEntry f = FragmentIn(spooled_record);
      record.clear();
      AppendNumber(&record, f.line);
      record.append(reinterpret_cast<const char*>(f.bytes.data), f.bytes.size);
      kept.Add(View(record));
    }
    if (!read || failed) return trouble("cannot read back the spooled fragments");
  }
  if (!kept.Finish(&error)) return trouble(error);
  progress.Clear();

  // Each kept entry on a CR LF line, in the order of the list.
  size_t kept_entries = 0;
  bool read_back = true;
  const auto write = [&](std::FILE* out) {
    bool written = true;
    read_back = kept.Each(
        [&](ByteView key) {
          const ByteView bytes{key.data + kNumberSize, key.size - kNumberSize};
          // Where the first entry itself starts like a byte-order mark, a
          // mark in front keeps it whole: a reader takes the first three
          // bytes for one, and two other bytes for UTF-16.
          const auto starts = [&](const char* mark, size_t size) {
            return bytes.size >= size && std::memcmp(bytes.data, mark, size) == 0;
          };
          if (kept_entries++ == 0 && (starts("\xEF\xBB\xBF", 3) || starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2))) {
            written = written && std::fwrite("\xEF\xBB\xBF", 1, 3, out) == 3;
          }
          written = written && std::fwrite(bytes.data, 1, bytes.size, out) == bytes.size &&
                    std::fwrite("\r\n", 1, 2, out) == 2;
        },
        [](uint64_t) {});
    return read_back && written && std::fflush(out) == 0;
  };
  bool written;
  if (options.output.empty()) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the list's own CR LF, not the console's
#endif
    errno = 0;
    written = write(stdout);
    if (!written && read_back) Complain("cannot write the list: " + std::string(std::strerror(errno)));
  } else {
    written = WriteReplacing(options.output, write);
  }
  if (!read_back) Complain(path + ": cannot read back the sorted entries");
  if (!written) return kTrouble;
  std::fprintf(stderr, "keblo-list: %s: kept %zu of %llu entries", path.c_str(), kept_entries,
               static_cast<unsigned long long>(end.entries));
  const std::pair<const char*, size_t> dropped[] = {
      {"duplicates", duplicates}, {"holding another fragment", holding}, {"empty", empty},
      {"comments", comments},     {"shorter than the minimum", short_ones},
  };
  const char* separator = "; dropped: ";
  for (const auto& [reason, count] : dropped) {
    if (count == 0) continue;
    std::fprintf(stderr, "%s%s %zu", separator, reason, count);
    separator = ", ";
  }
  if (end.ctrl_z && end.ctrl_z_offset + 1 < end.size) {
    std::fprintf(stderr, "; left out what followed the Ctrl-Z");
  }
  std::fprintf(stderr, "\n");
  return kClean;
}

}  // namespace list_tool
}  // namespace keblo
