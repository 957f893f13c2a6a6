#ifndef KEBLO_KEBLO_H_
#define KEBLO_KEBLO_H_

namespace keblo {

// The exit status, which is keblo's whole answer.
enum class Outcome { kPass = 0, kRefused = 1, kFailure = 2 };

// Screens argv[3] against the lists named by argv[1] (TCAN, refused whole)
// and argv[2] (PWDCAN, refused anywhere in the word). argv[0] is not used.
Outcome Run(int argc, char** argv);

}  // namespace keblo

#endif  // KEBLO_KEBLO_H_
