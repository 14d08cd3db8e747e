/*
 * Checks the stop flag and the observer pointer that a task gets through Runnable. Stopping lasts:
 * a later run still answers true but leaves the flag set. The observer is kept by address, so
 * texts land in the caller's own object.
 */
#include "bundle_adjustment/runnable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class RecordingObserver : public ProcessObserver {
 public:
  void notify(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

TEST(Runnable, DummyTaskStartsRunningAndStopsForGood) {
  DummyRunnable task;
  EXPECT_FALSE(task.isStopped());
  EXPECT_FALSE(task.isStopping());
  EXPECT_TRUE(task.run());
  EXPECT_EQ(task.observer, nullptr);
  task.stop();
  EXPECT_TRUE(task.isStopped());
  EXPECT_TRUE(task.isStopping());
  EXPECT_TRUE(task.run());
  EXPECT_TRUE(task.isStopped());
}

TEST(Runnable, ObserverReceivesTextsThroughTheBase) {
  DummyRunnable task;
  RecordingObserver observer;
  Runnable& base = task;
  base.setObserver(observer);
  ASSERT_EQ(task.observer, &observer);
  task.observer->notify("Undistorting a.jpg");
  EXPECT_EQ(observer.texts, std::vector<std::string>{"Undistorting a.jpg"});
}

TEST(Runnable, StopFromAnotherThreadIsSeen) {
  DummyRunnable task;
  // The loop ends only once this thread sees the other's write, so a lost write shows as a hang,
  // not a failure.
  std::thread stopper([&task] { task.stop(); });
  while (!task.isStopped()) std::this_thread::yield();
  stopper.join();
  EXPECT_TRUE(task.isStopping());
}

}  // namespace
