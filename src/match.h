#ifndef KEBLO_MATCH_H_
#define KEBLO_MATCH_H_

#include <stddef.h>
#include <stdint.h>

#include "byte_view.h"

namespace keblo {

// How the entries of a list refuse a word: PWDCAN's anywhere in it, TCAN's
// as the whole word.
enum class Rule { kFragment, kWholeWord };

// A-Z fold to a-z; every other byte (digits, punctuation, 0x80-0xFF) is
// only itself. No locale, no code page.
inline unsigned char FoldAsciiCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// FoldAsciiCase on each of eight bytes side by side: A-Z are the bytes of
// 0x41-0x5A without their high bit, and adding to the low seven bits never
// carries into the next byte.
inline uint64_t FoldAsciiCaseEach(uint64_t x) {
  const uint64_t kSevens = 0x7F7F7F7F7F7F7F7Fu, kHighs = 0x8080808080808080u;
  const uint64_t low = x & kSevens;
  const uint64_t from_a = low + 0x3F3F3F3F3F3F3F3Fu;  // high bit: at least 'A'
  const uint64_t past_z = low + 0x2525252525252525u;  // high bit: past 'Z'
  return x | (from_a & ~past_z & ~x & kHighs) >> 2;
}

// True when `fragment` occurs in `word` at `position`, ASCII case folded.
// An empty fragment occurs at every position; one that runs past the end of
// the word does not occur there.
bool OccursAtIgnoringAsciiCase(ByteView word, size_t position, ByteView fragment);

// True when `fragment` occurs at some position 0 .. word.size - 1 of `word`.
// So an empty word contains nothing, not even an empty fragment.
bool ContainsIgnoringAsciiCase(ByteView word, ByteView fragment);

// True when `word` and `entry` are the same bytes, ASCII case folded.
bool EqualsIgnoringAsciiCase(ByteView word, ByteView entry);

// Eight bytes, folded, in one load (in the machine's byte order).
inline uint64_t FoldedEight(const unsigned char* bytes) {
  uint64_t x;
  __builtin_memcpy(&x, bytes, sizeof x);
  return FoldAsciiCaseEach(x);
}

// The bitmap of a short word's substrings of kLongEntry bytes or more, by
// their folded hashes: an entry that long whose hash is not in it does not
// occur in the word, and that is known from a multiplication for each
// eight bytes. 16 bits or more for each substring, in a power of two of
// 64-bit words (at least two); a hash sets four bits of one word, which
// leaves about one entry in 250 that does not occur taken for one.
#ifndef KEBLO_PIECES  // the DOS build does without the bitmaps and the long walk
#define KEBLO_PIECES 1
#endif
class SubstringBitmap {
 public:
  static constexpr size_t kLongEntry = 16;
  // Its bytes for a word of `n` (0 below kLongEntry).
  static constexpr size_t Size(size_t n) {
    return KEBLO_PIECES && n >= kLongEntry ? sizeof(uint64_t) * ((size_t{1} << WordBits(n)) + 1) : 0;
  }
  // Makes it of `word` in `memory`: Size(word.size) bytes, 64-bit aligned.
  void Make(ByteView word, unsigned char* memory);
  bool Made() const { return bits_ != nullptr; }
  // Whether `entry`, of kLongEntry bytes or more, may occur; made first.
  bool MayHold(ByteView entry) const {
    size_t in;
    const uint64_t bits = Bits(HashOf(entry.data, entry.size), entry.size, &in);
    return (bits_[in] & bits) == bits;
  }
  // How many substrings a word of `n` bytes has for it.
  static constexpr size_t Substrings(size_t n) {
    return n >= kLongEntry ? (n - kLongEntry + 1) * (n - kLongEntry + 2) / 2 : 0;
  }

