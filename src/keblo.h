#ifndef KEBLO_KEBLO_H_
#define KEBLO_KEBLO_H_

#include <stddef.h>

#if __has_include(<new>)
#include <new>
#else  // freestanding without a C++ library: placement new is all keblo needs
inline void* operator new(size_t, void* place) noexcept { return place; }
#endif

#include "byte_view.h"
#include "line_filter.h"
#include "list_reader.h"
#include "match.h"
#include "verdict.h"

namespace keblo {

// The exit status, which is keblo's whole answer. kStartFailure is how a
// program ends that cannot start its work (its memory is too short, or it
// cannot form the word it was given), before any answer.
enum class Outcome { kPass = 0, kRefused = 1, kFailure = 2, kStartFailure = 255 };

// The word's fragment index, built in the memory handed in (MemorySize of
// the word) as entries need it: for a long word the build costs far more
// than reading a list whose lines the filter all rules out, and the
// automaton far more than the pieces, which tell most entries. Contains()
// builds each part the first time an entry needs it: the pieces (or a short
// word's automaton) at the first entry, their short ones at the first
// entry shorter than a piece; for a long word, the first few
// entries the pieces do not tell are scanned for in the word instead
// (FragmentIndex::Scan), and the automaton is built only when those scans
// have taken their share; a short word's substrings' bitmap once the walks
// of long entries have taken theirs (FragmentIndex::SubstringsWorth).
//
// That is the one policy, for one thread and for several alike: the
// `Sharing` given says how each part is built once and how the shares are
// kept. OneThread is the plain one; threads that share the index share one
// of their own, with the same members (see chunked.cc).
class LazyFragmentIndex {
 public:
  enum Part { kPieces, kShortPieces, kAutomaton, kSubstrings, kParts };
  // The steps taken before a part is built: by scans before the automaton,
  // by long entries' walks before the substrings' bitmap.
  enum Share { kScanSteps, kWalkSteps, kShares };
  static size_t ShareOf(Share share, size_t word_size) {
    return share == kScanSteps ? FragmentIndex::kScanSteps * word_size : FragmentIndex::SubstringsWorth(word_size);
  }

  class OneThread {
   public:
    explicit OneThread(size_t word_size) : left_{ShareOf(kScanSteps, word_size), ShareOf(kWalkSteps, word_size)} {}
    // Runs `build` for the part, unless it has run.
    template <typename Build>
    void Once(Part part, Build build) {
      if (!done_[part]) build();
      done_[part] = true;
    }
    // Whether the automaton is there; then that it is.
    bool HasAutomaton() const { return automaton_; }
    void AutomatonBuilt() { automaton_ = true; }
    // What is left of a share, and taking `spent` of it.
    size_t StepsLeft(Share share) const { return left_[share]; }
    void Spend(Share share, size_t spent) { left_[share] = left_[share] > spent ? left_[share] - spent : 0; }

   private:
    bool done_[kParts] = {};
    bool automaton_ = false;
    size_t left_[kShares];
  };

  LazyFragmentIndex(ByteView word, unsigned char* memory, bool dense = true)
      : word_(word), memory_(memory), dense_(dense), one_thread_(word.size) {}

  const FragmentIndex& Get() const { return *index_; }

  bool Contains(ByteView entry) const { return Contains(entry, &one_thread_); }

  template <typename Sharing>
  bool Contains(ByteView entry, Sharing* sharing) const {
    sharing->Once(kPieces, [this, sharing] {
      if (index_ == nullptr) index_ = new (slot_) FragmentIndex(word_, memory_, dense_, false);
      if (index_->Built()) sharing->AutomatonBuilt();
    });
    if (index_->WantsShortPieces(entry)) sharing->Once(kShortPieces, [this] { index_->MakeShortPieces(); });
    bool occurs;
    if (index_->TellByPieces(entry, &occurs)) return occurs;
    return Untold(entry, sharing);
  }

