#include "keblo.h"

#include "byte_view.h"
#include "list_reader.h"
#include "match.h"
#include "platform.h"

namespace keblo {
namespace {

// The only texts keblo writes. Callers match them, so they stay as they are,
// \duv\main and all, whatever paths were given.
const char* const kUsage[] = {
    "Usage: KEBLO <TCAN> <PWDCAN> <word>",
    "Errorlevel is 0 if the word is NOT found in TCAN,",
    "else if found it's 1.",
};
const char kCannotOpenTcan[] = "Couldn't open the \\duv\\main\\TCAN file!";
const char kCannotOpenPwdcan[] = "Couldn't open the \\duv\\main\\PWDCAN file!";
const char kCannotReadTcan[] = "Couldn't read the \\duv\\main\\TCAN file!";
const char kCannotReadPwdcan[] = "Couldn't read the \\duv\\main\\PWDCAN file!";

long ReadFromList(void* context, unsigned char* destination, size_t capacity) {
  return platform::ReadList(*static_cast<platform::ListFile*>(context), destination, capacity);
}

// Reads a list front to back and stops at the first entry that the test
// refuses. No entry longer than the word can match either test, so the
// reader may pass over those.
Outcome ScreenList(ByteSource list, ByteView word, unsigned char* buffer, size_t capacity,
                   LineFilter::Test test) {
  const LineFilter filter(test, word);
  bool (*const refuses)(ByteView, ByteView) =
      test == LineFilter::Test::kFragment ? ContainsIgnoringAsciiCase : EqualsIgnoringAsciiCase;
  ListReader reader(list, buffer, capacity, word.size, &filter);
  ByteView entry;
  for (;;) {
    switch (reader.Next(&entry)) {
      case ReadResult::kEntry:
        if (refuses(word, entry)) return Outcome::kRefused;
        break;
      case ReadResult::kEnd:
        return Outcome::kPass;
      case ReadResult::kError:
        return Outcome::kFailure;
    }
  }
}

}  // namespace

Verdict ScreenWord(ByteView word, ByteSource pwdcan, ByteSource tcan, unsigned char* buffer,
                   size_t capacity) {
  const Outcome fragments = ScreenList(pwdcan, word, buffer, capacity, LineFilter::Test::kFragment);
  if (fragments == Outcome::kFailure) return Verdict::kPwdcanUnreadable;
  if (fragments == Outcome::kRefused) return Verdict::kRefused;
  const Outcome whole_words = ScreenList(tcan, word, buffer, capacity, LineFilter::Test::kWholeWord);
  if (whole_words == Outcome::kFailure) return Verdict::kTcanUnreadable;
  if (whole_words == Outcome::kRefused) return Verdict::kRefused;
  return Verdict::kPass;
}

Outcome Run(int argc, char** argv) {
  if (argc != 4) {
    for (const char* line : kUsage) platform::WriteLine(line);
    return Outcome::kFailure;
  }
  const ByteView word = ViewOfCString(argv[3]);

  platform::ListFile tcan;
  if (!platform::OpenList(argv[1], &tcan)) {
    platform::WriteLine(kCannotOpenTcan);
    return Outcome::kFailure;
  }
  platform::ListFile pwdcan;
  if (!platform::OpenList(argv[2], &pwdcan)) {
    platform::WriteLine(kCannotOpenPwdcan);
    return Outcome::kFailure;
  }

  // The lists are read one after the other, so they share one buffer.
  const size_t capacity = ListReader::BufferSize(word.size, platform::kReadAhead);
  unsigned char* buffer = platform::WorkingMemory(capacity);
  Verdict verdict = Verdict::kPass;
  if (buffer != nullptr) {
    verdict = ScreenWord(word, ByteSource{ReadFromList, &pwdcan}, ByteSource{ReadFromList, &tcan},
                         buffer, capacity);
  }
  platform::ReleaseMemory(buffer);
  platform::CloseList(pwdcan);
  platform::CloseList(tcan);
  if (buffer == nullptr) return Outcome::kFailure;
  switch (verdict) {
    case Verdict::kPass:
      return Outcome::kPass;
    case Verdict::kRefused:
      return Outcome::kRefused;
    case Verdict::kPwdcanUnreadable:
      platform::WriteLine(kCannotReadPwdcan);
      return Outcome::kFailure;
    case Verdict::kTcanUnreadable:
      platform::WriteLine(kCannotReadTcan);
      return Outcome::kFailure;
  }
  return Outcome::kFailure;
}

}  // namespace keblo
