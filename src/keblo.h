#ifndef KEBLO_KEBLO_H_
#define KEBLO_KEBLO_H_

#include <stddef.h>

#include "byte_view.h"
#include "list_reader.h"

namespace keblo {

// The exit status, which is keblo's whole answer.
enum class Outcome { kPass = 0, kRefused = 1, kFailure = 2 };

enum class Verdict { kPass, kRefused, kPwdcanUnreadable, kTcanUnreadable };

// Screens `word`: PWDCAN's entries first, refused anywhere in the word, then
// TCAN's, refused whole, and stops at the first match or the first failed
// read. `buffer` serves both lists in turn and must hold at least
// ListReader::BufferSize(word.size, 1) bytes.
Verdict ScreenWord(ByteView word, ByteSource pwdcan, ByteSource tcan, unsigned char* buffer,
                   size_t capacity);

// Screens argv[3] against the lists named by argv[1] (TCAN, refused whole)
// and argv[2] (PWDCAN, refused anywhere in the word). argv[0] is not used.
Outcome Run(int argc, char** argv);

}  // namespace keblo

#endif  // KEBLO_KEBLO_H_