 private:
  // An entry the pieces do not tell: scanned for, or walked. (Apart, so
  // that the common case above stays small enough to be inlined.)
  template <typename Sharing>
  __attribute__((noinline)) bool Untold(ByteView entry, Sharing* sharing) const {
    bool occurs;
    if (!sharing->HasAutomaton()) {
      const size_t left = sharing->StepsLeft(kScanSteps);
      size_t spent;
      if (left > 0 && index_->Scan(entry, left, &spent, &occurs)) {
        sharing->Spend(kScanSteps, spent);
        return occurs;
      }
      sharing->Spend(kScanSteps, left);
      sharing->Once(kAutomaton, [this, sharing] {
        index_->Complete();
        sharing->AutomatonBuilt();
      });
    }
    // (A thread walks by the bitmap only after its own call to Once: the
    // bitmap may be under way in another.)
    size_t steps;
    if (!index_->WantsSubstrings(entry)) return index_->Walk(entry, false, &steps);
    if (sharing->StepsLeft(kWalkSteps) == 0) {
      sharing->Once(kSubstrings, [this] { index_->MakeSubstrings(word_); });
      return index_->Walk(entry, true, &steps);
    }
    occurs = index_->Walk(entry, false, &steps);
    sharing->Spend(kWalkSteps, steps);
    return occurs;
  }

  ByteView word_;
  unsigned char* memory_;
  bool dense_;
  mutable OneThread one_thread_;
  alignas(FragmentIndex) mutable unsigned char slot_[sizeof(FragmentIndex)];
  mutable FragmentIndex* index_ = nullptr;
};

// What reading one list for the word takes: the rule its entries refuse
// by, the filter and, for fragments, the test built for them. Read-only
// once the index is built, so threads may share it.
struct Screening {
  Screening(Rule r, ByteView w, const LineFilter* f, const LazyFragmentIndex* i)
      : rule(r), word(w), filter(f), fragments(i) {}

  Rule rule;
  ByteView word;
  const LineFilter* filter;
  const LazyFragmentIndex* fragments;  // the fragment test; null: the plain one

  bool Refuses(ByteView entry) const {
    if (rule == Rule::kWholeWord) return EqualsIgnoringAsciiCase(word, entry);
    return fragments != nullptr ? fragments->Contains(entry) : ContainsIgnoringAsciiCase(word, entry);
  }
};

// How a list is read: front to back by one thread (workers 1), or in
// chunks of chunk_size bytes by several.
struct ReadingPlan {
  unsigned workers;
  size_t chunk_size;
};

// The run's choice for a list of `size` bytes (0: it tells none) and a word
// of `word_size` bytes; `usable_cpus` is asked only for a list big enough.
ReadingPlan PlanReading(uint64_t size, size_t word_size, unsigned (*usable_cpus)());

// The entry that refused the word, and where its line starts in the list.
// The entry is a view into the buffer the list was read through.
struct Refusal {
  uint64_t line_offset;
  ByteView entry;
};

// A refusal kept past the buffer it was read through: where its entry's line
// starts, and the entry, copied to `bytes` where that is given (room for the
// word's size is enough: no longer entry refuses a word).
struct KeptRefusal {
  uint64_t line_offset;
  unsigned char* bytes;
  size_t size;

