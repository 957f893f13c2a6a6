#ifndef KEBLO_LIST_TOOL_LIST_TOOL_H_
#define KEBLO_LIST_TOOL_LIST_TOOL_H_

// keblo-list: the companion command for the people who keep the lists. Its
// commands read lists with keblo's own reader and judge entries with its own
// match tests; what they add is reporting, in the FILE:LINE: message form
// that editors and CI logs understand.

#include <cstdio>
#include <string>
#include <vector>

#include "byte_view.h"
#include "match.h"

namespace keblo {
namespace list_tool {

// The statuses: the report's (0 nothing, 1 something) or keblo's (0 not
// refused, 1 refused), and 2 for a list that cannot be read or a call that
// is wrong.
constexpr int kClean = 0, kReported = 1, kTrouble = 2;

// One entry of a list as keblo reads it, with where it stands.
struct Entry {
  std::string bytes;     // the entry (what a match test sees)
  uint64_t offset;       // where its line starts in the list
  uint64_t line;         // its line number, counted from 1
};

// A whole list in memory, read with keblo's reader: its bytes and entries,
// and how its data ended.
struct List {
  std::string path;
  std::string bytes;
  std::vector<Entry> entries;
  bool utf16 = false;      // no DOS text: keblo cannot read it
  bool ctrl_z = false;     // the data ends at a Ctrl-Z ...
  uint64_t ctrl_z_offset = 0;  // ... here
};

// Reads the file at `path` whole ("-": standard input). False, with a
// message on the error stream, when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// Splits `bytes` into entries as keblo does.
void ReadEntries(List* list);

// `bytes` for a report line: printable ASCII as it is, a backslash doubled,
// everything else as \xNN.
std::string Escaped(ByteView bytes);
inline std::string Escaped(const std::string& bytes) {
  return Escaped(ByteView{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Writes "keblo-list: " and the message on the error stream.
void Complain(const std::string& message);

int Why(const std::vector<std::string>& arguments);
int Check(const std::vector<std::string>& arguments);
int Clean(const std::vector<std::string>& arguments);

}  // namespace list_tool
}  // namespace keblo

#endif  // KEBLO_LIST_TOOL_LIST_TOOL_H_
