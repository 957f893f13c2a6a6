#ifndef KEBLO_BYTE_VIEW_H_
#define KEBLO_BYTE_VIEW_H_

#include <stddef.h>

namespace keblo {

// A read-only run of bytes owned by someone else. Plain on purpose: the
// reader and the match tests also build freestanding, without a C++ library.
struct ByteView {
  const unsigned char* data;
  size_t size;
};

inline ByteView ViewOfCString(const char* text) {
  size_t size = 0;
  while (text[size] != '\0') ++size;
  return ByteView{reinterpret_cast<const unsigned char*>(text), size};
}

}  // namespace keblo

#endif  // KEBLO_BYTE_VIEW_H_