  void Keep(uint64_t offset, ByteView entry) {
    line_offset = offset;
    size = entry.size;
    for (size_t i = 0; bytes != nullptr && i < entry.size; ++i) bytes[i] = entry.data[i];
  }
};

// Reads the list front to back, stopping at the first entry it refuses:
// kRefused then (with *refusal set, when given), kNotRefused at the end of
// the data, kUnreadable when a read fails first. `buffer` must hold
// ListReader::BufferSize(word size, 1) bytes.
inline Verdict ReadFrontToBack(ByteSource list, const Screening& screening, unsigned char* buffer, size_t capacity,
                               Refusal* refusal = nullptr) {
  // No entry longer than the word can match either rule, so the reader may
  // pass over those.
  ListReader reader(list, buffer, capacity, screening.word.size, screening.filter);
  ByteView entry;
  switch (reader.NextWhere([&screening](ByteView e) { return screening.Refuses(e); }, &entry)) {
    case ReadResult::kEntry:
      if (refusal != nullptr) *refusal = Refusal{reader.LineOffset(), entry};
      return Verdict::kRefused;
    case ReadResult::kEnd:
      return Verdict::kNotRefused;
    case ReadResult::kError:
      break;
  }
  return Verdict::kUnreadable;
}

// The memory that screening a word of `word_size` bytes takes, reading
// `read_size` bytes at a time: a line filter, the reader's buffer and, when
// `indexed`, the word's fragment index. Without the index the fragment test
// is the plain one, position by position: the same answers, slower for a
// long word, in far less memory.
constexpr size_t kFilterRoom = sizeof(LineFilter) + alignof(LineFilter);
constexpr size_t WorkingMemorySize(size_t word_size, size_t read_size, bool indexed = true) {
  return kFilterRoom + (indexed ? FragmentIndex::MemorySize(word_size) : 0) +
         ListReader::BufferSize(word_size, read_size);
}

// What screening a word against two lists found: which list refused it, or
// which list could not be opened or read, or that there was no memory.
enum class Finding {
  kNotRefused,
  kRefusedByPwdcan,  // an entry of PWDCAN occurs in the word
  kRefusedByTcan,    // an entry of TCAN is the word
  kTcanNotOpened,
  kPwdcanNotOpened,
  kPwdcanUnreadable,
  kTcanUnreadable,
  kOutOfMemory,
};

// Screens `word`: PWDCAN's entries first, refused anywhere in the word, then
// TCAN's, refused whole, and stops at the first match or the first failed
// read; the finding says which list decided. `memory` must hold
// WorkingMemorySize(word.size, 1, indexed) bytes.
Finding CheckWord(ByteView word, ByteSource pwdcan, ByteSource tcan, unsigned char* memory, size_t size,
                  bool indexed = true);

// How a screening may use the process it runs in, and what it tells.
struct ScreenOptions {
  // keblo's own process: its workers pinned to CPUs and left to end on
  // their own once the answer is known. Else, inside another program: plain
  // threads, all ended when the screening returns, and nothing of the
  // process changed.
  bool own_process = false;
  // Reads a list even where an index beside it could answer, so that a
  // refusal has its line (the answer is the same).
  bool line_wanted = false;
};

// A screening's finding and, for a refusal, what decided it: the entry (as
// listed, where the list was read; from an index, the word's own bytes that
// its entry matched, letters as in the word) and its line.
struct Screened {
  Finding finding;
  size_t entry_size;     // the entry's bytes, in the `entry` given
  uint64_t line_offset;  // read from the list: where the entry's line starts
  uint64_t line;         // read from the list, with line_wanted: its number, from 1; else 0
};

// Screens `word` as keblo does: opens TCAN (`tcan`, refused whole), then
// PWDCAN (`pwdcan`, refused anywhere in the word), screens PWDCAN's entries,
// then TCAN's, and stops at the first match or the first failed read.
// `entry`, when given, takes the refusing entry: word.size bytes are enough.
// Takes its memory from the platform and gives it back before it returns
// (inside another program, wiped first: it holds the word's index); calls
// at once on several threads do not meet.
Screened Screen(const char* tcan, const char* pwdcan, ByteView word, const ScreenOptions& options,
                unsigned char* entry);

// Screens argv[3] against the lists named by argv[1] (TCAN, refused whole)
// and argv[2] (PWDCAN, refused anywhere in the word). argv[0] is not used;
// `word_size` is argv[3]'s length when it may hold a NUL.
Outcome Run(int argc, char** argv, size_t word_size);
Outcome Run(int argc, char** argv);

// Write their text on the error stream and give kStartFailure: for the run
// and a platform start-up that cannot get the memory they need, and for a
// platform that cannot turn the word it was given into bytes.
Outcome NotEnoughMemory();
Outcome WordNotConverted();

}  // namespace keblo

#endif  // KEBLO_KEBLO_H_