 private:
  static constexpr unsigned Log2Up(size_t x) { return x <= 1 ? 0 : 1 + Log2Up((x + 1) / 2); }
  static constexpr unsigned WordBits(size_t n) { return Log2Up(Substrings(n) / 4 + 2); }
  // The hash of `size` bytes at `bytes`, folded, eight at a time; then the
  // bits it sets of the word `*in`.
  static uint64_t HashStep(uint64_t hash, uint64_t folded) { return (hash ^ folded) * 0x9E3779B97F4A7C15u; }
  static uint64_t HashOf(const unsigned char* bytes, size_t size);
  // Four lanes of steps as one hash: in two rounds, each lane rotated
  // before it meets another, so that lanes that trade their steps differ.
  static uint64_t Turned(uint64_t x, unsigned by) { return x << by | x >> (64 - by); }
  // The first round, of two lanes; the second, of the two rounds' halves.
  static uint64_t Pair(uint64_t a, uint64_t b) { return HashStep(a, Turned(b, 32)); }
  static uint64_t Halves(uint64_t ab, uint64_t cd) { return HashStep(ab, Turned(cd, 21)); }
  static uint64_t Joined(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return Halves(Pair(a, b), Pair(c, d)); }
  uint64_t Bits(uint64_t hash, size_t size, size_t* in) const;

  const uint64_t* bits_ = nullptr;  // null: not made
  [[maybe_unused]] unsigned shift_ = 0;  // (the DOS build makes none)
};

// A long word's pieces of kPiece bytes, folded and hashed, in a bitmap: an
// entry with a piece not in it does not occur, and that is known without a
// step of the automaton's walk, in loads that do not wait on each other.
// And where each piece starts in the word, by the same hash: an entry whose
// last piece starts in few places is found, or not, by comparing it with
// the word at each. A long entry's pieces are looked up only in its last
// kPiecesMost bytes and its first eight.
class PieceFilter {
 public:
  // The bitmap: 32 bits or more for each piece, in 64-bit words, a power
  // of two of them. A piece sets four bits of one word, which leaves about
  // one piece in 4,000 that is not the word's taken for one.
  static constexpr size_t kPiece = 8;
  static constexpr unsigned PieceWordBits(size_t n) { return Log2Up(n / 2); }
  static constexpr size_t PiecesSize(size_t n) {
    return KEBLO_PIECES && n >= kPiece ? sizeof(uint64_t) * ((size_t{1} << PieceWordBits(n)) + 1) : 0;
  }
  // Where the pieces start: for each word of the bitmap, where its pieces'
  // starts begin among them, and one more for the end; the starts, the
  // pieces of each word in the order they occur. An entry whose last piece
  // shares its word with more than kCandidatesMost is left to the walk.
  static constexpr size_t StartsSize(size_t n) {
    return KEBLO_PIECES && n >= kPiece ? sizeof(uint32_t) * ((size_t{1} << PieceWordBits(n)) + 1 + n - kPiece + 1)
                                       : 0;
  }
  static constexpr uint32_t kCandidatesMost = 16;
  static constexpr size_t kPiecesMost = 512;
  // Over a word of few different bytes (as the pieces are hashed, at most
  // ten for a word of 131,071), nearly every eight-byte piece is the word's,
  // and an entry's pieces tell little: most entries would go on to the
  // walk, most of whose steps miss the cache. Such a word also gets a
  // bitmap of its long pieces, the size of the pieces' one: as many bytes
  // as it takes for pieces of the word's bytes to be mostly not the word's
  // (16, or 24 or 32 for a word of two or three different bytes). They are
  // looked up first, and an entry's last or first long piece that is not
  // there tells it at once.
  static constexpr size_t kLongPieceLeast = 16;
  static constexpr size_t kLongPieceMost = 32;
  static constexpr size_t LongPiecesSize(size_t n) { return n >= kLongPieceLeast ? PiecesSize(n) : 0; }
  // An entry shorter than a piece has none to tell it: its walk through a
  // long word's automaton would miss the cache at each step. So the word's
  // short pieces, of kShortLeast to kPiece - 1 bytes, are hashed too, each
  // length alike, in a bitmap of 16 bits or more for each: a short entry
  // that is not there does not occur (about one in 250 that does not
  // occur is taken for one). And where each run of kShortLeast bytes
  // starts, by its hash, as for the pieces: a short entry that is in the
  // bitmap is compared with the word where its first four bytes may start.
  static constexpr size_t kShortLeast = 4;
  static constexpr unsigned ShortWordBits(size_t n) { return Log2Up(n); }
  static constexpr size_t ShortPiecesSize(size_t n) {
    return KEBLO_PIECES && n >= kPiece ? sizeof(uint64_t) * ((size_t{1} << ShortWordBits(n)) + 1) : 0;
  }
  static constexpr size_t ShortStartsSize(size_t n) {
    return KEBLO_PIECES && n >= kPiece
               ? sizeof(uint32_t) * ((size_t{1} << ShortWordBits(n)) + 1 + n)
               : 0;
  }

