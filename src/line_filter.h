#ifndef KEBLO_LINE_FILTER_H_
#define KEBLO_LINE_FILTER_H_

#include <stddef.h>
#include <stdint.h>

#include "byte_view.h"
#include "match.h"

namespace keblo {

// What one reader's calls to a filter have learned of its data: the
// classified block the last call stopped in, so that the next call goes on
// from its masks instead of classifying it again, and where the line it
// gave first stops. So each byte is classified once, and once more at most
// where the reader moved the data between calls (Forget then): about a
// block for each refill of its buffer.
struct FilterProgress {
  const unsigned char* data = nullptr;  // null: nothing learned
  size_t limit = 0;
  size_t base = 0;       // the block
  size_t line = 0;       // where the line under way at `base` starts
  uint64_t lf = 0;       // its LFs
  uint64_t passes = 0;   // the lines still to look at more closely, by their first stop
  uint64_t ctrl_z = 0;   // its Ctrl-Zs
  size_t next = 0;       // the block after it, and what is known there:
  size_t next_line = 0;  //   the line under way,
  uint64_t carry = 0;    //   1 if a line starts there,
  uint64_t borrow = 0;   //   1 if the line under way has not reached a stop
  uint64_t last_lfs = 0;  //   the LFs of its last three bytes before it (bit 2: the last)
  // After a call that gave a line start t: where the line's first byte
  // that is not the word's or may end its entry lies (so no LF, NUL or
  // Ctrl-Z lies before it), or at most t when not known.
  size_t first_stop = 0;
  uint64_t classified = 0;  // bytes classified, over all calls
  uint64_t judged = 0;      // lines looked at one by one, over all calls
  // Whether the blocks are also looked at by their pairs: once more than
  // a line in kPairsEvery bytes had to be judged alone.
  bool pairs = false;

  void Forget() { data = nullptr; }
  // What it learned of a list's lines, for reading another part of the
  // same list.
  struct Learned {
    uint64_t classified = 0;
    uint64_t judged = 0;
    bool pairs = false;
  };
  Learned WhatItLearned() const { return Learned{classified, judged, pairs}; }
  void LearnFrom(const Learned& learned) {
    classified = learned.classified;
    judged = learned.judged;
    pairs = learned.pairs;
  }
};

// Each filter's Skip: `from` is a line start in data[0, limit). Returns t
// in [from, limit]: no line that starts in [from, t) can match and no
// Ctrl-Z lies there. t is a line start (the reader takes that line), or t
// is `limit` inside a line that cannot match (the reader passes over the
// rest of it). `progress` is the caller's, from its last call on the same
// data. Every filter also stops at the line of the first Ctrl-Z, in the
// same loop over the bytes, so that the reader sees where the data ends.

// The fragment pass's filter (and the whole-word pass's for an empty
// word): an entry can only occur in the word if each of its bytes does,
// and its first three do side by side (both pairs, and the three). A line
// is passed over when a byte not in the word comes before anything that
// may end its entry (LF, CR, NUL), or when its first bytes are not side by
// side in the word. The fast path judges all lines of a 64-byte block at
// once with bit masks and branches only for the few that pass the first
// test. For an empty word only a line that ends at once can be its entry.
// Its tables are made once, when a Skip first needs them (a long word's
// take a few hundred microseconds, which a list of a few lines, or none,
// never pays back), by one thread while any others wait; the DOS build,
// with one thread and a short word, makes them in Make.
class FirstBytesFilter {
 public:
  void Make(ByteView word, bool simd, bool pairs_at_once);
  size_t Skip(const unsigned char* data, size_t from, size_t limit, FilterProgress* progress) const;

 private:
  // Whether an entry starting with these bytes could match; looks at no more
  // than `available` of them.
  bool MayStart(const unsigned char* line, size_t available) const;
  // Whether the entry of the line that starts at data[line] could occur in
  // the word, judged by where and how it ends; looks at no more than the
  // word's length and a line end, and below `limit`.
  bool MayEnd(const unsigned char* data, size_t line, size_t limit) const;
  // Whether this whole entry could occur in the word, by its length and the
  // pairs, triples and fours of bytes it starts and ends with.
  bool MayBeEntry(const unsigned char* entry, size_t length) const;
  bool HasQuad(const unsigned char* bytes) const;
  static unsigned QuadIndex(const unsigned char* bytes);
  // Makes the tables unless they are made; waits while another thread
  // makes them. (The big ones are cleared then: a filter that is never
  // asked, as for a list of no lines, never pays for them.)
  void Tables() const;
  void MakeTables() const;

