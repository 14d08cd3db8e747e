#include "update/fork_guard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <signal.h>
#include <stdio_ext.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>

#include "update/tls_channel.h"

namespace {
bool in_ending_child = false;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The children of end_child() below end through exit(), where the leak
// checker would count what a fork leaves a child on purpose (the parent's
// table of running lookups, whose entries belong to the parent's threads).
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return in_ending_child ? 1 : 0; }
#endif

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

// A fork gave up on thread A, stuck inside; B entered after that, and A
// left while B was inside. The next fork must wait for B as for any thread
// inside (here B leaves 0.3 s into it), and must not mark the child: the
// thread it gave up on is gone. A count of the threads given up on, which
// A's leaving does not lower while B is inside, passed A's place to B.
TEST(ForkGuard, AThreadThatEntersAfterOneWasGivenUpOnIsWaitedFor) {
  std::promise<void> a_inside, a_release, b_inside, b_go;
  std::shared_future<void> a_released = a_release.get_future().share();
  std::shared_future<void> b_going = b_go.get_future().share();
  std::atomic<bool> b_left{false};
  std::thread a([&] {
    const OpenSslSection section;
    a_inside.set_value();
    a_released.wait();
  });
  a_inside.get_future().wait();
  ASSERT_EQ(fork_and_ask_child(), 1);  // gave up on A
  std::thread b([&] {
    const OpenSslSection section;
    b_inside.set_value();
    b_going.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    b_left = true;
  });
  b_inside.get_future().wait();
  a_release.set_value();
  a.join();
  b_go.set_value();
  EXPECT_EQ(fork_and_ask_child(), 0);
  EXPECT_TRUE(b_left);
  b.join();
}

// ---- The end of the process ----------------------------------------------------

// What a child reports on its pipe from inside OpenSSL's own exit-time
// cleanup, which it registers with OpenSSL after starting it.
int cleanup_report_fd = -1;
std::atomic<char> cleanup_sees{'?'};
void report_from_openssl_cleanup() {
  const char seen = cleanup_sees.load();
  const ssize_t written = write(cleanup_report_fd, &seen, 1);
  (void)written;
}

struct ChildEnd {
  std::string report;  // all the child wrote to its pipe
  int status = -1;     // its exit status; -1 when it died by a signal or had to be killed
};

// Forks a child that starts OpenSSL as a check does, registers the report
// above, runs body (given the pipe's writing end) and calls exit(status).
// A child still there after 30 s is killed.
ChildEnd end_child(int status, const std::function<void(int)>& body) {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    in_ending_child = true;
    close(report[0]);
    cleanup_report_fd = report[1];
    if (!initialize_ssl_library(true) || OPENSSL_atexit(report_from_openssl_cleanup) != 1) _exit(99);
    body(report[1]);
    exit(status);
  }
  close(report[1]);
  ChildEnd end;
  char buffer[256];
  for (;;) {
    pollfd readable{report[0], POLLIN, 0};
    if (poll(&readable, 1, 30000) != 1) {
      kill(child, SIGKILL);
      break;
    }
    const ssize_t got = read(report[0], buffer, sizeof buffer);
    if (got <= 0) break;
    end.report.append(buffer, std::size_t(got));
  }
  close(report[0]);
  int how = 0;
  while (waitpid(child, &how, 0) < 0) {
  }
  if (WIFEXITED(how)) end.status = WEXITSTATUS(how);
  return end;
}

// A detached thread of the child's own, as a check thread is.
void in_a_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// The process ends while a thread is inside; it steps out 0.3 s later. The
// end waits for it, so OpenSSL's cleanup only runs once it is out ('L');
// without the wait the cleanup ran while it was inside ('I').
TEST(OpenSslAtExit, TheEndWaitsForAThreadInsideBeforeOpenSslCleansUp) {
  const ChildEnd end = end_child(7, [](int) {
    cleanup_sees = 'I';
    auto* inside = new std::promise<void>;  // outlives the child's stack
    std::future<void> entered = inside->get_future();
    in_a_thread([inside] {
      const OpenSslSection section;
      inside->set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cleanup_sees = 'L';
    });
    entered.wait();
  });
  EXPECT_EQ(end.report, "L");
  EXPECT_EQ(end.status, 7);
}

