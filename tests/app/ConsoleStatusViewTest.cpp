#include "app/ConsoleStatusView.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// What the view writes for `run`, on a terminal or not.
std::string Output(bool terminal, const std::function<void(app::ConsoleStatusView&)>& run) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  // EXPECT_NE records a failure but carries on, and ASSERT_NE cannot be used in a function that
  // returns a value, so this return keeps a null stream from the view.
  if (out == nullptr) return {};
  {
    app::ConsoleStatusView view(out, terminal);
    run(view);
    view.RequestClose();
  }
  std::string text;
  // C requires a repositioning call between writing a stream and reading it back.
  std::rewind(out);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
    text.append(buffer, got);
  }
  std::fclose(out);
  return text;
}

// A download of unknown size as the transfer shows it.
void UnknownSize(app::ConsoleStatusView& view) {
  view.SetStatusText("更新文件:a.bin ....");
  view.SetProgressPos(0);
  view.SetStatusText("0 字节");
  for (int i = 1; i <= 3; ++i) {
    // Three pulses pair with 15360, 30720 and 46080.
    view.PulseProgress();
    view.SetStatusText(std::to_string(i * 15360) + " 字节");
  }
  view.SetStatusText("检查结束,启动程序.");
}

// Two files of known size, the second's range set before its position as the transfer does,
// then the missing-program message.
void KnownSizes(app::ConsoleStatusView& view) {
  for (const char* name : {"a.bin", "b.bin"}) {
    view.SetStatusText(std::string("更新文件:") + name + " ....");
    view.SetProgressRange(40000);
    view.SetProgressPos(0);
    view.SetStatusText("0 / 40000 字节");
    for (int done = 10000; done <= 40000; done += 10000) {
      view.SetProgressPos(done);
      view.SetStatusText(std::to_string(done) + " / 40000 字节");
    }
  }
  view.SetStatusText("检查结束,启动程序.");
  view.ShowMessage("执行文件未找到");
}

TEST(ConsoleStatusViewTest, OnAPipeOnlyTheStatusTextsAppearOneALine) {
  const struct {
    const char* name;
    void (*run)(app::ConsoleStatusView&);
    const char* expected;
  } cases[] = {
      {"unknown size", UnknownSize, "更新文件:a.bin ....\n检查结束,启动程序.\n"},
      {"known sizes", KnownSizes,
       "更新文件:a.bin ....\n更新文件:b.bin ....\n检查结束,启动程序.\n执行文件未找到\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Output(false, c.run), c.expected) << c.name;
  }
}

TEST(ConsoleStatusViewTest, OnATerminalAPulseMovesAMarkAndClaimsNoFraction) {
  const std::string out = Output(true, UnknownSize);
  const std::string empty = "[" + std::string(30, '.') + "]";
  EXPECT_NE(out.find("\r\033[K" + empty + " 0 字节"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\033[K[#" + std::string(29, '.') + "] 15360 字节"), std::string::npos)
      << out;
  // Three pulses fill three cells, leaving 27 of 30 empty.
  EXPECT_NE(out.find("\r\033[K[###" + std::string(27, '.') + "] 46080 字节"), std::string::npos)
      << out;
  // The bar line ends before the next text of its own.
  EXPECT_NE(out.find(" 46080 字节\n检查结束,启动程序.\n"), std::string::npos) << out;
}

TEST(ConsoleStatusViewTest, OnATerminalEachDownloadIsOneRedrawnLine) {
  const std::string bar = "\r\033[K[";
  const std::string out = Output(true, KnownSizes);
  // Each file's text, then its bar from empty to full on one line that the next text ends.
  const std::string file = "[" + std::string(30, '.') + "] 0 / 40000 字节" + bar +
                           std::string(7, '#') + std::string(23, '.') + "] 10000 / 40000 字节" +
                           bar + std::string(15, '#') + std::string(15, '.') +
                           "] 20000 / 40000 字节" + bar + std::string(22, '#') +
                           std::string(8, '.') + "] 30000 / 40000 字节" + bar +
                           std::string(30, '#') + "] 40000 / 40000 字节\n";
  EXPECT_EQ(out, "更新文件:a.bin ....\n\r\033[K" + file + "更新文件:b.bin ....\n\r\033[K" + file +
                     "检查结束,启动程序.\n执行文件未找到\n");
}

}  // namespace
