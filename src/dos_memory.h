#ifndef KEBLO_DOS_MEMORY_H_
#define KEBLO_DOS_MEMORY_H_

#include <stdint.h>

namespace platform {

// Whether DOS gave a .COM program enough memory: its code, data, buffers and
// stack run from its PSP's segment `psp` up to offset `needed_end` in it, and
// `top` is the PSP's top-of-memory word, the first segment past the memory
// DOS gave it.
inline bool DosMemoryIsEnough(uint16_t psp, uint16_t top, uint32_t needed_end) {
  const uint32_t paragraphs = (needed_end + 15) / 16;
  return top > psp && static_cast<uint32_t>(top - psp) >= paragraphs;
}

}  // namespace platform

#endif  // KEBLO_DOS_MEMORY_H_
