// The system's words for a failure, as the log takes them: whole sentences of the system's
// language in UTF-8 (the tests run under code page 936, where they are Chinese), on one line,
// with a place for a file filled by the file's name, never left as "%1".
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/CFile.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/win32/SystemMessage.h"
#include "support/TempDir.h"

namespace {

using testing_support::TempDir;

// A message that names no file, and what a log line must never hold.
void ExpectOneCleanLine(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('%'), std::string::npos);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_GT(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                  static_cast<int>(text.size()), nullptr, 0),
            0);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_FALSE(text.size() >= 3 && text.substr(text.size() - 3) == "\xE3\x80\x82");  // 。
}

TEST(SystemMessageTest, InsertsAreFilledWithTheFilesName) {
  struct Case {
    unsigned long error;
    const char* subject;
    const char* named;  // what the text must hold
  };
  // ERROR_BAD_EXE_FORMAT and ERROR_INVALID_ORDINAL have an insert in every language.
  for (const Case& c :
       {Case{ERROR_BAD_EXE_FORMAT, "C:\\Program Files\\Merovel\\qtpdmain.exe", "qtpdmain.exe"},
        Case{ERROR_BAD_EXE_FORMAT, "Z:/tmp/a/main.exe", "main.exe"},
        Case{ERROR_BAD_EXE_FORMAT, "", "the file"},
        Case{ERROR_INVALID_ORDINAL, "bin\\core.dll", "core.dll"}}) {
    const std::string text = platform::SystemMessage(c.error, c.subject);
    SCOPED_TRACE(text);
    ExpectOneCleanLine(text);
    EXPECT_NE(text.find(c.named), std::string::npos);
    EXPECT_EQ(text.find("Program Files"), std::string::npos);
  }
  // Without inserts the text is the system's as it stands, and a code no table holds has none.
  const std::string plain = platform::SystemMessage(ERROR_FILE_NOT_FOUND, "a.txt");
  ExpectOneCleanLine(plain);
  EXPECT_EQ(plain.find("a.txt"), std::string::npos);
  EXPECT_EQ(platform::SystemMessage(0x2FFFFFFF), "");
}

// Where the launcher meets such a failure: a main program that is no program, and a file
// error of the zip reader.
TEST(SystemMessageTest, TheLaunchersFailuresNameTheFile) {
  TempDir dir;
  const std::string program = dir.Write("qtpdmain.exe", "not a program");
  ASSERT_FALSE(platform::StartDetached(program, {"run"}));
  const std::string why = platform::LastErrorText();
  SCOPED_TRACE(why);
  ExpectOneCleanLine(why);
  // "qtpdmain.exe 的 EXE 格式无效" (ERROR_BAD_EXE_FORMAT), where the raw text has "%1".
  EXPECT_NE(why.find("qtpdmain.exe"), std::string::npos);
  const platform::CFileException failure(platform::CFileException::genericException,
                                         ERROR_BAD_EXE_FORMAT, "D:\\x\\qtpdmain.exe");
  const std::string described = failure.Describe();
  SCOPED_TRACE(described);
  EXPECT_EQ(described.rfind("D:\\x\\qtpdmain.exe: ", 0), 0u);
  ExpectOneCleanLine(described.substr(described.find(": ") + 2));
  EXPECT_NE(described.find("qtpdmain.exe", 5), std::string::npos);
}

}  // namespace
