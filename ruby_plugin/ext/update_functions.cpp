// Ruby adapter of the update check. It raises nothing of its own: every
// failure, including one of the network, answers nil. The check runs on a
// detached thread of its own while the calling thread waits without the
// interpreter lock, so other Ruby threads go on meanwhile. The caller waits
// at most until the check's deadline and is never held by the check's
// thread: it is not joined, and a check the caller stops waiting for (an
// interrupt, the deadline) is told to end and left to finish by itself, or
// to stay stuck should OpenSSL never let it go.
//
// The interpreter calls the unblocking function for every interrupt, a mere
// Thread#wakeup included; the waiting thread then takes the lock back and
// lets the interpreter act on what is pending: Thread#raise, Timeout,
// Ctrl-C and kill raise there and end the call, while after a wakeup the
// thread simply waits on and the check never noticed.
//
// A check belongs to the process that started it. A child forked during a
// check (a trap handler runs in the waiting thread) has no check thread and
// shares the check's descriptors with its parent: its call answers nil at
// once and touches neither, so the parent's check goes on untouched. A
// check left to finish by itself is safe at the end of the process too:
// the fork guard (fork_guard.h) keeps it out of OpenSSL from the exit on,
// and is put in place by the calling thread before the check's starts.
#include "update_functions.h"

#include <poll.h>
#include <ruby/thread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "ruby_values.h"
#include "sanitizer_raise_hook.h"
#include "update/detached_thread.h"
#include "update/fork_guard.h"
#include "update/tls_channel.h"
#include "update/update_client.h"

