#ifndef KEBLO_MATCH_H_
#define KEBLO_MATCH_H_

#include "byte_view.h"

namespace keblo {

// A-Z fold to a-z; every other byte (digits, punctuation, 0x80-0xFF) is
// only itself. No locale, no code page.
inline unsigned char FoldAsciiCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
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

}  // namespace keblo

#endif  // KEBLO_MATCH_H_
