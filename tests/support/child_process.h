// Running a piece of a test in a forked child: to give it another user's
// identity, or to see it end at all when the fault under test is a call that
// never returns.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The uid and gid a second user runs with when the test runs as root.
constexpr uid_t kSecondUser = 65534;

inline bool can_take_second_user() { return ::geteuid() == 0; }

// Runs `body` in a child process that is killed after `seconds`; the child's
// exit code is what `body` answers. -1 when the child did not finish by
// itself (killed by the timer or crashed) or could not be started.
inline int run_in_child(const std::function<int()>& body, unsigned seconds = 20, bool second_user = false) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(seconds);
    if (second_user && (::setgroups(0, nullptr) != 0 || ::setresgid(kSecondUser, kSecondUser, kSecondUser) != 0 ||
                        ::setresuid(kSecondUser, kSecondUser, kSecondUser) != 0))
      ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
