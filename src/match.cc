#include "match.h"

namespace keblo {

bool OccursAtIgnoringAsciiCase(ByteView word, size_t position, ByteView fragment) {
  if (position > word.size || fragment.size > word.size - position) return false;
  for (size_t i = 0; i < fragment.size; ++i) {
    if (FoldAsciiCase(word.data[position + i]) != FoldAsciiCase(fragment.data[i])) return false;
  }
  return true;
}

bool ContainsIgnoringAsciiCase(ByteView word, ByteView fragment) {
  for (size_t position = 0; position < word.size; ++position) {
    if (OccursAtIgnoringAsciiCase(word, position, fragment)) return true;
  }
  return false;
}

bool EqualsIgnoringAsciiCase(ByteView word, ByteView entry) {
  return word.size == entry.size && OccursAtIgnoringAsciiCase(word, 0, entry);
}

}  // namespace keblo