  // Makes it of the word `folded`, folded (`n` bytes, which it keeps
  // reading), in the places given: PiecesSize(n) bytes at `bitmap` and as
  // many at `long_bitmap` (64-bit aligned), StartsSize(n) at `starts`.
  void Make(const unsigned char* folded, size_t n, unsigned char* bitmap, unsigned char* long_bitmap, uint32_t* starts);
  bool Made() const { return pieces_ != nullptr; }
  // Makes the short pieces' bitmap and their starts, once made, in
  // ShortPiecesSize(n) bytes at `bitmap` (64-bit aligned) and
  // ShortStartsSize(n) at `starts`: when a short entry first wants them.
  void MakeShort(unsigned char* bitmap, uint32_t* starts);
  // For an entry of kShortLeast bytes or more: true when the pieces tell
  // whether it occurs, and then *occurs. Most entries that do not occur are
  // told by their last piece, or as a whole, if shorter.
  bool Tell(ByteView entry, bool* occurs) const {
    if (entry.size < kPiece) return short_pieces_ != nullptr && TellShort(entry, occurs);
    if (LongPiecesRuleOut(entry)) {
      *occurs = false;
      return true;
    }
    size_t last;
    if (!HasPiece(entry.data + entry.size - kPiece, &last)) {
      *occurs = false;
      return true;
    }
    return TellByOtherPieces(entry, last, occurs);
  }

