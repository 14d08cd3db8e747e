// A name server that never answers, for the tests of the update check's name
// lookup. A child process enters private network and mount namespaces (as a
// mapped root in a user namespace when it is not root already), brings up
// its own loopback, mounts a resolver configuration naming 127.0.0.1 over
// /etc/resolv.conf (and "hosts: files dns" over /etc/nsswitch.conf), binds a
// UDP socket on 127.0.0.1:53 that is never read, and runs the test's body
// there. Afterwards it counts the questions for kSilentName the socket
// holds. Nothing leaves the child: the mounts and the network are its own.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "scratch_folder.h"

namespace update_test {

// A name no hosts file holds, so only the name server could answer it.
constexpr char kSilentName[] = "updates.korvu.test";

struct SilentResolverRun {
  std::string skipped;  // why the namespaces could not be made; empty when the body ran
  bool finished = false;  // the body came back within the limit
  std::string report;     // what the body returned
  int questions = 0;      // A questions for kSilentName that reached the server
};

namespace silent_resolver_detail {

inline bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return bool(out);
}

inline bool enter_namespaces(std::string& why) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0) return true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    why = std::string("no private namespaces: ") + std::strerror(errno);
    return false;
  }
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    why = "cannot map the user into its namespace";
    return false;
  }
  return true;
}

inline bool loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = short(request.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The A questions for kSilentName among the datagrams waiting on fd.
inline int count_questions(int fd) {
  std::string wanted;  // the name as labels
  std::string name = kSilentName;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    wanted += char(dot - start);
    wanted += name.substr(start, dot - start);
    start = dot + 1;
  }
  wanted += '\0';
  wanted += std::string("\0\x01", 2);  // type A
  int count = 0;
  unsigned char datagram[512];
  for (;;) {
    const ssize_t n = recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0) break;
    const std::string body(reinterpret_cast<const char*>(datagram), std::size_t(n));
    if (body.size() >= 12 + wanted.size() && body.compare(12, wanted.size(), wanted) == 0) ++count;
  }
  return count;
}

// Runs in the forked child; never returns.
[[noreturn]] inline void child(int out, const std::string& folder, const std::function<std::string()>& body) {
  auto finish = [out](const std::string& message) {
    std::size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t n = write(out, message.data() + sent, message.size() - sent);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    _exit(0);
  };
  std::string why;
  if (!enter_namespaces(why)) finish("skip " + why);
  // Private first, so that nothing mounted below reaches the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    finish(std::string("skip cannot make the mounts private: ") + std::strerror(errno));
  if (mount((folder + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
      mount((folder + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    finish(std::string("skip cannot replace the resolver configuration: ") + std::strerror(errno));
  if (!loopback_up()) finish(std::string("skip cannot bring up the loopback: ") + std::strerror(errno));
  const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    finish(std::string("skip cannot bind the name server's port: ") + std::strerror(errno));
  const std::string report = body();
  finish("ran " + std::to_string(count_questions(server)) + "\n" + report);
  _exit(0);  // finish does not return
}

}  // namespace silent_resolver_detail

// Runs body in the child described above, with options as the resolver's
// options line ("timeout:20 attempts:2"). A child that has not answered
// within limit_seconds is killed: finished is then false.
inline SilentResolverRun run_with_silent_resolver(const std::string& options, int limit_seconds,
                                                  const std::function<std::string()>& body) {
  SilentResolverRun run;
  ScratchFolder folder;
  if (!silent_resolver_detail::write_text(folder / "resolv.conf", "nameserver 127.0.0.1\noptions " + options + "\n") ||
      !silent_resolver_detail::write_text(folder / "nsswitch.conf", "hosts: files dns\n")) {
    run.skipped = "cannot write the resolver configuration";
    return run;
  }
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    run.skipped = "no pipe";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    silent_resolver_detail::child(channel[1], folder.path(), body);
  }
  close(channel[1]);
  std::string message;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  bool ended = pid < 0;
  while (!ended) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p{channel[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) == 0) break;
    char buffer[4096];
    const ssize_t n = read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ended = true;
    else message.append(buffer, std::size_t(n));
  }
  close(channel[0]);
  if (pid > 0) {
    if (!ended) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (message.compare(0, 5, "skip ") == 0) {
    run.skipped = message.substr(5);
  } else if (ended && message.compare(0, 4, "ran ") == 0) {
    run.finished = true;
    const std::size_t line = message.find('\n');
    run.questions = std::stoi(message.substr(4, line - 4));
    run.report = message.substr(line + 1);
  }
  return run;
}

}  // namespace update_test
