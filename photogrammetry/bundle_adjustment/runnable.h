// Cancellable tasks. Long operations take a Runnable through which a caller
// can ask them to stop (they poll isStopped between units of work) and
// receive progress texts (sent to the observer's notify when one is set).
// DummyRunnable is the do-nothing task for callers that give none.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Receives progress texts. The library has no implementation of its own;
// native callers supply one.
class ProcessObserver {
 public:
  virtual ~ProcessObserver() = default;
  // One progress text, for example a line beginning "Undistorting ".
  virtual void notify(const std::string& text) = 0;
};

class Runnable {
 public:
  Runnable() = default;
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;
  virtual ~Runnable() = 0;

  // The task's work; true on success.
  virtual bool run() = 0;
  // Asks the task to stop; one-way. Safe to call from another thread.
  virtual void stop() { stopped.store(true); }
  // Progress texts go to observer from now on; it must outlive the task.
  virtual void setObserver(ProcessObserver& o) { observer = &o; }
  // Whether stop was called (both ask the same flag).
  virtual bool isStopping() const { return stopped.load(); }
  virtual bool isStopped() const { return stopped.load(); }

  // Null, or the receiver of progress texts.
  ProcessObserver* observer = nullptr;
  std::atomic<bool> stopped{false};
  int32_t reserved_first = 0;
  int32_t reserved_second = 0;
};

inline Runnable::~Runnable() = default;

// The task that does nothing: never stopped unless asked, run() is true.
class DummyRunnable : public Runnable {
 public:
  DummyRunnable() = default;
  bool run() override { return true; }
};