// A C++ stream buffer that holds what it is given until it is flushed, as
// the console capture's file stream does, and then writes it to fd.
class HeldUntilFlushed : public std::streambuf {
 public:
  explicit HeldUntilFlushed(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) held_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    held_.append(text, std::size_t(count));
    return count;
  }
  int sync() override {
    const bool all = write(fd_, held_.data(), held_.size()) == ssize_t(held_.size());
    held_.clear();
    return all ? 0 : -1;
  }

 private:
  int fd_;
  std::string held_;
};

// A thread that never steps out, holding the lock of one C stream or none
// (OpenSSL reading a configuration file that never ends holds that file's):
// after its wait the process ends at once with the status it was given,
// OpenSSL's cleanup not run under the thread. Before that, what stdout
// ("C") and the C++ standard streams ("C++") hold is written out wherever
// that takes no lock the thread holds; the C++ streams may flush into
// stdout or stderr, so they wait for neither. An end that waited for a lock
// the thread holds never came: the child was killed.
TEST(OpenSslAtExit, AThreadThatStaysInsideEndsTheProcessWithItsStatusWhateverLockItHolds) {
  static FILE* locked = nullptr;
  const struct {
    const char* holds;
    std::function<FILE*()> stream;  // the one the thread locks; nullptr for none
    const char* written;
  } cases[] = {
      {"no stream", [] { return nullptr; }, "C++C"},
      {"a file of its own", [] { return fopen("/dev/null", "r"); }, "C++C"},
      {"stdout", [] { return stdout; }, ""},
      {"stderr", [] { return stderr; }, "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holds);
    const ChildEnd end = end_child(5, [&c](int report_fd) {
      __fpurge(stdout);  // what the parent had buffered is the parent's to write
      dup2(report_fd, STDOUT_FILENO);
      fputs("C", stdout);  // left in the stream's buffer
      // Kept to the end, as the capture's is: no destructor of its own
      // runs among the exit handlers ahead of the guard's.
      std::cout.rdbuf(new HeldUntilFlushed(report_fd));
      std::cout << "C++";
      locked = c.stream();
      auto* inside = new std::promise<void>;
      std::future<void> entered = inside->get_future();
      in_a_thread([inside] {
        const OpenSslSection section;
        if (locked) flockfile(locked);
        inside->set_value();
        for (;;) pause();
      });
      entered.wait();
    });
    EXPECT_EQ(end.report, c.written);
    EXPECT_EQ(end.status, 5);
  }
}

// A thread that only waits as the process ends holds nothing up, and once
// its wait is over it does not come back inside: here the wait ends from
// OpenSSL's cleanup itself, which then looks 0.2 s later whether the thread
// came back ('B') or stayed out ('O').
TEST(OpenSslAtExit, AThreadWaitingAsTheProcessEndsStaysOut) {
  static int wake = -1;
  static std::atomic<bool> came_back{false};
  const ChildEnd end = end_child(0, [](int) {
    wake = eventfd(0, EFD_CLOEXEC);
    auto* waiting = new std::promise<void>;
    std::future<void> started = waiting->get_future();
    in_a_thread([waiting] {
      const OpenSslSection section;
      waiting->set_value();
      ChannelDeadline(60000, -1).wait(wake, POLLIN);
      came_back = true;
    });
    started.wait();
    OPENSSL_atexit([] {
      const uint64_t one = 1;
      const ssize_t written = write(wake, &one, sizeof one);
      (void)written;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cleanup_sees = came_back ? 'B' : 'O';
    });
  });
  EXPECT_EQ(end.report, "O");
  EXPECT_EQ(end.status, 0);
}

}  // namespace