 private:
  static constexpr unsigned Log2Up(size_t x) { return x <= 1 ? 0 : 1 + Log2Up((x + 1) / 2); }
  // The four bits of the piece of kPiece bytes at `bytes`, and the word
  // that holds them. The piece is hashed with each byte's 0x20 bit set, in
  // one instruction where folding took a dozen: that bit is all that tells
  // the cases of a letter apart, and the few other bytes it takes for each
  // other (such as @ and `) only ever let more entries past the bitmap, to
  // be compared where they start. The word is the hash's top bits (at
  // least 2, at most 19 of them for a word of kPiece to kLongestWord
  // bytes). The bits come from the top of a second hash of the whole first
  // one: a product's lower bits depend only on the lower bytes of the
  // piece, and a piece that is not the word's mostly differs from one that
  // is in its last byte.
  uint64_t PieceBits(const unsigned char* bytes, size_t* word) const {
    const uint64_t hash = PieceKey(bytes) * 0x9E3779B97F4A7C15u;
    *word = static_cast<size_t>(hash >> piece_shift_);
    return BitsOf(hash);
  }
  static uint64_t PieceKey(const unsigned char* bytes) {
    uint64_t x;
    __builtin_memcpy(&x, bytes, sizeof x);
    return x | 0x2020202020202020u;
  }
  static uint64_t BitsOf(uint64_t hash) {
    const uint64_t mix = (hash ^ hash >> 31) * 0xBF58476D1CE4E5B9u;
    return uint64_t{1} << (mix >> 58) | uint64_t{1} << (mix >> 52 & 63) | uint64_t{1} << (mix >> 46 & 63) |
           uint64_t{1} << (mix >> 40 & 63);
  }
  // The hash of the long piece at `bytes` (long_piece_ bytes): its
  // eight-byte parts, each multiplied by its own constant, side by side.
  // The parts are hashed as the pieces are, with their 0x20 bits set, where
  // that takes none of the word's bytes for another; else folded (a word
  // of @, `, [ and { has four different bytes, not two).
  uint64_t LongPieceHash(const unsigned char* bytes) const {
    auto part = [&](size_t at) { return long_folded_ ? FoldedEight(bytes + at) : PieceKey(bytes + at); };
    uint64_t hash = part(0) * 0x9E3779B97F4A7C15u ^ part(8) * 0xC2B2AE3D27D4EB4Fu;
    if (long_piece_ > 16) hash ^= part(16) * 0x165667B19E3779F9u;
    if (long_piece_ > 24) hash ^= part(24) * 0xD6E8FEB86659FD93u;
    return hash;
  }
  // Whether the long piece at `bytes` is in its bitmap.
  bool HasLongPiece(const unsigned char* bytes) const {
    const uint64_t hash = LongPieceHash(bytes);
    const uint64_t bits = BitsOf(hash);
    return (long_pieces_[hash >> piece_shift_] & bits) == bits;
  }
  // Whether the entry's last long piece, or else its first, is not in the
  // bitmap: then the entry does not occur. (Both there, an entry that does
  // not occur is seldom taken for one, and does not go on to the walk.)
  bool LongPiecesRuleOut(ByteView entry) const {
    return long_pieces_ != nullptr && entry.size >= long_piece_ &&
           (!HasLongPiece(entry.data + entry.size - long_piece_) ||
            (entry.size > long_piece_ && !HasLongPiece(entry.data)));
  }
  // Tell for an entry of kShortLeast to kPiece - 1 bytes: by its hash, of
  // its first four bytes and its last four (which say all of it, with its
  // length) with their 0x20 bits set, as the pieces are hashed; then, where
  // it is in the bitmap, by comparing it with the word where the word's
  // first four bytes' hash says they may start, unless that is in too many
  // places.
  bool TellShort(ByteView entry, bool* occurs) const;
  static uint64_t ShortPieceHash(uint32_t head, uint32_t tail, size_t size) {
    const uint64_t key = (uint64_t{head | 0x20202020u} << 32 | (tail | 0x20202020u)) + size;
    return key * 0x9E3779B97F4A7C15u;
  }
  // The bitmap's word by which the runs that start with the four bytes
  // `head` are found.
  size_t ShortRunWord(uint32_t head) const {
    return static_cast<size_t>(ShortPieceHash(head, head, kShortLeast) >> short_shift_);
  }
  // Tell for an entry whose last piece, in the bitmap's word `last`, is
  // there.
  bool TellByOtherPieces(ByteView entry, size_t last, bool* occurs) const;
  // Whether that piece is in the bitmap, and the word it would be in.
  bool HasPiece(const unsigned char* bytes, size_t* word) const {
    const uint64_t bits = PieceBits(bytes, word);
    return (pieces_[*word] & bits) == bits;
  }
  bool HasPiece(const unsigned char* bytes) const {
    size_t word;
    return HasPiece(bytes, &word);
  }

  // (The DOS build makes none: hence maybe unused.)
  [[maybe_unused]] const unsigned char* folded_ = nullptr;  // the word
  [[maybe_unused]] size_t n_ = 0;
  const uint64_t* pieces_ = nullptr;                        // the bitmap; null: not made
  unsigned piece_shift_ = 0;
  const uint64_t* long_pieces_ = nullptr;  // the long pieces' bitmap; null: none
  size_t long_piece_ = 0;
  bool long_folded_ = false;
  const uint64_t* short_pieces_ = nullptr;  // the short pieces' bitmap; null: not made
  [[maybe_unused]] unsigned short_shift_ = 0;
  [[maybe_unused]] const uint32_t* short_starts_ = nullptr;  // where the runs of each word start
  [[maybe_unused]] const uint32_t* short_piece_starts_ = nullptr;
  [[maybe_unused]] const uint32_t* starts_ = nullptr;  // where the bitmap's words' pieces start
  [[maybe_unused]] const uint32_t* piece_starts_ = nullptr;
};

// Answers ContainsIgnoringAsciiCase(word, entry) for one word and any number
// of entries, in time proportional to the entry whatever the word's length
// (at most kLongestWord bytes). Built once, in memory handed in
// (MemorySize(word.size) bytes, which must outlive the index; the word need
// not); read-only afterwards, so threads may share it.
//
// A word of up to kDenseLongest bytes gets a dense table, a row per state
// and a column per byte class (the word's distinct folded bytes, and one
// for all others), rows a power of two wide and states held as where their
// row starts, so that a step is an OR and one load; a longer word, compact
// records per state.
//
// With the dense table, a word of at least kLongEntry bytes also gets a
// bitmap of the hashes of its substrings of kLongEntry bytes or more, by
// length: an entry that long whose hash is not in it does not occur, and
// that is known from a multiplication for each eight bytes, before a step
// of the walk.
//
// With the records, a word of at least kPiece bytes also gets a bitmap of
// its kPiece-byte pieces, folded and hashed: an entry with a piece not in it
// does not occur, and that is known without a step of the walk, in loads
// that do not wait on each other. So the long entries that a long word's
// cache-missing walk would follow far are mostly ruled out at once. (Those
// of a long entry only near its end: a walk that goes far despite them,
// through a run or a repeat in the word, compares many bytes at a time; see
// LongWalk.) And where each piece starts in the word, by the same hash: an
// entry whose last piece starts in few places is found, or not, by
// comparing it with the word at each.
//
// Those pieces are built first, and alone when asked (`at_once` false): for
// a long word they take a small share of the time and memory the automaton
// does, and they tell most entries (TellByPieces). Complete() builds the
// rest, which only the entries they do not tell need (Walk); meanwhile
// other threads may go on asking the pieces.
#ifndef KEBLO_DENSE_LONGEST  // the DOS build keeps its table small
#define KEBLO_DENSE_LONGEST 256
#endif
class FragmentIndex {
 public:
  // (So that the records of its automaton fit the places a link tells: see
  // Build.)
  static constexpr size_t kLongestWord = 700000;
  static constexpr size_t kDenseLongest = KEBLO_DENSE_LONGEST;

