#include "manifest/TextFileReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using update::TextFileReader;

struct Line {
  std::string text;
  std::size_t number;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << line.number << ":'" << line.text << "'";
}

// Every line ReadLine delivers, with its number; and checks that the end stays the end.
std::vector<Line> AllLines(TextFileReader& reader) {
  std::vector<Line> lines;
  std::string line;
  while (reader.ReadLine(line) == 0) lines.push_back({line, reader.LineNumber()});
  line = "untouched";
  EXPECT_EQ(reader.ReadLine(line), 1);
  EXPECT_EQ(line, "untouched");
  return lines;
}

TEST(TextFileReaderTest, LineEndsNulAndLineNumbers) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"leading CR LF gives the one empty line", "\r\nfirst\r\n", {{"", 1}, {"first", 2}}},
      {"runs of line ends make no blank lines", "a\r\n\r\n\r\nb\r\n", {{"a", 1}, {"b", 4}}},
      {"CR alone, LF alone, CR LF", "a\rb\nc\r\nd", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}},
      {"LF CR is two line ends", "a\n\rb", {{"a", 1}, {"b", 3}}},
      {"only line ends", "\n\r\n\r", {{"", 1}}},
      {"last line without an end", "x\nlast line", {{"x", 1}, {"last line", 2}}},
      {"text ends at a NUL", std::string("a\nb\0c\nd", 7), {{"a", 1}, {"b", 2}}},
      {"NUL first", std::string("\0abc", 4), {}},
      {"bytes above 0x7f pass as they are",
       "\xb8\xfc\xd0\xc2\\x\r\n",
       {{"\xb8\xfc\xd0\xc2\\x", 1}}},
      {"a long line comes out whole",
       std::string(10000, 'p') + "\nq",
       {{std::string(10000, 'p'), 1}, {"q", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One reader takes each text twice in turn, so a text left from the one before would show.
    TextFileReader reader;
    reader.LoadText("left over\n");
    reader.LoadText(c.text);
    EXPECT_EQ(AllLines(reader), c.lines);
    reader.LoadText(c.text);
    EXPECT_EQ(AllLines(reader), c.lines) << "again";
  }
}

TEST(TextFileReaderTest, WhatIsLeftAfterEachLoadAndRelease) {
  TextFileReader reader;
  std::string line;
  EXPECT_EQ(reader.ReadLine(line), 1) << "no text before the first LoadText";

  reader.LoadText("one\ntwo\n");
  ASSERT_EQ(reader.ReadLine(line), 0);
  EXPECT_EQ(line, "one");

  // A new text replaces one half-read and starts at its beginning.
  reader.LoadText("four\nfive");
  EXPECT_EQ(AllLines(reader), (std::vector<Line>{{"four", 1}, {"five", 2}}));

  reader.LoadText("six\n");
  reader.Release();
  EXPECT_EQ(reader.ReadLine(line), 1);
  EXPECT_EQ(reader.ReadLine(line), 1) << "every later read reports the end too";
}

TEST(TextFileReaderTest, ContentLinesPassOverCommentsOnly) {
  TextFileReader reader;
  reader.LoadText(
      "//comment\n///three slashes\n//\n /not a comment\n"
      "/single\nentry\n// last\n");
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadContentLine(line) == 0) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{" /not a comment", "/single", "entry"}));
  // A comment after a blank is content.
  reader.LoadText(" //x\n");
  ASSERT_EQ(reader.ReadContentLine(line), 0);
  EXPECT_EQ(line, " //x");
}

TEST(TextFileReaderTest, SkipToPrefixLine) {
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::string line;  // in the buffer on success
    std::string next;  // the line read after it
  };
  const Case cases[] = {
      {"exact", "page\n[FILE_LIST_BEGIN]\nnext", 0, "[FILE_LIST_BEGIN]", "next"},
      {"lower case with trailing text", "[file_list_begin] here it starts\nnext", 0,
       "[file_list_begin] here it starts", "next"},
      {"after a blank it is not the prefix", " [FILE_LIST_BEGIN]\nx", 1, "", ""},
      {"a comment gets no special treatment", "//[FILE_LIST_BEGIN]\n[FILE_LIST_BEGIN]\nn", 0,
       "[FILE_LIST_BEGIN]", "n"},
      {"a shorter line never matches", "[FILE_LIST_BEGIN\n", 1, "", ""},
      {"the first of two", "[FILE_LIST_BEGIN]1\n[FILE_LIST_BEGIN]2\n", 0, "[FILE_LIST_BEGIN]1",
       "[FILE_LIST_BEGIN]2"},
      {"after a very long page line", std::string(5000, '<') + "\n[FILE_LIST_BEGIN]\nn", 0,
       "[FILE_LIST_BEGIN]", "n"},
      {"none", "a\nb\n", 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextFileReader reader;
    reader.LoadText(c.text);
    std::string line;
    ASSERT_EQ(reader.SkipToPrefixLine("[FILE_LIST_BEGIN]", line), c.result);
    std::string next;
    if (c.result == 0) {
      EXPECT_EQ(line, c.line);
      ASSERT_EQ(reader.ReadLine(next), 0);
      EXPECT_EQ(next, c.next);
    } else {
      EXPECT_EQ(reader.ReadLine(next), 1);
    }
  }
}

}  // namespace
