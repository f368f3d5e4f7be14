#include "app/gtk/GtkStatusView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using update::StatusControl;

// Stands in for the launcher window: records each operation with the thread it ran on. The
// record lives apart from the target so a test can destroy the target and still look at it.
struct Record {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;

  void Add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t Size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

class RecordingTarget : public app::GtkStatusView::Target {
 public:
  explicit RecordingTarget(Record& record) : record_(record) {}
  void ShowStatusText(const std::string& text) override { record_.Add("text:" + text); }
  void ShowProgressRange(std::int32_t total) override {
    record_.Add("range:" + std::to_string(total));
  }
  void ShowProgressPos(std::int32_t pos) override { record_.Add("pos:" + std::to_string(pos)); }
  void ShowProgressPulse() override { record_.Add("pulse"); }
  void HandleCloseRequest() override { record_.Add("close"); }
  void ShowProgramMessage(const std::string& text) override { record_.Add("message:" + text); }

 private:
  Record& record_;
};

// The test's thread plays the window's thread and runs the global default main context, as the
// launcher's window does. That context is also the worker's own default, which is what would let
// a careless hand-over run an operation on the worker itself.
class GtkStatusViewTest : public testing::Test {
 protected:
  GtkStatusViewTest()
      : context_(g_main_context_ref(g_main_context_default())),
        view_(app::GtkStatusView::Create()) {}
  ~GtkStatusViewTest() override {
    view_->Detach();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    view_.reset();
    g_main_context_unref(context_);
  }

  // Runs the window's side until `done` or the time limit; false on the time limit.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  GMainContext* context_;
  std::shared_ptr<app::GtkStatusView> view_;
  Record record_;
};

TEST_F(GtkStatusViewTest, OperationsRunOnTheWindowThreadInCallOrderAndEachWaitsForIt) {
  RecordingTarget target(record_);
  view_->Attach(target);

  struct Step {
    std::function<void(app::GtkStatusView&)> call;
    std::string event;
  };
  const std::vector<Step> steps = {
      {[](auto& v) { v.SetStatusText("启动"); }, "text:启动"},
      {[](auto& v) { v.SetProgressRange(1000); }, "range:1000"},
      {[](auto& v) { v.SetProgressPos(250); }, "pos:250"},
      {[](auto& v) { v.PulseProgress(); }, "pulse"},
      {[](auto& v) { v.SetStatusText(""); }, "text:"},
      {[](auto& v) { v.SetProgressPos(-1); }, "pos:-1"},
      {[](auto& v) { v.ShowMessage("missing"); }, "message:missing"},
      {[](auto& v) { v.RequestClose(); }, "close"},
  };
  std::atomic<bool> finished = false;
  std::vector<std::size_t> seenOnReturn;
  std::thread worker([&] {
    for (const Step& step : steps) {
      step.call(*view_);
      // Synchronous: the window's thread has carried the operation out before it returns.
      seenOnReturn.push_back(record_.Size());
    }
    finished = true;
  });
  const bool done = RunUntil([&] { return finished.load(); });
  worker.join();
  ASSERT_TRUE(done);

  std::vector<std::string> expected;
  std::vector<std::size_t> expectedSeen;
  for (const Step& step : steps) {
    expected.push_back(step.event);
    expectedSeen.push_back(expected.size());
  }
  EXPECT_EQ(record_.events, expected);
  EXPECT_EQ(seenOnReturn, expectedSeen);
  for (const auto& id : record_.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(GtkStatusViewTest, AnUpdateMadeBeforeTheWindowLoopRunsCompletesWhenItRuns) {
  RecordingTarget target(record_);
  view_->Attach(target);
  std::atomic<bool> returned = false;
  std::thread worker([&] {
    view_->SetStatusText("first");
    returned = true;
  });

  // Nobody runs the context yet: the update must neither run on the worker nor return.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
  EXPECT_EQ(record_.Size(), 0u);

  const bool done = RunUntil([&] { return returned.load(); });
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(record_.events, std::vector<std::string>{"text:first"});
}

TEST_F(GtkStatusViewTest, WindowGoneReleasesTheWaitingWorkerAndLaterCallsReturnAtOnce) {
  auto target = std::make_unique<RecordingTarget>(record_);
  view_->Attach(*target);
  EXPECT_TRUE(view_->IsControlAlive(StatusControl::Label));
  EXPECT_TRUE(view_->IsControlAlive(StatusControl::ProgressBar));

  // The worker's update is queued but the window's thread never gets to it before the window
  // goes; the worker holds its own share of the view, as the launcher's worker does.
  std::shared_ptr<app::GtkStatusView> workerView = view_;
  auto pending =
      std::async(std::launch::async, [workerView] { workerView->SetStatusText("pending"); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
  view_->Detach();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);

  // Every later operation returns at once, from a worker thread as in the launcher.
  auto later = std::async(std::launch::async, [workerView] {
    workerView->SetStatusText("late");
    workerView->SetProgressRange(5);
    workerView->SetProgressPos(3);
    workerView->ShowMessage("late message");
    workerView->RequestClose();
    return std::make_pair(workerView->IsControlAlive(StatusControl::Label),
                          workerView->IsControlAlive(StatusControl::ProgressBar));
  });
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(later.get(), std::make_pair(false, false));

  // The window's parts are gone; the update that was still queued must not reach them.
  target.reset();
  view_.reset();
  while (g_main_context_iteration(context_, FALSE)) {
  }
  EXPECT_EQ(record_.Size(), 0u);
  view_ = std::move(workerView);
}

TEST_F(GtkStatusViewTest, ControlsCountAsAbsentBeforeTheWindowAttaches) {
  EXPECT_FALSE(view_->IsControlAlive(StatusControl::Label));
  EXPECT_FALSE(view_->IsControlAlive(StatusControl::ProgressBar));
  // Nothing runs the context: an operation that waited for the window would never return.
  auto call = std::async(std::launch::async, [this] { view_->SetStatusText("early"); });
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  EXPECT_EQ(record_.Size(), 0u);
}

}  // namespace