  // (The parts are laid out from the first 64-bit boundary of the memory.)
  static constexpr size_t MemorySize(size_t word_size) {
    return LayoutOf(word_size).end + sizeof(uint64_t) - 1;
  }

  // Without `dense`, a short word gets the records too.
  FragmentIndex(ByteView word, unsigned char* memory, bool dense = true, bool at_once = true);
  // Builds the automaton, if it is not built: of the folded word the
  // pieces hold.
  void Complete() {
    if (records_ == nullptr && dense_ == nullptr) Build(ByteView{folded_, word_size_}, false);
  }

  bool Contains(ByteView entry) const {
    bool occurs;
    return TellByPieces(entry, &occurs) ? occurs : Walk(entry);
  }
  // True when the pieces tell whether `entry` occurs, and then *occurs. Most
  // entries that do not occur are told by their last piece, here.
  bool TellByPieces(ByteView entry, bool* occurs) const {
    if (KEBLO_PIECES && pieces_.Made() && entry.size >= PieceFilter::kShortLeast) return pieces_.Tell(entry, occurs);
    *occurs = false;
    return false;
  }
  // Whether `entry` occurs, by the automaton: once it is complete. With
  // `by_substrings`, a long entry is first looked up in the substrings'
  // bitmap, which must be made (see MakeSubstrings). *steps: how many steps
  // of the dense table the walk took.
  bool Walk(ByteView entry, bool by_substrings, size_t* steps) const;
  bool Walk(ByteView entry) const {
    size_t steps;
    return Walk(entry, substrings_.Made(), &steps);
  }
  // Whether the automaton is there, built with the index or by Complete().
  bool Built() const { return records_ != nullptr || dense_ != nullptr; }
  // Whether `entry` occurs, by comparing it with the folded word at each
  // place, as the plain test does, once the pieces are there: *occurs, and
  // true, unless that took more than `most` steps (a place, or a byte
  // compared). *spent: the steps it took. For the few entries that the
  // pieces do not tell, a scan of the word costs far less than building the
  // automaton of a long word: up to kScanSteps steps for each of its bytes
  // in all are taken for scans before it is built. An entry of more than
  // kScanLongest bytes is not scanned for (false): where it agrees with
  // the word for long, a scan compares it there byte by byte, where the
  // walk jumps (see LongWalk).
  static constexpr size_t kScanSteps = 16;
  static constexpr size_t kScanLongest = 256;
  bool Scan(ByteView entry, size_t most, size_t* spent, bool* occurs) const;
  // A short word's bitmap of its long substrings, built with the index
  // when that is built at once, else once the walks of entries of
  // kLongEntry bytes or more have taken SubstringsWorth(word size) steps:
  // making it costs about that many, a few for each substring, and most
  // lists never walk that far (a long entry's walk mostly ends in a few
  // steps, and the first that occurs ends the list). MakeSubstrings builds
  // it, if it is not built (of the word the index was built for).
  // The short pieces' bitmap likewise, for an entry of
  // PieceFilter::kShortLeast to kPiece - 1 bytes that the pieces are to
  // tell, once they are made.
  bool WantsShortPieces(ByteView entry) const {
    return KEBLO_PIECES && pieces_.Made() && entry.size >= PieceFilter::kShortLeast && entry.size < PieceFilter::kPiece;
  }
  void MakeShortPieces();
  bool WantsSubstrings(ByteView entry) const {
    return KEBLO_PIECES && dense_ != nullptr && entry.size >= SubstringBitmap::kLongEntry &&
           word_size_ >= SubstringBitmap::kLongEntry;
  }
  void MakeSubstrings(ByteView word);
  static constexpr size_t kStepsPerSubstring = 4;
  static constexpr size_t SubstringsWorth(size_t n) {
    return kStepsPerSubstring * SubstringBitmap::Substrings(n < kDenseLongest ? n : kDenseLongest);
  }

