// A download's progress on the status view: the texts, the bar, and which control is touched
// while the window's controls live and die.
#include "update/ProgressView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/RecordingStatusView.h"

namespace {

using testing_support::RecordingStatusView;
using update::ShowDownloadStart;
using update::ShowDownloadStep;
using update::StatusControl;
using Events = std::vector<std::string>;

// A recording view that runs `afterPos` after each bar move: a window that closes while the
// download runs.
class HookedView : public RecordingStatusView {
 public:
  std::function<void(std::int32_t)> afterPos;
  void SetProgressPos(std::int32_t pos) override {
    RecordingStatusView::SetProgressPos(pos);
    if (afterPos) afterPos(pos);
  }
};

// A 20000-byte download as the transfer reports it: the start and two reads.
void Show20000(update::StatusView* view) {
  ShowDownloadStart(view, 20000);
  ShowDownloadStep(view, 15360, 20000);
  ShowDownloadStep(view, 20000, 20000);
}

// The bar starts at 0 whatever the download before it left there.
const Events kEvents20000 = {
    "range:20000",
    "pos:0",
    "text:0 / 20000 字节",
    "pos:15360",
    "text:15360 / 20000 字节(76%)",
    "pos:20000",
    "text:20000 / 20000 字节(100%)",
};

TEST(ProgressViewTest, EachFormOfTheProgress) {
  struct Case {
    const char* name;
    std::function<void(update::StatusView*)> show;
    Events events;
  };
  const Case cases[] = {
      {"with a length", Show20000, kEvents20000},
      // Without a usable length: the bytes alone, and a bar that pulses instead of filling.
      {"without a length",
       [](update::StatusView* view) {
         ShowDownloadStart(view, 0);
         ShowDownloadStep(view, 7, 0);
       },
       {"pos:0", "text:0 字节", "pulse", "text:7 字节"}},
      {"a negative length is none",
       [](update::StatusView* view) {
         ShowDownloadStart(view, -5);
         ShowDownloadStep(view, 15360, -5);
       },
       {"pos:0", "text:0 字节", "pulse", "text:15360 字节"}},
      // Past 42949672 bytes, done * 100 no longer fits in 32 bits.
      {"the percentage of a large body is formed in 64 bits",
       [](update::StatusView* view) { ShowDownloadStep(view, 43008000, 45000000); },
       {"pos:43008000", "text:43008000 / 45000000 字节(95%)"}},
      {"a body longer than announced runs past 100",
       [](update::StatusView* view) { ShowDownloadStep(view, 30000, 20000); },
       {"pos:30000", "text:30000 / 20000 字节(150%)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStatusView view;
    c.show(&view);
    EXPECT_EQ(view.Events(), c.events);
  }
}

// The label and the bar are two controls of one view: IsControlAlive is asked of the one an
// operation is for, and a label text follows only a bar operation that was made.
TEST(ProgressViewTest, EachControlIsUpdatedOnlyWhileItLives) {
  const Events barEvents = {"range:20000", "pos:0", "pos:15360", "pos:20000"};
  struct Case {
    const char* name;
    bool noView;
    bool labelAlive;
    bool barAlive;
    Events events;
  };
  const Case cases[] = {
      {"both alive", false, true, true, kEvents20000},
      {"bar destroyed", false, true, false, {}},
      {"label destroyed", false, false, true, barEvents},
      {"both destroyed", false, false, false, {}},
      {"no view", true, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStatusView view;
    view.SetAlive(StatusControl::Label, c.labelAlive);
    view.SetAlive(StatusControl::ProgressBar, c.barAlive);
    Show20000(c.noView ? nullptr : &view);
    EXPECT_EQ(view.Events(), c.events);
  }
}

// The window closes while the download runs: the control dies just after the bar's first move.
TEST(ProgressViewTest, ControlDestroyedDuringTheDownloadIsLeftAlone) {
  struct Case {
    const char* name;
    StatusControl dies;
    Events events;
  };
  const Case cases[] = {
      // The label still follows the move that was made, then changes no more with the bar.
      {"bar",
       StatusControl::ProgressBar,
       {"range:20000", "pos:0", "text:0 / 20000 字节", "pos:15360",
        "text:15360 / 20000 字节(76%)"}},
      {"label",
       StatusControl::Label,
       {"range:20000", "pos:0", "text:0 / 20000 字节", "pos:15360", "pos:20000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookedView view;
    view.afterPos = [&](std::int32_t pos) {
      if (pos == 15360) view.SetAlive(c.dies, false);
    };
    Show20000(&view);
    EXPECT_EQ(view.Events(), c.events);
  }
}

}  // namespace
