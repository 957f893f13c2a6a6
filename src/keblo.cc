#include "keblo.h"

#include "byte_view.h"
#include "list_reader.h"
#include "match.h"
#include "platform.h"
#ifdef KEBLO_INDEX_AND_CHUNKS
#include "chunked.h"
#endif

// what(1) and strings(1) find the version by this mark.
extern const char kWhat[];
__attribute__((used)) const char kWhat[] = "@(#)keblo " KEBLO_VERSION;

namespace keblo {
namespace {

// The only texts keblo writes. Callers match them, so they stay as they are,
// \duv\main and all, whatever paths were given.
const char* const kUsage[] = {
    "Usage: KEBLO <TCAN> <PWDCAN> <word>",
    "Errorlevel is 0 if the word is NOT found in TCAN,",
    "else if found it's 1.",
};
const char kCannotOpenTcan[] = "Couldn't open the \\duv\\main\\TCAN file!";
const char kCannotOpenPwdcan[] = "Couldn't open the \\duv\\main\\PWDCAN file!";
const char kCannotReadTcan[] = "Couldn't read the \\duv\\main\\TCAN file!";
const char kCannotReadPwdcan[] = "Couldn't read the \\duv\\main\\PWDCAN file!";
const char kNotEnoughMemory[] = "Not enough memory";
const char kWordNotConverted[] = "Couldn't convert the word!";

long ReadFromList(void* context, unsigned char* destination, size_t capacity) {
  return platform::ReadList(*static_cast<platform::ListFile*>(context), destination, capacity);
}

// A list to screen: its bytes, and the file they come from when there is
// one (and its name), which may be screened on several cores instead, or
// answered from an index beside it.
struct ListToRead {
  ByteSource bytes;
  const platform::ListFile* file;
  const char* path;
};

// The working memory, cut up: a line filter (too big for a small stack),
// then the word's index if there is room for it, then the reader's buffer.
struct Parts {
  void* filter;
  unsigned char* buffer;
  size_t capacity;
};

// How one screening goes: what it may do in its process, and whether an
// answer may come from an index (not where the refusal's line is wanted).
struct Manner {
  bool own_process;
  bool indexes;
};

#ifdef KEBLO_INDEX_AND_CHUNKS
// From the index beside the list, when it describes the list as it is now
// and holds what the word needs. A refusal keeps the word's bytes that
// matched.
Verdict FromIndex(const ListToRead& list, Rule rule, ByteView word, KeptRefusal* kept) {
  platform::IndexFile index;
  if (!platform::OpenIndex(list.path, *list.file, &index)) return Verdict::kUndecided;
  namespace ix = list_index;
  unsigned char head[ix::kHeaderSize];
  const ix::IndexSource source{platform::ReadIndexAt, &index};
  ix::Header header;
  Verdict verdict = Verdict::kUndecided;
  ByteView matched = word;
  if (source.read(source.context, head, sizeof head, 0) == static_cast<long>(sizeof head) &&
      ix::ReadHeader(head, index.index.size, &header) && ix::Describes(header, index.index, index.list)) {
    verdict = ix::Screen(source, header, rule, word, &matched);
  }
  platform::CloseIndex(index);
  if (verdict == Verdict::kRefused) kept->Keep(0, matched);
  return verdict;
}

long ReadFromListAt(void* context, unsigned char* destination, size_t capacity, uint64_t offset) {
  return platform::ReadListAt(*static_cast<const platform::ListFile*>(context), destination, capacity, offset);
}

// On several cores, for a list big enough. Chunks are read out of order,
// so a file written to meanwhile may have shown each chunk from another
// moment, an answer no reading front to back could give: that is
// undecided. Its size and times tell of a change, except one made within
// their granularity of the change before it, which leaves them as they
// were (git's "racy" files): a list that last changed that little before
// the pass began proves nothing either.
Verdict InChunks(const ListToRead& list, const Screening& screening, const Manner& manner, KeptRefusal* kept) {
  namespace ix = list_index;
  ix::FileFacts before, after;
  if (!platform::ListFacts(*list.file, &before)) return Verdict::kUndecided;
  // (Pipes, devices and files that tell no size, as /proc's, have none here.)
  const ReadingPlan plan =
      PlanReading(ix::IsRegular(before) ? before.size : 0, screening.word.size, platform::UsableCpus);
  if (plan.workers < 2) return Verdict::kUndecided;
  const int64_t started = platform::NowNsec();
  if (manner.own_process && !platform::PrepareWorkers(plan.workers)) return Verdict::kUndecided;
  const ChunkPlan chunks{plan.chunk_size, plan.workers, manner.own_process ? platform::StartWorker : nullptr};
  const Verdict verdict = ReadInChunks(PositionalSource{ReadFromListAt, const_cast<platform::ListFile*>(list.file)},
                                       screening, chunks, kept);
  if (verdict == Verdict::kUndecided || !platform::ListFacts(*list.file, &after) || !ix::SameFile(after, before) ||
      ix::LastChangeNsec(after) + ix::GranularityNsec(after) > started) {
    return Verdict::kUndecided;
  }
  return verdict;
}
#endif

// Front to back, which always decides.
Verdict FrontToBack(const ListToRead& list, const Screening& screening, const Parts& memory, KeptRefusal* kept) {
  Refusal refusal{0, ByteView{nullptr, 0}};
  const Verdict verdict = ReadFrontToBack(list.bytes, screening, memory.buffer, memory.capacity, &refusal);
  if (verdict == Verdict::kRefused) kept->Keep(refusal.line_offset, refusal.entry);
  return verdict;
}

// The ways to read a list, each tried while the ones before it leave the
// verdict undecided: the index beside it, several cores, front to back.
Verdict CheckList(const ListToRead& list, Rule rule, ByteView word, const LazyFragmentIndex* fragments,
                  const Parts& memory, const Manner& manner, KeptRefusal* kept) {
#ifdef KEBLO_INDEX_AND_CHUNKS
  Verdict verdict = Verdict::kUndecided;
  if (manner.indexes && list.file != nullptr && list.path != nullptr) verdict = FromIndex(list, rule, word, kept);
  if (verdict != Verdict::kUndecided) return verdict;
#endif
  const Screening screening{rule, word, new (memory.filter) LineFilter(rule, word), fragments};
#ifdef KEBLO_INDEX_AND_CHUNKS
  if (list.file != nullptr) verdict = InChunks(list, screening, manner, kept);
  if (verdict != Verdict::kUndecided) return verdict;
#else
  (void)manner;
#endif
  return FrontToBack(list, screening, memory, kept);
}

// A list's verdict as the finding of the screening, which names the list;
// anything but "not refused" or "refused" is its failure.
Finding FindingOf(Verdict verdict, Finding refused, Finding failed) {
  return verdict == Verdict::kNotRefused ? Finding::kNotRefused : verdict == Verdict::kRefused ? refused : failed;
}

// PWDCAN's entries as fragments, then TCAN's as whole words. The lists are
// read one after the other, so they share one filter and one buffer.
Finding Check(ByteView word, const ListToRead& pwdcan, const ListToRead& tcan, unsigned char* memory, size_t size,
              bool indexed, const Manner& manner, KeptRefusal* kept) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(memory);
  Parts parts{memory + (alignof(LineFilter) - at % alignof(LineFilter)) % alignof(LineFilter), memory + kFilterRoom,
              size - kFilterRoom};
  const LazyFragmentIndex index(word, parts.buffer);
  if (indexed) {
    parts.buffer += FragmentIndex::MemorySize(word.size);
    parts.capacity -= FragmentIndex::MemorySize(word.size);
  }
  const Finding in_pwdcan =
      FindingOf(CheckList(pwdcan, Rule::kFragment, word, indexed ? &index : nullptr, parts, manner, kept),
                Finding::kRefusedByPwdcan, Finding::kPwdcanUnreadable);
  if (in_pwdcan != Finding::kNotRefused) return in_pwdcan;
  return FindingOf(CheckList(tcan, Rule::kWholeWord, word, nullptr, parts, manner, kept), Finding::kRefusedByTcan,
                   Finding::kTcanUnreadable);
}

#ifdef KEBLO_INDEX_AND_CHUNKS
// The number of the line that starts at `offset` of the open list, read
// again from its start; 0 when it cannot be read so.
uint64_t LineAt(platform::ListFile file, uint64_t offset, unsigned char* buffer, size_t capacity) {
  uint64_t line = 1, at = 0;
  while (at < offset) {
    const long got = platform::ReadListAt(file, buffer, offset - at < capacity ? static_cast<size_t>(offset - at)
                                                                            : capacity, at);
    if (got <= 0) return 0;
    for (long i = 0; i < got; ++i) line += buffer[i] == '\n';
    at += static_cast<uint64_t>(got);
  }
  return line;
}
#endif

// Below this size, starting workers costs more than they win, and above it
// one more worker pays for itself every kBytesPerWorker. bench/run.sh
// measures both, building keblo with other crossovers to do so.
#ifndef KEBLO_SEVERAL_CORES_FROM
#define KEBLO_SEVERAL_CORES_FROM (3 << 20)
#endif
constexpr uint64_t kSeveralCoresFrom = KEBLO_SEVERAL_CORES_FROM;
constexpr uint64_t kBytesPerWorker = 2 << 20;
// Big enough that taking a chunk (a read call, a reader set up, its first
// line found) costs little beside screening it: chunks of 32 KiB took a
// fifth more time on 2 to 8 CPUs. The reads stay small enough that what is
// read is still in the core's own cache when it is scanned (see
// ReadInChunks). A worker also reads what its chunk's last line needs past
// the chunk (the word and a line end): chunks of at least 16 words keep
// that re-read under a tenth of the list.
constexpr size_t kChunkSize = 256 * 1024;
constexpr size_t kChunkWords = 16;

}  // namespace

