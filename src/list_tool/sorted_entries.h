#ifndef KEBLO_LIST_TOOL_SORTED_ENTRIES_H_
#define KEBLO_LIST_TOOL_SORTED_ENTRIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "byte_view.h"

namespace keblo {
namespace list_tool {

// Entries, A-Z folded, sorted in bounded memory as sort(1) sorts: runs that
// fit the memory allowed are sorted on threads of their own, a few at a
// time, while more entries come; when there is more than one, they go to
// files without a name in $TMPDIR (else /tmp) and are merged.
class SortedEntries {
 public:
  // For entries of at most `longest` bytes (at most 65,535).
  SortedEntries(size_t memory_allowed, size_t longest);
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

}  // namespace list_tool
}  // namespace keblo

#endif  // KEBLO_LIST_TOOL_SORTED_ENTRIES_H_
