#ifndef KEBLO_VERDICT_H_
#define KEBLO_VERDICT_H_

namespace keblo {

// What one list, screened for the word, says of it; the caller knows which
// list it asked. kUndecided comes only from a way of reading it that could
// not tell (an index that does not describe it, chunks that could not be
// read so), and the list is then read another way.
enum class Verdict { kNotRefused, kRefused, kUnreadable, kUndecided };

}  // namespace keblo

#endif  // KEBLO_VERDICT_H_