  ByteView word_;
  bool avx2_ = false;
  enum : unsigned char { kTablesUnmade, kTablesMaking, kTablesMade };
  mutable unsigned char table_state_ = kTablesUnmade;
  mutable unsigned char first_class_[256] = {};  // see MayStart
  mutable uint64_t pairs_[1024];                 // folded byte pairs side by side in the word
  mutable uint64_t triples_[512];                // and triples, by their low five bits
  mutable unsigned char nibbles_[16] = {};       // the word's bytes and line ends, by nibble
  mutable uint64_t in_word_[4] = {};             // the word's bytes, both cases of a letter
  // The word's runs of four bytes, folded and hashed, unless the word has
  // too many of them to tell apart (and on DOS).
  static constexpr size_t kQuadWords = KEBLO_PIECES ? 4096 : 1;
  static constexpr size_t kQuadsLongest = 65536;
  mutable bool quads_ = false;
  mutable uint64_t quad_bits_[kQuadWords];
  // Vector code: the pairs of bytes in the word, side by side and three
  // apart, for lists whose lines the nibble table lets through too often.
  // Each byte has one of 16 classes, its low nibble XOR a value for its
  // high one (both cases of a letter alike); then which class follows which
  // so somewhere in the word: a row per class of the first byte, a bit per
  // class of the second (0-7, then 8-15). The table is made when first
  // asked for (PairTable, null where it would not tell pairs apart).
  const unsigned char* PairTable() const;
  bool MakePairClasses() const;  // whether the table tells pairs apart
  static constexpr size_t kPairsLongest = 1024;       // a longer word holds most pairs
  static constexpr unsigned kPairsAtMost = 192;       // of the 256
  static constexpr uint64_t kPairsEvery = 256;
  static constexpr uint64_t kPairsAfter = 64 * 1024;  // bytes classified before that is judged
  bool pairs_at_once_ = false;
  bool pairs_may_tell_ = false;  // a word for which the table is made at all
  enum : unsigned char { kPairsUnmade, kPairsMaking, kPairsMade, kPairsUseless };
  mutable unsigned char pair_state_ = kPairsUnmade;
  // High-nibble values (a low nibble is its own value), rows 0-7 and 8-15
  // for the bytes side by side, the same for bytes three apart (as in "a"
  // and "d" of "abcd").
  mutable unsigned char pair_table_[80] = {};
};

// The whole-word pass's filter: a line can only be the word if the word
// occurs at the line's start, so it searches the data for the word, a
// first and last byte 32 positions at a time, and lets through only hits
// that begin a line.
class WordAtLineStartFilter {
 public:
  void Make(ByteView word, bool simd);
  size_t Skip(const unsigned char* data, size_t from, size_t limit, FilterProgress* progress) const;

 private:
  ByteView word_;
  bool avx2_ = false;
  unsigned char folded_first_ = 0, folded_last_ = 0;
};

// For a list no line of which can match: a word holding an LF or a Ctrl-Z
// is no line at all in the whole-word pass, and neither is an empty word
// in the fragment pass. Only the first Ctrl-Z is looked for.
struct NoLineFilter {
  static size_t Skip(const unsigned char* data, size_t from, size_t limit, bool simd, FilterProgress* progress);
};

// Knows, from a line's bytes (its first ones, how it ends, the pairs,
// triples and fours in it that the word holds) or from where the word occurs
// in the data, which lines cannot hold a match, so that the list reader
// passes over them many at a time: the filter for the rule and the word,
// chosen once. It never changes what an entry is or whether it matches: the
// lines it lets through are read and tested as usual. It holds no state
// between calls but the tables it makes, so threads may share one.
class LineFilter {
 public:
  // `word` must stay valid while the filter is in use. Without `simd` it
  // keeps to the portable code, which the vector code must agree with.
  // With `pairs_at_once`, the vector code looks at pairs from the first
  // block (see FirstBytesFilter), not from when a list needs it.
  LineFilter(Rule rule, ByteView word, bool simd = true, bool pairs_at_once = false);

  using Progress = FilterProgress;

  // The chosen filter's Skip (see above).
  size_t Skip(const unsigned char* data, size_t from, size_t limit, Progress* progress) const {
    progress->first_stop = 0;
    switch (mode_) {
      case Mode::kFirstBytes:
        return first_bytes_.Skip(data, from, limit, progress);
      case Mode::kWordAtLineStart:
        return word_at_line_start_.Skip(data, from, limit, progress);
      case Mode::kNoLine:
        break;
    }
    return NoLineFilter::Skip(data, from, limit, avx2_, progress);
  }
  size_t Skip(const unsigned char* data, size_t from, size_t limit) const {
    Progress fresh;
    return Skip(data, from, limit, &fresh);
  }

 private:
  enum class Mode { kFirstBytes, kWordAtLineStart, kNoLine };
  Mode mode_;
  bool avx2_;
  WordAtLineStartFilter word_at_line_start_;
  FirstBytesFilter first_bytes_;
};

}  // namespace keblo

#endif  // KEBLO_LINE_FILTER_H_
