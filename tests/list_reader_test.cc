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
  std::vector<uint64_t> offsets;  // where the lines of the entries given start
  ReadResult last;
};

std::string AsString(ByteView entry) { return std::string(reinterpret_cast<const char*>(entry.data), entry.size); }

// Reads to the end or the first error, with the source handing out at most
// `piece` bytes per read and the reader holding `capacity` bytes: entry by
// entry, or with `wanted_every` through NextWhere, which is to offer each
// entry once and in order (those are the entries then) and give every
// wanted_every-th of them.
Read ReadAll(MemorySource& source, size_t capacity, size_t max_entry, size_t wanted_every = 0) {
  std::vector<unsigned char> buffer(capacity);
  ListReader reader(source.AsSource(), buffer.data(), buffer.size(), max_entry);
  Read read;
  ByteView entry;
  if (wanted_every == 0) {
    while ((read.last = reader.Next(&entry)) == ReadResult::kEntry) {
      read.entries.push_back(AsString(entry));
      read.offsets.push_back(reader.LineOffset());
    }
  } else {
    auto wanted = [&](ByteView e) {
      read.entries.push_back(AsString(e));
      return read.entries.size() % wanted_every == 0;
    };
    while ((read.last = reader.NextWhere(wanted, &entry)) == ReadResult::kEntry) {
      EXPECT_EQ(read.entries.size() % wanted_every, 0u);
      EXPECT_EQ(AsString(entry), read.entries.back());
      read.offsets.push_back(reader.LineOffset());
    }
  }
  // Once over, it stays over.
  EXPECT_EQ(reader.Next(&entry), read.last);
  return read;
}

// What NextWhere gives must be what Next gives, the entries it wants of
// them, at the same places.
void ExpectNextWhereAgrees(const std::string& bytes, size_t piece, size_t capacity, size_t max_entry) {
  MemorySource source(bytes, piece);
  const Read each = ReadAll(source, capacity, max_entry);
  for (size_t every : {1, 3}) {
    MemorySource again(bytes, piece);
    const Read where = ReadAll(again, capacity, max_entry, every);
    std::vector<uint64_t> offsets;
    for (size_t i = every - 1; i < each.offsets.size(); i += every) offsets.push_back(each.offsets[i]);
    EXPECT_EQ(where.last, each.last);
    EXPECT_EQ(where.entries, each.entries) << "input [" << Escaped(bytes) << "] piece " << piece << " every " << every;
    EXPECT_EQ(where.offsets, offsets) << "input [" << Escaped(bytes) << "] piece " << piece << " every " << every;
  }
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
        ExpectNextWhereAgrees(c.bytes, piece, capacity, max_entry);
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

TEST(ListReaderTest, AByteOrderMarkIsNoPartOfTheFirstEntry) {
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
      MemorySource again(bytes, piece, c.fail_at);
      EXPECT_EQ(ReadAll(again, ListReader::BufferSize(16, 16), 16, 1).last, ReadResult::kError);
      // With big pieces the failing read comes before the lines it would have ended.
      if (piece == 1) {
        EXPECT_EQ(Show(read.entries), Show(c.before)) << "fail at " << c.fail_at;
      }
    }
  }
}

TEST(ListReaderTest, NextWhereAgreesWithNextOnRandomLists) {
  // Lines of every length around the longest entry and the 64-byte blocks
  // the reader finds line ends in, with CRs, NULs, a rare Ctrl-Z and a
  // mark at the start, read through reads that end anywhere.
  std::mt19937 random(2026);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    std::string bytes = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
    const size_t lines = pick(60);
    for (size_t i = 0; i < lines; ++i) {
      const size_t length = pick(4) == 0 ? pick(140) : pick(20);
      for (size_t j = 0; j < length; ++j) bytes += static_cast<char>('a' + pick(3));
      switch (pick(40)) {
        case 0: bytes += '\0'; break;
        case 1: if (pick(4) == 0) bytes += '\x1A'; break;
        case 2: bytes += '\r'; break;
        default: break;
      }
      bytes += pick(3) == 0 ? "\r\n" : "\n";
    }
    if (pick(3) == 0) bytes += "unended";
    const size_t max_entry = pick(2) == 0 ? 100 : 16;
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
      for (size_t read_size : {size_t{1}, size_t{100}, size_t{1} << 16}) {
        ExpectNextWhereAgrees(bytes, piece, ListReader::BufferSize(max_entry, read_size), max_entry);
      }
    }
  }
}

