// A download's progress recorded on its own thread and shown on the walk's: in the order it
// came, what came before the showing and what comes during it, until the download is over.
#include "update/RecordedProgress.h"

#include <gtest/gtest.h>

#include <chrono>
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
  EXPECT_EQ(progress.Step(15360, 20000), net::ProgressAnswer::carryOn);
  // The rest comes while the view shows, from the download's thread.
  std::thread download([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(progress.Step(20000, 20000), net::ProgressAnswer::carryOn);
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
    for (std::uint32_t done = 1; done <= kSteps; ++done) {
      ASSERT_EQ(progress.Step(done, 0), net::ProgressAnswer::carryOn);
    }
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
    EXPECT_EQ(progress.Step(10, 100), net::ProgressAnswer::carryOn);
    progress.Abandon();
    EXPECT_EQ(progress.Step(20, 100), net::ProgressAnswer::stop);
  }
}

}  // namespace
