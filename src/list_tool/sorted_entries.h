#ifndef KEBLO_LIST_TOOL_SORTED_ENTRIES_H_
#define KEBLO_LIST_TOOL_SORTED_ENTRIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "byte_view.h"

namespace keblo {
namespace list_tool {

// Records, one after the other, in memory up to a limit and past it in a
// file without a name in $TMPDIR (else /tmp; on Windows %TEMP%): written
// once, then read back front to back, by as many readers as wanted.
class Spool {
 public:
  explicit Spool(size_t memory_allowed);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // False, with *error, when the file could not be written.
  bool Add(ByteView record, std::string* error);
  uint64_t Added() const { return added_; }
  // No more records; false, with *error, when the file could not be written.
  bool Finish(std::string* error);

  // One pass over the records, after Finish.
  class Reader {
   public:
    explicit Reader(const Spool& spool);
    ~Reader();
    // The next record, valid until the next call; false at the end, and
    // with *failed set when the file could not be read.
    bool Next(ByteView* record, bool* failed);

   private:
    const Spool& spool_;
    size_t at_ = 0;  // in memory
    struct FromFile;
    std::unique_ptr<FromFile> file_;
  };

 private:
  size_t allowed_;
  std::string memory_;  // the records while they fit, each its size first
  int fd_ = -1;         // then the file
  uint64_t added_ = 0;
};

// Byte strings sorted in bounded memory as sort(1) sorts: runs that fit the
// memory allowed are sorted (on threads of their own, a few at a time, where
// there are threads) while more come; when there is more than one, they go
// to files without a name, as a Spool's, and are merged. Entries may be
// folded (A-Z to a-z) as they come, or kept as they are.
class SortedEntries {
 public:
  enum class Fold { kLetters, kNone };
  explicit SortedEntries(size_t memory_allowed, Fold fold = Fold::kLetters);
  ~SortedEntries();

  void Add(ByteView entry);
  uint64_t Added() const { return added_; }
  // No more entries: false, with *error, when a run could not be written.
  bool Finish(std::string* error);
  // Gives each entry once, in byte order, to `take`, and calls `progress`
  // with how many were taken now and then; false when a run could not be
  // read back.
  bool Each(const std::function<void(ByteView)>& take, const std::function<void(uint64_t)>& progress);

 private:
  struct Runs;
  std::unique_ptr<Runs> runs_;
  uint64_t added_ = 0;
};

// "cannot write the sorted runs to $TMPDIR: reason", and so on: where the
// files go, as a message names it.
std::string TemporaryFilesError(const char* what, int error);

}  // namespace list_tool
}  // namespace keblo

#endif  // KEBLO_LIST_TOOL_SORTED_ENTRIES_H_
