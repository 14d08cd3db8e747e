#include "update/name_lookup.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "silent_name_server.h"

namespace {

using update_test::kSilentName;

TEST(LookUpHost, NamesAndAddressesOfThisMachine) {
  struct Case {
    std::string host;
    bool found;
    std::string error;
  } cases[] = {
      {"localhost", true, ""},
      {"127.0.0.1", true, ""},
      {"::1", true, ""},
      {"", false, gai_strerror(EAI_NONAME)},
      {std::string("localhost\0.example", 17), false, gai_strerror(EAI_NONAME)},
  };
  for (const auto& c : cases) {
    HostAddresses addresses;
    std::string error;
    EXPECT_EQ(look_up_host(c.host, ChannelDeadline(10000, -1), addresses, error), c.found) << c.host;
    EXPECT_EQ(addresses.list() != nullptr, c.found) << c.host;
    if (!c.found) {
      EXPECT_EQ(error, c.error) << c.host;
    }
  }
}

TEST(LookUpHost, NothingIsAskedOnceTheDeadlinePassedOrACancelCame) {
  const int cancel = eventfd(0, EFD_CLOEXEC);
  const uint64_t one = 1;
  ASSERT_EQ(write(cancel, &one, sizeof one), ssize_t(sizeof one));
  HostAddresses addresses;
  std::string error;
  EXPECT_FALSE(look_up_host("localhost", ChannelDeadline(-1, -1), addresses, error));
  EXPECT_EQ(error, std::strerror(ETIMEDOUT));
  EXPECT_FALSE(look_up_host("localhost", ChannelDeadline(10000, cancel), addresses, error));
  EXPECT_EQ(error, std::strerror(ECANCELED));
  EXPECT_EQ(addresses.list(), nullptr);
  close(cancel);
}

int thread_count() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The caller gives up at its deadline; the resolver gives up a little later
// and its thread frees what it found and ends (the sanitized build sees any
// use of memory the caller already let go).
TEST(LookUpHost, ALookupThatOutlivesItsCallerCleansUpAfterItself) {
  const auto run = update_test::run_with_silent_resolver("timeout:1 attempts:1", 15, [] {
    const int before = thread_count();
    HostAddresses addresses;
    std::string error;
    const bool found = look_up_host(kSilentName, ChannelDeadline(200, -1), addresses, error);
    const int during = thread_count();
    int after = during;
    for (int i = 0; i < 100 && after > before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      after = thread_count();
    }
    return std::to_string(found) + " " + std::to_string(during - before) + " " + std::to_string(after - before) +
           " " + error;
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.report, std::string("0 1 0 ") + std::strerror(ETIMEDOUT));
  EXPECT_EQ(run.questions, 1);
}

// The resolver gives up after 1 s here. A first caller gives up at 0.2 s and
// leaves its lookup running; a second caller comes meanwhile and waits 5 s:
// it waits for that lookup instead of starting another and gets its answer,
// the resolver's own error. Once the lookup is over, a third caller starts
// one of its own. Two questions reach the name server in all.
TEST(LookUpHost, ACallerWaitsForTheRunningLookupOfTheSameName) {
  const auto run = update_test::run_with_silent_resolver("timeout:1 attempts:1", 20, [] {
    std::string report;
    for (const int wait_ms : {200, 5000, 200}) {
      HostAddresses addresses;
      std::string error;
      look_up_host(kSilentName, ChannelDeadline(wait_ms, -1), addresses, error);
      report += error + "\n";
    }
    return report;
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.report, std::string(std::strerror(ETIMEDOUT)) + "\n" + gai_strerror(EAI_AGAIN) + "\n" +
                            std::strerror(ETIMEDOUT) + "\n");
  EXPECT_EQ(run.questions, 2);
}

// Twenty callers at once, each giving up at 0.3 s: one lookup, one question,
// and afterwards one thread more than before (the lookup's, which the
// resolver holds 20 s).
TEST(LookUpHost, CallersAtOnceShareOneLookup) {
  const auto run = update_test::run_with_silent_resolver("timeout:20 attempts:1", 20, [] {
    const int before = thread_count();
    std::vector<std::thread> callers;
    for (int i = 0; i < 20; ++i)
      callers.emplace_back([] {
        HostAddresses addresses;
        std::string error;
        look_up_host(kSilentName, ChannelDeadline(300, -1), addresses, error);
      });
    for (auto& caller : callers) caller.join();
    return std::to_string(thread_count() - before);
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.report, "1");
  EXPECT_EQ(run.questions, 1);
}

// The lookups of a parent run on threads a forked child does not have: the
// child's caller starts a lookup of its own (a second question) and gives up
// at its own deadline, instead of waiting for one that never ends there.
TEST(LookUpHost, AForkedChildStartsItsOwnLookup) {
  const auto run = update_test::run_with_silent_resolver("timeout:20 attempts:1", 20, [] {
    HostAddresses addresses;
    std::string error;
    look_up_host(kSilentName, ChannelDeadline(200, -1), addresses, error);
    const pid_t child = fork();
    if (child == 0) {
      HostAddresses mine;
      std::string why;
      const bool found = look_up_host(kSilentName, ChannelDeadline(300, -1), mine, why);
      _exit(!found && why == std::strerror(ETIMEDOUT) ? 0 : 1);
    }
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return std::to_string(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.report, "0");
  EXPECT_EQ(run.questions, 2);
}

}  // namespace