 private:
  // A suffix automaton of n bytes has at most 2n - 1 states and 3n - 4
  // transitions (n >= 3); these bounds also hold for n < 3.
  static constexpr size_t MaxStates(size_t n) { return 2 * n + 1; }
  static constexpr size_t MaxEdges(size_t n) { return 3 * n + 1; }
  // The class of each byte, then a row of 16-bit states for no state (all
  // 0) and for each state, a column for each class, rounded up to a power
  // of two. A word whose rows would reach past what 16 bits tell apart
  // gets the records instead.
  static constexpr size_t RowWidth(size_t classes) { return classes <= 1 ? 1 : 2 * RowWidth((classes + 1) / 2); }
  static constexpr size_t DenseSize(size_t n) {
    return 256 + sizeof(uint16_t) * (MaxStates(n) + 1) * RowWidth((n < 255 ? n : 255) + 1) + sizeof(uint16_t);
  }
  static constexpr unsigned Log2Up(size_t x) { return x <= 1 ? 0 : 1 + Log2Up((x + 1) / 2); }
  // The substrings' bitmap, in the place of the pieces' one, which a
  // dense word does without.
  static constexpr size_t SubstringsSize(size_t n) { return n <= kDenseLongest ? SubstringBitmap::Size(n) : 0; }
  static constexpr size_t BitmapSize(size_t n) {
    return PieceFilter::PiecesSize(n) > SubstringsSize(n) ? PieceFilter::PiecesSize(n) : SubstringsSize(n);
  }
  // Where each part of the index of a word of `n` bytes lies, in bytes from
  // the start of its memory (on a 64-bit boundary), and where they end: the
  // one description that both sizes the memory and places the parts.
  // Per state: its share of the records (1 word at most beside its edges'
  // share, and kHeadWords), and while building its length, suffix link and
  // list of edges (and where it first ends, and its record's link). Per
  // edge: its share of the records (2 words at most), and while building
  // the next edge, its target and its byte. Per byte of the word: the state
  // that its prefix ends in, and the byte folded (see LongWalk). Then the
  // dense table's room, and the bitmaps and the pieces' starts.
  struct Layout {
    size_t root, records, record_words, length, link, first, first_end, to, prefix, edge_next, edge_target, edge_byte,
        degree, folded, dense_room, bitmap, long_bitmap, short_bitmap, starts, short_starts, end;
  };
  static constexpr Layout LayoutOf(size_t n) {
    const size_t words = sizeof(uint32_t), states = MaxStates(n), edges = MaxEdges(n);
    const bool heads = kHeadWords > 0;
    Layout l{};
    size_t at = 0;
    const auto take = [&at](size_t bytes) {
      const size_t here = at;
      at += bytes;
      return here;
    };
    l.root = take(words * 256);
    l.record_words = states + 2 * edges + 3;  // and kHeadWords a state
    l.records = take(words * (l.record_words + kHeadWords * states));
    l.length = take(words * states);
    l.link = take(words * states);
    l.first = take(words * states);
    l.first_end = take(heads ? words * states : 0);
    l.to = take(heads ? words * states : 0);
    l.prefix = take(heads ? words * n : 0);
    l.edge_next = take(words * edges);
    l.edge_target = take(words * edges);
    l.edge_byte = take(edges);
    l.degree = take(states);
    l.folded = take(heads ? n : 0);
    l.dense_room = take(n <= kDenseLongest ? DenseSize(n) : 0);
    at = (at + sizeof(uint64_t) - 1) / sizeof(uint64_t) * sizeof(uint64_t);
    l.bitmap = take(BitmapSize(n));
    l.long_bitmap = take(PieceFilter::LongPiecesSize(n));
    l.short_bitmap = take(PieceFilter::ShortPiecesSize(n));
    l.starts = take(PieceFilter::StartsSize(n));
    l.short_starts = take(PieceFilter::ShortStartsSize(n));
    l.end = at;
    return l;
  }
  // The parts' places in `memory`.
  struct Places {
    uint32_t *root, *records, *length, *link, *first, *first_end, *to, *prefix, *edge_next, *edge_target;
    unsigned char *edge_byte, *degree, *folded, *dense_room, *bitmap, *long_bitmap, *short_bitmap;
    uint32_t *starts, *short_starts;
    size_t record_words;
  };
  static Places PlacesIn(unsigned char* memory, size_t n);
  // The folded word, the pieces' bitmap and their starts, in `memory_`.
  void MakePieces(ByteView word);
  // The automaton, as the dense table or as the records: built on-line
  // (Automaton), then laid out.
  class Automaton;
  void Build(ByteView word, bool dense);
  void LayOutRecords(const Places& at, uint32_t states, size_t n);

