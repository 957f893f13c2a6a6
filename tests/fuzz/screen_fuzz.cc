// libFuzzer: the whole screening, with reads cut into pieces and failing on
// demand, against the reference model.
#include <cstdio>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string difference = keblo::fuzz::CheckScreening(data, size);
  if (!difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    __builtin_trap();
  }
  return 0;
}