TEST(ListReaderTest, NextWhereKeepsToItsPart) {
  // A part of a list, read as the chunked screening reads one: from a byte
  // before it, and only the lines that start in it.
  std::string list;
  for (int i = 0; i < 300; ++i) list += std::string(i % 11, 'a' + i % 3) + (i % 4 ? "\n" : "\r\n");
  for (size_t start : {size_t{0}, size_t{1}, size_t{64}, size_t{100}, size_t{701}}) {
    for (size_t size : {size_t{1}, size_t{9}, size_t{64}, size_t{500}}) {
      std::vector<std::string> entries[4];
      std::vector<uint64_t> offsets[4];
      // Plainly and a run at a time; then through a filter that is set
      // aside and taken up again every few bytes, the same two ways.
      const std::string word = "aaaaaaaaaabbbbbbbbbb";
      const ByteView w{reinterpret_cast<const unsigned char*>(word.data()), word.size()};
      const LineFilter filter(Rule::kFragment, w);
      for (int way = 0; way < 4; ++way) {
        const bool where = way % 2 == 1, filtered = way >= 2;
        const size_t from = start > 0 ? start - 1 : 0;
        MemorySource source(list.substr(from), 1 << 20);
        std::vector<unsigned char> buffer(ListReader::BufferSize(16, 1 << 16));
        ListReader reader(source.AsSource(), buffer.data(), buffer.size(), 16, filtered ? &filter : nullptr);
        if (filtered) reader.TryFilterEvery(48, 80);
        reader.ReadPart(from, start > 0, start + size);
        ByteView entry;
        const auto wanted = [&](ByteView e) { return !filtered || ContainsIgnoringAsciiCase(w, e); };
        while ((where ? reader.NextWhere(wanted, &entry) : reader.Next(&entry)) == ReadResult::kEntry) {
          if (!wanted(entry)) continue;
          entries[way].push_back(AsString(entry));
          offsets[way].push_back(reader.LineOffset());
          EXPECT_GE(reader.LineOffset(), start) << way;
          EXPECT_LT(reader.LineOffset(), start + size) << way;
        }
      }
      for (int way = 1; way < 4; ++way) {
        if (way == 2) continue;
        EXPECT_EQ(entries[way], entries[way - 1]) << "part " << start << " + " << size << ", way " << way;
        EXPECT_EQ(offsets[way], offsets[way - 1]) << "part " << start << " + " << size << ", way " << way;
      }
    }
  }
}

TEST(ListReaderTest, ReadsWholePagesWhereverItsBufferLies) {
  // However the buffer handed in lies against the 64-byte boundary its
  // reads land on, a read of 64 KiB asks for 64 KiB, so that each read
  // starts on a page of the file.
  struct Asking {
    std::vector<size_t> asked;
    static long Read(void* context, unsigned char*, size_t capacity) {
      auto* self = static_cast<Asking*>(context);
      self->asked.push_back(capacity);
      return self->asked.size() < 4 ? static_cast<long>(capacity) : 0;
    }
  };
  const size_t read_size = 64 * 1024;
  std::vector<unsigned char> memory(ListReader::BufferSize(16, read_size) + 64);
  for (size_t shift = 0; shift < 64; shift += 7) {
    Asking source;
    ListReader reader(ByteSource{&Asking::Read, &source}, memory.data() + shift, memory.size() - 64, 16);
    ByteView entry;
    while (reader.Next(&entry) == ReadResult::kEntry) {
    }
    ASSERT_EQ(source.asked.size(), 4u);
    for (size_t asked : source.asked) EXPECT_EQ(asked, read_size) << "buffer " << shift << " bytes on";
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
