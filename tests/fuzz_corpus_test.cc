// The fuzzers' seed corpus, and every input they once failed on, replayed
// in every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/checks.h"

namespace keblo {
namespace {

// An empty string from `check` means agreement; any other answer is the difference, which the
// failed expectation prints beside the file's name.
void Replay(const char* target, std::string (*check)(const uint8_t*, size_t)) {
  int replayed = 0;
  for (const auto& file : std::filesystem::directory_iterator(std::string(KEBLO_CORPUS_DIR) + "/" + target)) {
    // Binary mode and stream iterators keep each byte as stored, blanks and NULs included.
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << file.path().filename();
    ++replayed;
  }
  // Without this, a corpus directory with no files would pass, since the loop would check nothing.
  EXPECT_GT(replayed, 5);
}

TEST(FuzzCorpusTest, ScreeningAgreesWithTheReference) { Replay("screen", fuzz::CheckScreening); }

TEST(FuzzCorpusTest, ReaderAgreesWithTheReference) { Replay("reader", fuzz::CheckReader); }

TEST(FuzzCorpusTest, IndexReaderAnswersOnAnyNodes) { Replay("index", fuzz::CheckIndex); }

}  // namespace
}  // namespace keblo
