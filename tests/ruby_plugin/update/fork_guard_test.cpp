#include "update/fork_guard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "update/tls_channel.h"

namespace {

// Forks a child that reports forked_inside_openssl(); answers its exit code
// (1 marked, 0 not) or -1 when it could not be forked or did not end by itself.
int fork_and_ask_child() {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(forked_inside_openssl() ? 1 : 0);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fork waits for a thread inside OpenSSL work to step out, and the child
// is not marked: here the thread leaves 0.3 s after the fork began waiting.
TEST(ForkGuard, AForkWaitsForTheThreadInside) {
  std::promise<void> inside;
  std::future<void> entered = inside.get_future();
  std::atomic<bool> left{false};
  std::thread thread([&] {
    const OpenSslSection section;
    inside.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    left = true;
  });
  entered.wait();
  const pid_t child = fork();
  if (child == 0) _exit(forked_inside_openssl() ? 1 : 0);
  const bool left_before_fork_returned = left;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  thread.join();
  EXPECT_TRUE(left_before_fork_returned);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A thread inside that only waits on a descriptor (through a channel
// deadline, as every wait of a check does) does not hold a fork: were it
// counted, the fork would give up on it after kForkWaitMs and mark the child.
TEST(ForkGuard, AThreadWaitingOnADescriptorDoesNotHoldAFork) {
  const int never = eventfd(0, EFD_CLOEXEC);
  const int stop = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(never, 0);
  ASSERT_GE(stop, 0);
  std::promise<void> waiting;
  std::future<void> started = waiting.get_future();
  std::thread thread([&] {
    const OpenSslSection section;
    waiting.set_value();
    ChannelDeadline(60000, stop).wait(never, POLLIN);  // until stop turns readable
  });
  started.wait();
  EXPECT_EQ(fork_and_ask_child(), 0);
  const uint64_t one = 1;
  EXPECT_EQ(write(stop, &one, sizeof one), ssize_t(sizeof one));
  thread.join();
  close(never);
  close(stop);
}

// A thread that never steps out holds a fork for kForkWaitMs only; that
// child is marked (its OpenSSL may be locked for good), and so is every
// child forked while the thread is inside, but not the parent. Once the
// thread has left, a fork finds nothing inside again.
TEST(ForkGuard, AThreadStuckInsideHoldsAForkNoLongerAndMarksTheChild) {
  std::promise<void> inside, release;
  std::future<void> entered = inside.get_future();
  std::shared_future<void> released = release.get_future().share();
  std::thread thread([&] {
    const OpenSslSection section;
    inside.set_value();
    released.wait();
  });
  entered.wait();
  EXPECT_EQ(fork_and_ask_child(), 1);
  EXPECT_EQ(fork_and_ask_child(), 1);
  EXPECT_FALSE(forked_inside_openssl());
  release.set_value();
  thread.join();
  EXPECT_EQ(fork_and_ask_child(), 0);
}

}  // namespace
