// Tasks that stop at a chosen question, so that a test can stop a run at
// any point of it without timing.
//
// StopOnQuestion is stopped from a thread of its own when it is asked for
// the question-th time while counting is on. The asking thread waits until
// the stop has been made, so the stop lands at that question whatever the
// scheduling, and seen receives the state of the run at that moment.
#pragma once

#include <functional>
#include <thread>

#include "bundle_adjustment/runnable.h"

namespace ba_test {

class StopOnQuestion : public Runnable {
 public:
  explicit StopOnQuestion(int question) : question_(question) {}
  bool run() override { return true; }
  bool isStopped() const override {
    if (counting && ++asked == question_) {
      std::thread stopper([this] { const_cast<StopOnQuestion*>(this)->stop(); });
      stopper.join();
      if (seen) seen();
    }
    return Runnable::isStopped();
  }

  bool counting = true;
  mutable int asked = 0;
  std::function<void()> seen;

 private:
  int question_;
};

// A task that stops itself right after answering its question-th question
// (with "not stopped"): the stop lands between that question and the next.
class StopAfterAnswering : public Runnable {
 public:
  explicit StopAfterAnswering(int question) : question_(question) {}
  bool run() override { return true; }
  bool isStopped() const override {
    const bool answer = Runnable::isStopped();
    if (++asked == question_) const_cast<StopAfterAnswering*>(this)->stop();
    return answer;
  }
  mutable int asked = 0;

 private:
  int question_;
};

}  // namespace ba_test
