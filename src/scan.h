#ifndef KEBLO_SCAN_H_
#define KEBLO_SCAN_H_

// What the list reader and the line filter share: the bytes the list format
// gives a meaning, and which vector code their loops may use.
// KEBLO_X86_VECTORS is set where the compiler builds x86-64 vector code (not
// the portable build): SSE2, which every x86-64 has, and AVX2, which
// HasAvx2() says whether this processor runs.
//
// AVX2 code lives in leaf functions that call nothing: code that calls plain
// functions from inside AVX loops may leave the vector unit's upper halves in
// use on some way out, and the SSE code that runs next then stalls on every
// such return (it halved the reader's speed once).

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KEBLO_PORTABLE)
#define KEBLO_X86_VECTORS 1
#include <immintrin.h>
#define KEBLO_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KEBLO_TARGET_AVX2
#endif

namespace keblo {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kNul = 0x00;

inline bool HasAvx2() {
#ifdef KEBLO_X86_VECTORS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace keblo

#endif  // KEBLO_SCAN_H_
