/*
 * Runs one scripted download through the view into a temporary file, then compares the captured
 * text for both output modes. The whole-output comparison covers the pipe; the terminal case
 * searches for selected redraws.
 */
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

TEST(ConsoleStatusViewTest, OnAPipeEveryTextIsOneLineAndNothingElse) {
  EXPECT_EQ(
      Output(false, UnknownSize),
      "更新文件:a.bin ....\n0 字节\n15360 字节\n30720 字节\n46080 字节\n检查结束,启动程序.\n");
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

}  // namespace
