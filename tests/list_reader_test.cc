#include "list_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match.h"
#include "memory_source.h"

namespace keblo {
namespace {

using namespace std::string_literals;

struct Read {
  std::vector<std::string> entries;
  ReadResult last;
};

// Reads to the end or the first error, with the source handing out at most
// `piece` bytes per read and the reader holding `capacity` bytes.
Read ReadAll(MemorySource& source, size_t capacity, size_t max_entry) {
  std::vector<unsigned char> buffer(capacity);
  ListReader reader(source.AsSource(), buffer.data(), buffer.size(), max_entry);
  Read read;
  ByteView entry;
  while ((read.last = reader.Next(&entry)) == ReadResult::kEntry) {
    read.entries.emplace_back(reinterpret_cast<const char*>(entry.data), entry.size);
  }
  // Once over, it stays over.
  EXPECT_EQ(reader.Next(&entry), read.last);
  return read;
}

std::string Show(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += "[" + Escaped(e) + "]";
  return out;
}

constexpr size_t kPieces[] = {1, 2, 3, 1 << 20};

struct Case {
  std::string bytes;
  std::vector<std::string> entries;
};

// Each input is read in pieces of 1, 2 and 3 bytes and in one go, through a
// buffer just big enough, a little bigger, and the size the program uses.
void ExpectEntries(const std::vector<Case>& cases, size_t max_entry) {
  const size_t capacities[] = {ListReader::BufferSize(max_entry, 1), ListReader::BufferSize(max_entry, 2),
                               ListReader::BufferSize(max_entry, 5),
                               ListReader::BufferSize(max_entry, 64 * 1024)};
  for (const Case& c : cases) {
    for (size_t piece : kPieces) {
      for (size_t capacity : capacities) {
        MemorySource source(c.bytes, piece);
        Read read = ReadAll(source, capacity, max_entry);
        EXPECT_EQ(read.last, ReadResult::kEnd);
        EXPECT_EQ(Show(read.entries), Show(c.entries))
            << "input [" << Escaped(c.bytes) << "] piece " << piece << " capacity " << capacity;
      }
    }
  }
}

TEST(ListReaderTest, LinesBecomeEntries) {
  const std::string line300(300, 'p');
  const std::string line254(254, 'q');
  ExpectEntries(
      {
          // Empty data and data closed at once.
          {"", {}},
          {"\x1A", {}},
          {"\x1A" "abc\r\n", {}},
          // Line ends: CR LF, a bare LF, none at all, a cut-off CR.
          {"abc\r\n", {"abc"}},
          {"abc\n", {"abc"}},
          {"abc", {"abc"}},
          {"abc\r", {"abc"}},
          {"abc\r\ndef\nghi", {"abc", "def", "ghi"}},
          // Empty lines are empty entries; nothing follows a final line end.
          {"\r\n", {""}},
          {"\n\n", {"", ""}},
          {"\r", {""}},
          {"x\n\r", {"x", ""}},
          // Only a CR right before the LF, or last in the data, is a line end.
          {"ab\rcd\n", {"ab\rcd"}},
          {"\r\r\n", {"\r"}},
          {"\r\r", {"\r"}},
          {"a\rb\r", {"a\rb"}},
          // Ctrl-Z ends the data, even inside a line.
          {"abc\r\n\x1Axyz\r\n", {"abc"}},
          {"abc\x1Axyz\r\n", {"abc"}},
          {"abc\r\x1A", {"abc"}},
          // A NUL cuts the entry; what follows it on the line goes.
          {"ab\0cd\n"s, {"ab"}},
          {"ab\0cd\r\n"s, {"ab"}},
          {"ab\0\r\n"s, {"ab"}},
          {"ab\r\0\n"s, {"ab\r"}},
          {"\0cd\nef\n"s, {"", "ef"}},
          {"ab\0cd"s, {"ab"}},
          {"ab\0\x1A" "cd\n"s, {"ab"}},
          {"ab\0c\0d\nx\n"s, {"ab", "x"}},
          // Blanks, tabs and high bytes are ordinary.
          {" a b \r\n\tc\t\n", {" a b ", "\tc\t"}},
          {"\x90\x82\xFF\x80\r\n", {"\x90\x82\xFF\x80"}},
          // Long lines stay whole.
          {line300 + "\r\n" + "z\r\n", {line300, "z"}},
          {line254 + "\r\n", {line254}},
      },
      300);
}

TEST(ListReaderTest, PassesOverEntriesLongerThanWanted) {
  const std::string huge(1 << 20, 'h');
  ExpectEntries(
      {
          {"abcd\nabc\nab\r\nabcde\r\n", {"abc", "ab"}},
          // Exactly max_entry once the CR LF or the cut-off CR is gone.
          {"abc\r\n", {"abc"}},
          {"abc\r", {"abc"}},
          {"abcd\r", {}},
          {"abc\r\r\n", {}},
          // A NUL decides the length, however long the line runs on.
          {"ab\0"s + huge + "\r\nok\n", {"ab", "ok"}},
          {"abcd\0\nxy\n"s, {"xy"}},
          {huge + "\r\nok\r\n" + huge, {"ok"}},
          {huge + "\x1A" + "ok\n", {}},
      },
      3);
}

TEST(ListReaderTest, ByteOrderMarks) {
  // Notepad's "UTF-8 with BOM": the mark at the very start is no part of
  // the first entry, and counts for nothing in its length.
  const std::string mark = "\xEF\xBB\xBF";
  ExpectEntries(
      {
          {mark + "abc\r\nxyz\r\n", {"abc", "xyz"}},
          {mark + "abc", {"abc"}},
          {mark + "abc\r", {"abc"}},
          {mark + "abcd\r\nab\n", {"ab"}},
          {mark, {}},
          {mark + "\x1A" "abc\n", {}},
          {mark + "\r\n", {""}},
          {mark + "\r", {""}},
          {mark + "\0abc\n"s, {""}},
          {mark + "ab\0cdef\n"s, {"ab"}},
          // Anywhere else it is three bytes like any others.
          {mark + mark + "\n", {mark}},
          {"a\n" + mark + "\n", {"a", mark}},
          // Bytes that only begin a mark are an entry.
          {"\xEF\xBB", {"\xEF\xBB"}},
          {"\xEF\xBB\n", {"\xEF\xBB"}},
          {"\xEF", {"\xEF"}},
          {"\xFF", {"\xFF"}},
          {"\xFE\xFE\r\n", {"\xFE\xFE"}},
          {"\xFF\xFF", {"\xFF\xFF"}},
          {"\xEF\xBBz", {"\xEF\xBBz"}},
      },
      3);
  // A UTF-16 list, either byte order, is not DOS text: it cannot be read.
  for (const std::string& bytes : {"\xFF\xFEp\0w\0\r\0\n\0"s, "\xFE\xFF\0p\0w"s, "\xFF\xFE"s}) {
    for (size_t piece : kPieces) {
      MemorySource source(bytes, piece);
      const Read read = ReadAll(source, ListReader::BufferSize(16, 16), 16);
      EXPECT_EQ(read.last, ReadResult::kError) << Escaped(bytes) << " piece " << piece;
      EXPECT_EQ(Show(read.entries), "") << Escaped(bytes);
    }
  }
}

TEST(ListReaderTest, ReadFailureIsAnErrorNotAnEnd) {
  const std::string bytes = "abc\r\ndef\r\nghi\r\n";
  struct FailCase {
    size_t fail_at;
    std::vector<std::string> before;
  };
  const FailCase cases[] = {
      {0, {}},
      {3, {}},           // inside the first line: that entry is lost
      {5, {"abc"}},      // right after a line end
      {7, {"abc"}},
      {15, {"abc", "def", "ghi"}},  // after all the data, before the end is seen
  };
  for (const FailCase& c : cases) {
    for (size_t piece : kPieces) {
      MemorySource source(bytes, piece, c.fail_at);
      Read read = ReadAll(source, ListReader::BufferSize(16, 16), 16);
      EXPECT_EQ(read.last, ReadResult::kError) << "fail at " << c.fail_at << " piece " << piece;
      // With big pieces the failing read comes before the lines it would have ended.
      if (piece == 1) {
        EXPECT_EQ(Show(read.entries), Show(c.before)) << "fail at " << c.fail_at;
      }
    }
  }
}

TEST(ListReaderTest, StopsReadingAtCtrlZ) {
  MemorySource source("abc\n\x1A" + std::string(1000, 'x'), 1);
  Read read = ReadAll(source, ListReader::BufferSize(16, 16), 16);
  EXPECT_EQ(read.last, ReadResult::kEnd);
  EXPECT_EQ(source.consumed(), 5u);
}

}  // namespace
}  // namespace keblo