ReadingPlan PlanReading(uint64_t size, size_t word_size, unsigned (*usable_cpus)()) {
  const ReadingPlan front_to_back{1, 0};
  if (size < kSeveralCoresFrom) return front_to_back;
  const size_t chunk = word_size > kChunkSize / kChunkWords ? kChunkWords * word_size : kChunkSize;
  // A worker for every kBytesPerWorker, but no more than CPUs or chunks.
  // (No division by the chunk: DOS has no 64-bit division to call.)
  uint64_t workers = 1 + size / kBytesPerWorker;
  const unsigned cpus = usable_cpus();
  if (workers > cpus) workers = cpus;
  while (workers > 1 && (workers - 1) * chunk >= size) --workers;
  if (workers < 2) return front_to_back;
  return ReadingPlan{static_cast<unsigned>(workers), chunk};
}

Finding CheckWord(ByteView word, ByteSource pwdcan, ByteSource tcan, unsigned char* memory, size_t size,
                  bool indexed) {
  KeptRefusal kept{0, nullptr, 0};
  return Check(word, ListToRead{pwdcan, nullptr, nullptr}, ListToRead{tcan, nullptr, nullptr}, memory, size, indexed,
               Manner{false, false}, &kept);
}

Screened Screen(const char* tcan_path, const char* pwdcan_path, ByteView word, const ScreenOptions& options,
                unsigned char* entry) {
  Screened screened{Finding::kNotRefused, 0, 0, 0};
  platform::ListFile tcan;
  if (!platform::OpenList(tcan_path, &tcan)) {
    screened.finding = Finding::kTcanNotOpened;
    return screened;
  }
  platform::ListFile pwdcan;
  if (!platform::OpenList(pwdcan_path, &pwdcan)) {
    platform::CloseList(tcan);
    screened.finding = Finding::kPwdcanNotOpened;
    return screened;
  }

  // The word's index makes the fragment test fast for any entry; where
  // there is no room for it, the plain test gives the same answers.
  bool indexed = word.size <= FragmentIndex::kLongestWord;
  size_t size = WorkingMemorySize(word.size, platform::kReadAhead, indexed);
  unsigned char* memory = platform::WorkingMemory(size);
  if (memory == nullptr && indexed) {
    indexed = false;
    size = WorkingMemorySize(word.size, platform::kReadAhead, false);
    memory = platform::WorkingMemory(size);
  }
  if (memory == nullptr) {
    screened.finding = Finding::kOutOfMemory;
  } else {
    KeptRefusal kept{0, entry, 0};
    screened.finding = Check(word, ListToRead{ByteSource{ReadFromList, &pwdcan}, &pwdcan, pwdcan_path},
                             ListToRead{ByteSource{ReadFromList, &tcan}, &tcan, tcan_path}, memory, size, indexed,
                             Manner{options.own_process, !options.line_wanted}, &kept);
#ifdef KEBLO_INDEX_AND_CHUNKS
    const bool by_tcan = screened.finding == Finding::kRefusedByTcan;
    if (options.line_wanted && (by_tcan || screened.finding == Finding::kRefusedByPwdcan)) {
      screened.line = LineAt(by_tcan ? tcan : pwdcan, kept.line_offset, memory, size);
    }
#endif
    screened.entry_size = kept.size;
    screened.line_offset = kept.line_offset;
  }
  // What the memory holds of the word (the filter's tables, its index, in
  // front of the reader's buffer) is wiped before another program gets it
  // back.
  if (memory != nullptr && !options.own_process) {
    const size_t of_word = kFilterRoom + (indexed ? FragmentIndex::MemorySize(word.size) : 0);
    for (size_t i = 0; i < of_word; ++i) memory[i] = 0;
    __asm__ __volatile__("" : : "r"(memory) : "memory");  // (the stores are not dropped as dead)
  }
  platform::ReleaseMemory(memory);
  platform::CloseList(pwdcan);
  platform::CloseList(tcan);
  return screened;
}

