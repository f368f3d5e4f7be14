/*
 * Checks the pixel arithmetic of the progress bar without opening a window. Fill widths are
 * compared with a table of exact results. The pulse mark is held only to bounds and to its travel
 * over 200 steps, so its path may change without breaking the test.
 */
#include "app/gtk/SegmentedProgressBar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(ProgressFillWidthTest, FillsInProportionAndShowsOutsidePositionsAsTheNearestBound) {
  struct Case {
    const char* name;
    std::int32_t lower, upper, pos;
    int width;
    int filled;
  };
  // Part pixels are dropped: 250 of 1000 over 386 is 96.5 and gives 96, and kMax - 1 of kMax gives
  // 385, not a full bar. From kMin to kMax the span is 2^32 - 1, too large for a signed 32-bit
  // difference.
  const Case cases[] = {
      {"default range, empty", 0, 100, 0, 386, 0},
      {"a quarter", 0, 1000, 250, 386, 96},
      {"half", 0, 100, 50, 386, 193},
      {"end of range", 0, 100, 100, 386, 386},
      {"range of one, position one", 0, 1, 1, 386, 386},
      {"range of one, position far above", 0, 1, 7000000, 386, 386},
      {"above the range", 0, 1000, 1001, 386, 386},
      {"below the range", 0, 1000, -5, 386, 0},
      {"empty range", 0, 0, 0, 386, 0},
      {"inverted range", 0, -5, -3, 386, 0},
      {"largest total, just short of it", 0, kMax, kMax - 1, 386, 385},
      {"whole 32-bit span, middle", kMin, kMax, 0, 386, 193},
      {"no width", 0, 100, 50, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::ProgressFillWidth(c.lower, c.upper, c.pos, c.width), c.filled);
  }
}

}  // namespace

namespace {

// The activity mark of pulse mode: inside the bar whatever the step, moving with each pulse,
// and never a fill from the left end that could be read as a fraction done.
TEST(PulseMarkSpanTest, StaysInsideTheBarAndTravelsItsWholeWidth) {
  for (const int width : {386, 7, 1}) {
    SCOPED_TRACE(width);
    int leftmost = width;
    int rightmost = 0;
    app::PulseSpan previous = app::PulseMarkSpan(0, width);
    bool moved = false;
    for (std::uint32_t step = 0; step < 200; ++step) {
      const app::PulseSpan span = app::PulseMarkSpan(step, width);
      ASSERT_GE(span.first, 0);
      ASSERT_GE(span.length, 0);
      ASSERT_LE(span.first + span.length, width);
      // At most a fifth, 77 of 386; for width 1 the division gives 0, so one pixel is still
      // allowed.
      ASSERT_LE(span.length, std::max(1, width / 5));
      leftmost = std::min(leftmost, span.first);
      rightmost = std::max(rightmost, span.first + span.length);
      // Length counts too: at width 1 a one-pixel mark fits only at 0, so change there needs a
      // step with length 0.
      moved = moved || span.first != previous.first || span.length != previous.length;
      previous = span;
    }
    EXPECT_EQ(leftmost, 0);
    EXPECT_EQ(rightmost, width);
    EXPECT_TRUE(moved);
  }
  // The highest step a 32-bit counter reaches before it wraps to 0.
  const app::PulseSpan late = app::PulseMarkSpan(0xFFFFFFFFu, 386);
  EXPECT_LE(late.first + late.length, 386);
  EXPECT_EQ(app::PulseMarkSpan(3, 0).length, 0);
}

}  // namespace