  static constexpr size_t kHeadWords = KEBLO_PIECES ? 3 : 0;
  // While building, a state with more transitions than this is looked up
  // in a hash table, not by a scan of its list.
  static constexpr unsigned kListedMost = 4;
  // A state is known by its link: where its record starts, shifted, with its
  // number of transitions (at most 256) in the low bits. 0 is no state.
  static constexpr unsigned kCountBits = 9;
  static constexpr uint32_t kCountMask = (1u << kCountBits) - 1;

  // The state that `state`'s transition on `folded` leads to, or 0.
  uint32_t Next(uint32_t state, unsigned char folded) const;
  // A walk that has gone kLongWalk steps goes on in LongWalk.
  static constexpr size_t kLongWalk = 32;
  static constexpr size_t kJumpLeast = 16;
  static constexpr unsigned kClimbsMost = 32;
  bool LongWalk(uint32_t state, ByteView entry, size_t walked) const;
  const uint32_t* Record(uint32_t state) const { return records_ + (state >> kCountBits); }
  uint32_t LinkLength(uint32_t state) const {
    const uint32_t up = Record(state)[1];
    return up == 0 ? 0 : Record(up)[0];
  }

  // Lays the automaton out as the dense table; false when it does not fit.
  bool LayOutDense(ByteView word, uint32_t states, const uint32_t* root, const uint32_t* first,
                   const uint32_t* edge_next, const uint32_t* edge_target, const unsigned char* edge_byte,
                   unsigned char* memory);

  bool word_empty_;
  unsigned char* memory_;
  const unsigned char* class_ = nullptr;  // the dense table: each byte's class
  const uint16_t* dense_ = nullptr;        // and the rows; null: the records
  uint32_t dense_root_ = 0;                // where the root's row starts
  const uint32_t* root_ = nullptr;  // the state after an entry's first byte, either case
  // One record per state: kHeadWords (its length, its suffix link, where
  // in the word it first ends), the bytes of its transitions (folded,
  // ascending, four to a word), then the states they lead to.
  const uint32_t* records_ = nullptr;
  const uint32_t* prefix_ = nullptr;       // with the records: the state each prefix of the word ends in
  const unsigned char* folded_ = nullptr;  // and the word, folded
  size_t word_size_ = 0;
  PieceFilter pieces_;  // a long word's
  SubstringBitmap substrings_;  // the dense table's
};

}  // namespace keblo

#endif  // KEBLO_MATCH_H_