Outcome NotEnoughMemory() {
  platform::WriteErrorLine(kNotEnoughMemory);
  return Outcome::kStartFailure;
}

Outcome WordNotConverted() {
  platform::WriteErrorLine(kWordNotConverted);
  return Outcome::kStartFailure;
}

Outcome Run(int argc, char** argv) { return Run(argc, argv, argc == 4 ? ViewOfCString(argv[3]).size : 0); }

Outcome Run(int argc, char** argv, size_t word_size) {
  if (argc != 4) {
    for (const char* line : kUsage) platform::WriteLine(line);
    return Outcome::kFailure;
  }
  ScreenOptions options;
  options.own_process = true;
  const Screened screened =
      Screen(argv[1], argv[2], ByteView{reinterpret_cast<const unsigned char*>(argv[3]), word_size}, options, nullptr);
  switch (screened.finding) {
    case Finding::kNotRefused:
      return Outcome::kPass;
    case Finding::kRefusedByPwdcan:
    case Finding::kRefusedByTcan:
      return Outcome::kRefused;
    case Finding::kTcanNotOpened:
      platform::WriteLine(kCannotOpenTcan);
      return Outcome::kFailure;
    case Finding::kPwdcanNotOpened:
      platform::WriteLine(kCannotOpenPwdcan);
      return Outcome::kFailure;
    case Finding::kPwdcanUnreadable:
      platform::WriteLine(kCannotReadPwdcan);
      return Outcome::kFailure;
    case Finding::kTcanUnreadable:
      platform::WriteLine(kCannotReadTcan);
      return Outcome::kFailure;
    case Finding::kOutOfMemory:
      return NotEnoughMemory();
  }
  return Outcome::kFailure;
}

}  // namespace keblo
