// The launcher window at 100, 125, 150 and 200 % scaling: 400 x 300 with the documented
// control rectangles at 96 DPI, every distance scaled alike at the others.
#include <gtest/gtest.h>

#include <tuple>

#include "app/win32/DpiLayout.h"

namespace {

auto Tie(const app::ControlRect& r) { return std::make_tuple(r.x, r.y, r.width, r.height); }

TEST(DpiLayoutTest, TheWindowScalesWithItsDpi) {
  struct Case {
    unsigned dpi;
    int width, height;
    app::ControlRect label, bar;
    int fontHeight;
  };
  const Case cases[] = {
      {96, 400, 300, {5, 264, 390, 14}, {5, 283, 390, 12}, -12},
      {120, 500, 375, {6, 330, 488, 18}, {6, 354, 488, 15}, -15},
      {144, 600, 450, {8, 396, 584, 21}, {8, 424, 584, 18}, -18},
      {192, 800, 600, {10, 528, 780, 28}, {10, 566, 780, 24}, -24},
      {0, 400, 300, {5, 264, 390, 14}, {5, 283, 390, 12}, -12},  // the system could not say
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const app::WindowLayout layout = app::LayoutForDpi(c.dpi);
    EXPECT_EQ(layout.clientWidth, c.width);
    EXPECT_EQ(layout.clientHeight, c.height);
    EXPECT_EQ(Tie(layout.statusLabel), Tie(c.label));
    EXPECT_EQ(Tie(layout.progressBar), Tie(c.bar));
    EXPECT_EQ(layout.fontHeight, c.fontHeight);
  }
  // At 96 DPI the layout is the one every form of the window shares.
  EXPECT_EQ(Tie(app::LayoutForDpi(96).statusLabel), Tie(app::StatusLabelRect(400, 300)));
  EXPECT_EQ(Tie(app::LayoutForDpi(96).progressBar), Tie(app::ProgressBarRect(400, 300)));
}

TEST(DpiLayoutTest, PixelsRoundToTheNearest) {
  struct Case {
    int pixels;
    unsigned dpi;
    int scaled;
  };
  for (const Case& c : {Case{5, 120, 6}, Case{5, 144, 8}, Case{17, 120, 21}, Case{17, 144, 26},
                        Case{14, 120, 18}, Case{1, 96, 1}, Case{0, 144, 0}, Case{-12, 144, -18},
                        Case{400, 168, 700}, Case{300, 288, 900}}) {
    EXPECT_EQ(app::ScaleForDpi(c.pixels, c.dpi), c.scaled) << c.pixels << " at " << c.dpi;
  }
}

}  // namespace
