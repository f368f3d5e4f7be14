// A download's progress recorded on its own thread and shown on the walk's: in the order it
// came, what came before the showing and what comes during it, until the download is over.
#include "update/RecordedProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/RecordingStatusView.h"

namespace {

using testing_support::RecordingStatusView;
using Events = std::vector<std::string>;

TEST(RecordedProgressTest, ShowsWhatCameBeforeThenFollowsTheRestUntilTheEnd) {
  update::RecordedProgress progress;
  progress.Start(20000);
  progress.Step(15360, 20000);
  // The rest comes while the view shows, from the download's thread.
  std::thread download([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    progress.Step(20000, 20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    progress.Finish();
  });
  RecordingStatusView view;
  progress.ShowOn(view);
  download.join();
  EXPECT_EQ(view.Events(),
            (Events{"range:20000", "pos:0", "text:0 / 20000 字节", "pos:15360",
                    "text:15360 / 20000 字节(76%)", "pos:20000", "text:20000 / 20000 字节(100%)"}));
}

TEST(RecordedProgressTest, ManyStepsFromAnotherThreadAreShownEachInOrder) {
  update::RecordedProgress progress;
  constexpr std::uint32_t kSteps = 2000;
  std::thread download([&] {
    progress.Start(0);
    for (std::uint32_t done = 1; done <= kSteps; ++done) progress.Step(done, 0);
    progress.Finish();
  });
  RecordingStatusView view;
  progress.ShowOn(view);
  download.join();
  const Events events = view.Events();
  ASSERT_EQ(events.size(), 2 + 2 * kSteps);
  for (std::uint32_t done = 1; done <= kSteps; ++done) {
    EXPECT_EQ(events[2 * done + 1], "text:" + std::to_string(done) + " 字节");
  }
}

// A download that failed before its body shows nothing; one whose showing was abandoned ends
// at its next step.
TEST(RecordedProgressTest, AFailedOrAbandonedDownload) {
  {
    update::RecordedProgress progress;
    progress.Finish();
    RecordingStatusView view;
    progress.ShowOn(view);
    EXPECT_TRUE(view.Events().empty());
  }
  {
    update::RecordedProgress progress;
    progress.Start(100);
    progress.Step(10, 100);
    progress.Abandon();
    EXPECT_THROW(progress.Step(20, 100), std::runtime_error);
  }
}

}  // namespace
