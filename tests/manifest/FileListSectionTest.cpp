/*
 * Drives the file list section through a text reader the way a caller would: load the text, find
 * the begin line, then ask for the next step until the end. Walk turns that run into a list of
 * strings, so each test compares a whole text with the steps it should give. Steps are either an
 * entry with its three fields or a skipped line with its number, and the end line being seen is
 * reported apart from the steps. The same entry object is reused for the whole walk, which lets
 * the tests see whether a skipped line leaves traces in it.
 */
#include "manifest/FileListSection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using update::EntrySplit;
using update::FileListEntry;
using update::FileListSection;
using update::TextFileReader;

// What a walk of the section yields, one string per step: "entry digest|path|url" or
// "skip LINE".
std::vector<std::string> Walk(const std::string& text, bool* endLineSeen = nullptr) {
  // The section is built on the reader and pulls its lines from there, so the text is loaded first
  // and the reader has to outlive the section.
  TextFileReader reader;
  reader.LoadText(text);
  FileListSection section(reader);
  std::vector<std::string> steps;
  // This return comes before endLineSeen is written, so the caller's value stands when there is no
  // begin line.
  if (!section.FindBegin()) return {"no section"};
  FileListEntry entry{"old", "old", "old"};
  for (;;) {
    // Taken before the call, since Next writes into the same entry; a skip is compared with this
    // copy below.
    const FileListEntry before = entry;
    const auto step = section.Next(entry);
    if (step == FileListSection::Step::End) break;
    if (step == FileListSection::Step::Entry) {
      steps.push_back("entry " + entry.ExpectedDigest + "|" + entry.LocalPath + "|" + entry.Url);
    } else {
      steps.push_back("skip " + std::to_string(section.LineNumber()));
      // Nothing of a skipped line may reach the next entry through the fields.
      EXPECT_EQ(entry.ExpectedDigest, before.ExpectedDigest);
      EXPECT_EQ(entry.LocalPath, before.LocalPath);
      EXPECT_EQ(entry.Url, before.Url);
    }
  }
  EXPECT_EQ(section.Next(entry), FileListSection::Step::End) << "the end stays the end";
  if (endLineSeen != nullptr) *endLineSeen = section.EndLineSeen();
  return steps;
}

TEST(FileListSectionTest, AManifestWalkedAsTheUpdatePassWalksIt) {
  const std::string text =
      "<html><body>\r\n"                                    // 1
      "//[FILE_LIST_BEGIN] comments mean nothing here\r\n"  // 2
      " [FILE_LIST_BEGIN] after a blank\r\n"                // 3
      "</body></html>\r\n"                                  // 4
      "[HTML_END]\r\n"                                      // 5
      "[file_list_Begin] section starts\r\n"                // 6
      "// a comment\r\n"                                    // 7
      "///another\r\n"                                      // 8
      "//\r\n"                                              // 9
      "\r\n"                                                // 10: no line for the reader
      "d1 qtpdmain.exe http://127.0.0.1/a\r\n"              // 11
      " //not-a-comment bin/b.dll http://127.0.0.1/b\r\n"   // 12
      "only two\r\n"                                        // 13
      "[FILE_LIST_END] \r\n"                                // 14: trailing blank: no end line
      "d3\tdata\\c.txt\thttp://127.0.0.1/c.zip\r\n"         // 15
      "[FILE_LIST_END]\r\n"                                 // 16
      "d4 after.txt http://127.0.0.1/after\r\n";
  bool endLineSeen = false;
  EXPECT_EQ(Walk(text, &endLineSeen), (std::vector<std::string>{
                                          "entry d1|qtpdmain.exe|http://127.0.0.1/a",
                                          "entry //not-a-comment|bin/b.dll|http://127.0.0.1/b",
                                          "skip 13",
                                          "skip 14",
                                          "entry d3|data\\c.txt|http://127.0.0.1/c.zip",
                                      }));
  EXPECT_TRUE(endLineSeen);
}

TEST(FileListSectionTest, SectionBoundsAndLinesThatAreNoEntries) {
  // A digest well inside its limit, so that in the rows for long paths and addresses the token
  // under test is the one that breaks a bound: 256 bytes of path, or 7 + 249 = 256 of address.
  const std::string d = std::string(32, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> steps;
    bool endLineSeen;
  };
  const Case cases[] = {
      {"no begin line", "[HTML_END]\nd p u\n[FILE_LIST_END]\n", {"no section"}, false},
      {"section without end line runs to the end",
       "x[HTML_END]\n[FILE_LIST_BEGIN]\nd1 p1 u1\nd2 p2 u2",
       {"entry d1|p1|u1", "entry d2|p2|u2"},
       false},
      {"end line in lower case is an entry line of one token",
       "[FILE_LIST_BEGIN]\n[file_list_end]\nd p u\n",
       {"skip 2", "entry d|p|u"},
       false},
      {"end line after a blank is an entry line",
       "[FILE_LIST_BEGIN]\n [FILE_LIST_END]\n",
       {"skip 2"},
       false},
      {"empty section", "[FILE_LIST_BEGIN]\n[FILE_LIST_END]\nd p u\n", {}, true},
      {"a second begin line is an entry line",
       "[FILE_LIST_BEGIN]\n[FILE_LIST_BEGIN]\n",
       {"skip 2"},
       false},
      {"over-long tokens skip the line, never cut it",
       "[FILE_LIST_BEGIN]\n" + std::string(52, 'f') + " p u\n" + d + " " + std::string(256, 'p') +
           " u\n" + d + " p http://" + std::string(249, 'u') + "\n" + d + " ok u\n",
       {"skip 2", "skip 3", "skip 4", "entry " + d + "|ok|u"},
       false},
      {"a long line with its three tokens in bounds is an entry",
       "[FILE_LIST_BEGIN]\n" + d + " p u " + std::string(300, 'x') + "\n",
       {"entry " + d + "|p|u"},
       false},
      {"a NUL ends the text, and with it the section",
       "[FILE_LIST_BEGIN]\nd1 p1 u1\n\0d2 p2 u2\n[FILE_LIST_END]\n"s,
       {"entry d1|p1|u1"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool endLineSeen = false;
    EXPECT_EQ(Walk(c.text, &endLineSeen), c.steps);
    // Walk leaves the flag alone when it finds no section, so there is nothing to compare for that
    // row.
    if (c.steps != std::vector<std::string>{"no section"}) {
      EXPECT_EQ(endLineSeen, c.endLineSeen);
    }
  }
}

}  // namespace