namespace korvu_ext {

namespace {

using Clock = std::chrono::steady_clock;

const char kEditionTitle[] = "Korvu VR Dremal Training Edition";
const char kVersion[] = "1.37";
constexpr int kStatusUpToDate = 12;
// The check's own deadline ends this long before the caller stops waiting,
// so that a check that runs into it still closes its connection and reports
// before then.
constexpr int kWrapUpMs = 500;

// One draw in ten goes ahead, from a source the system seeds.
bool draw_says_ask() {
  std::random_device source;
  return std::uniform_int_distribution<int>(0, 9)(source) == 0;
}

void log_line(const std::string& text) { std::clog << text << std::endl; }

// The line of a call whose process was forked during its check: the check
// and its thread are the parent's.
void log_left_to_parent() {
  log_line("Error: Update check left to the parent process: this process was forked during it.");
}

void signal_descriptor(int fd) {
  const uint64_t one = 1;
  const ssize_t written = write(fd, &one, sizeof one);
  (void)written;  // a counter already at its maximum is still readable
}

// What the calling thread and the check's thread share. Each holds one
// reference and whoever lets go last frees it and closes its descriptors,
// so a check the caller left behind touches nothing freed. Everything the
// check needs was read under the interpreter lock before it started.
struct SharedCheck {
  UpdateSettings settings;
  ChannelTimeouts timeouts;  // cancel_fd ends the check
  int done_fd = -1;          // written by the check's thread once it has answered
  std::atomic<bool> done{false};
  std::string text;
  std::string log;  // the check's own lines, shown by the caller that takes its answer
  int status = kUpdateNoSession;
  std::atomic<int> owners{2};
};

void release(SharedCheck* check) {
  if (check->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (const int fd : {check->timeouts.cancel_fd, check->done_fd})
    if (fd >= 0) close(fd);
  delete check;
}

// The check's own thread: no Ruby API here. Its OpenSSL work, to the
// freeing of the thread's own OpenSSL state, is one section of the fork
// guard, so a fork never copies OpenSSL halfway through it.
void* run_check(void* data) {
  auto* check = static_cast<SharedCheck*>(data);
  {
    const OpenSslSection inside;
    const CheckLogCollector collector(check->log);
    check->status = GeneralOptimization::get_updates_from_server(check->settings, kEditionTitle, kVersion,
                                                                 check->timeouts, check->text);
    end_openssl_on_this_thread();
  }
  check->done.store(true, std::memory_order_release);
  signal_descriptor(check->done_fd);
  release(check);
  return nullptr;
}

// The eventfd the unblocking function writes to wake this Ruby thread's
// wait. It lives as long as the thread, so that an unblocking function the
// interpreter calls late, even from a signal handler, writes to it and to
// no other file: the worst it does is one more round of waiting. A forked
// child makes its own; the one it inherited is its parent's too.
int wake_descriptor() {
  struct Wake {
    int fd = -1;
    pid_t pid = 0;
    ~Wake() {
      if (fd >= 0) close(fd);
    }
  };
  thread_local Wake wake;
  if (wake.fd >= 0 && wake.pid != getpid()) {
    close(wake.fd);
    wake.fd = -1;
  }
  if (wake.fd < 0) {
    wake.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake.pid = getpid();
  }
  return wake.fd;
}

// The calling side of one check.
struct UpdateCall {
  SharedCheck* check = nullptr;
  pid_t owner = 0;            // the process that started the check
  Clock::time_point give_up;  // the caller waits no longer than this
  int wake_fd = -1;
  bool settled = false;  // the call's answer and log line are given
};

struct WaitRound {
  int done_fd;
  int wake_fd;
  int timeout_ms;
};

// Runs without the interpreter lock: waits until the check has answered,
// the unblocking function ran, a signal came to this thread, or the time is
// up, whichever comes first.
void* wait_for_check(void* data) {
  const auto* round = static_cast<const WaitRound*>(data);
  pollfd waits[2] = {{round->done_fd, POLLIN, 0}, {round->wake_fd, POLLIN, 0}};
  if (poll(waits, 2, round->timeout_ms) > 0 && waits[1].revents != 0) {
    uint64_t count = 0;
    const ssize_t taken = read(round->wake_fd, &count, sizeof count);
    (void)taken;  // an unread count only brings one more round
  }
  return nullptr;
}

// Async-signal-safe, as the interpreter is told: one write to a descriptor
// that outlives the call.
void wake_waiter(void* data) { signal_descriptor(int(reinterpret_cast<intptr_t>(data))); }

VALUE check_and_answer(VALUE data) {
  auto* call = reinterpret_cast<UpdateCall*>(data);
  SharedCheck* check = call->check;
  // Each round ends when the check answers, the unblocking function ran or
  // the time is up. A pending interrupt raises from rb_nogvl once the lock
  // is back; when it returns all the same, nothing was pending (a wakeup, or
  // a trap handler that returned) and the check is waited for again.
  while (!check->done.load(std::memory_order_acquire)) {
    if (getpid() != call->owner) {
      call->settled = true;
      log_left_to_parent();
      return Qnil;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(call->give_up - Clock::now()).count();
    if (left <= 0) {
      call->settled = true;
      log_line("Error: Update check did not end within " + std::to_string(kUpdateCheckDeadlineMs / 1000) + " seconds.");
      return Qnil;
    }
    WaitRound round{check->done_fd, call->wake_fd, int(left)};
    rb_nogvl(wait_for_check, &round, wake_waiter, reinterpret_cast<void*>(intptr_t(call->wake_fd)),
             RB_NOGVL_UBF_ASYNC_SAFE);
  }
  call->settled = true;
  std::clog << check->log << std::flush;
  if (check->status == kStatusUpToDate) return make_utf8_string("0");
  // The text as the service sent it, in UTF-8 whatever its bytes, as the
  // documentation says.
  if (check->status == 0 && !check->text.empty()) return rb_utf8_str_new(check->text.data(), long(check->text.size()));
  return Qnil;
}

// Lets go of the check, however the call ended. A check that has not
// answered is told to end and left to its thread; nothing here waits for it.
VALUE release_call(VALUE data) {
  // After an interrupt the interpreter jumped here over the frames of the
  // wait (Timeout's by a throw, which leaves no sign): a sanitized build must
  // forget their stack poison first.
  forget_stack_below();
  auto* call = reinterpret_cast<UpdateCall*>(data);
  SharedCheck* check = call->check;
  if (getpid() != call->owner) {
    // The child of a fork made during the check. Its copies of the check's
    // descriptors are closed (the parent's stay open); the shared part is
    // left as it is, since the parent's check thread may have been writing it.
    if (!call->settled) log_left_to_parent();
    for (const int fd : {check->timeouts.cancel_fd, check->done_fd}) close(fd);
    delete call;
    return Qnil;
  }
  if (!check->done.load(std::memory_order_acquire)) {
    signal_descriptor(check->timeouts.cancel_fd);
    if (!call->settled) log_line("Error: Update check interrupted.");
  } else if (!call->settled) {
    std::clog << check->log << std::flush;  // it answered as the interrupt came
  }
  release(check);
  delete call;
  return Qnil;
}

}  // namespace

/*
 * call-seq:
 *   KorvuExt.get_updates(force) -> String or nil
 *
 * Asks the configured update service whether a newer version is out: when
 * +force+ is exactly +true+, and otherwise on about one call in ten (nil
 * without contacting the service on the others). Answers the service's
 * update text, "0" when the service says this version is current, and nil
 * for every failure: no host or credentials configured (see the README), a
 * credential file that is missing or not a regular file, a CA or client
 * certificate file that another user than the caller or root owns or that
 * its group or others may write, a key file that its group or others may
 * read, a server whose certificate does not verify or does not name the
 * host in its subjectAltName, any name lookup, network or protocol error,
 * and a check that cannot start because no thread can be made. Raises
 * nothing of its own.
 *
 * The text is a UTF-8 String holding the bytes as the service sent them; a
 * text that is not valid UTF-8 keeps its bytes and answers false to
 * String#valid_encoding?.
 *
 * The whole check (name lookup, connection on either port, TLS, request and
 * reply) ends after 30 seconds at most, whatever the name servers, the
 * service or the check's own thread do. Other threads run while it waits;
 * Thread#raise, Timeout, Ctrl-C and Thread#kill end it at once with their
 * exception, while Thread#wakeup or Thread#run of the waiting thread leaves
 * it running.
 *
 * At most one name lookup of the update host runs at a time: a check that
 * finds one still running (left by a check that was interrupted, say) waits
 * for it, within its own 30 seconds, instead of starting another.
 *
 * A check belongs to the process that started it. In a child forked during
 * a check (from a trap handler, say) that call answers nil at once and the
 * parent's check goes on; the child's own later checks run as usual.
 *
 * The process may end in any way (the end of the script, +exit+, +abort+,
 * an uncaught exception) while checks run on other threads: checks left
 * behind never touch what OpenSSL frees as the process ends, whether the
 * module or the host loaded OpenSSL first, and the process ends at most 2
 * seconds later than it would without them (a check busy inside OpenSSL
 * is waited for that long; a check that only waits for the service is not
 * waited for). After those 2 seconds the process ends at once with its
 * exit status, without the exit handlers that remain. The C library's
 * stdout and stderr and the C++ standard streams (through their buffers,
 * and only while stdout and stderr are free) are flushed first, each unless
 * another thread holds its lock; nothing there waits for the dynamic
 * loader, which a check stuck loading a module for OpenSSL holds. Other C
 * streams are not flushed.
 */
VALUE get_updates(VALUE, VALUE force) {
  // While the stack is clean: a sanitized build learns here where this
  // thread's stack lies, which release_call cannot on stack left poisoned.
  forget_stack_below();
  const bool forced = is_flag_set(force);
  UpdateCall* call = nullptr;
  const VALUE ready = answer_or(Qfalse, [&] {
    if (!forced && !draw_says_ask()) return Qfalse;
    if (forked_inside_openssl()) {
      log_line("Error: Update check not started: this process was forked while OpenSSL was in use.");
      return Qfalse;
    }
    const auto started = Clock::now();
    call = new UpdateCall;
    SharedCheck* check = call->check = new SharedCheck;
    call->owner = getpid();
    call->give_up = started + std::chrono::milliseconds(kUpdateCheckDeadlineMs);
    call->wake_fd = wake_descriptor();
    check->settings = read_update_settings();
    check->timeouts.total_ms = kUpdateCheckDeadlineMs - kWrapUpMs;
    check->timeouts.cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    check->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (check->timeouts.cancel_fd < 0 || check->done_fd < 0 || call->wake_fd < 0) {
      log_line(std::string("Error: Could not start the update check: ") + std::strerror(errno));
      return Qfalse;
    }
    // OpenSSL registers its exit-time cleanup as it first starts, and the
    // guard of the end of the process must come after it with no end in
    // between. Holding the interpreter lock, this thread cannot be
    // overtaken by the end of a Ruby process, which begins only once every
    // other Ruby thread is gone. Should OpenSSL not start, the check's own
    // set-up fails and says so, as it always has.
    start_openssl_guarded_at_exit();
    const int error = start_detached_thread(run_check, check);
    if (error != 0) {
      log_line(std::string("Error: Could not start the update check: ") + std::strerror(error));
      return Qfalse;
    }
    return Qtrue;
  });
  if (ready != Qtrue) {
    if (call && call->check) {
      release(call->check);  // the share of a thread that never started
      release(call->check);
    }
    delete call;
    return Qnil;
  }
  return rb_ensure(check_and_answer, reinterpret_cast<VALUE>(call), release_call, reinterpret_cast<VALUE>(call));
}

}  // namespace korvu_ext
