// Ruby adapter of the update check. It raises nothing of its own: every
// failure, including one of the network, answers nil. The check runs on a
// thread of its own while the calling thread waits without the interpreter
// lock, so other Ruby threads go on meanwhile. The interpreter calls the
// unblocking function for every interrupt, a mere Thread#wakeup included;
// the waiting thread then takes the lock back and lets the interpreter act
// on what is pending: Thread#raise, Timeout, Ctrl-C and kill raise there and
// end the check through its cancel eventfd, while after a wakeup the thread
// simply waits on and the check never noticed.
#include "update_functions.h"

#include <poll.h>
#include <pthread.h>
#include <ruby/thread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "ruby_values.h"
#include "update/update_client.h"

namespace korvu_ext {

namespace {

const char kEditionTitle[] = "Korvu VR Dremal Training Edition";
const char kVersion[] = "1.37";
constexpr int kStatusUpToDate = 12;

// One draw in ten goes ahead, from a source the system seeds.
bool draw_says_ask() {
  std::random_device source;
  return std::uniform_int_distribution<int>(0, 9)(source) == 0;
}

// Everything the check needs, read under the lock before it is let go, and
// what it answers. Lives on the heap so that an interrupt raised on the way
// out (a longjmp) skips no destructor: rb_ensure frees it.
struct UpdateCall {
  UpdateSettings settings;
  ChannelTimeouts timeouts;  // cancel_fd ends the check
  int wake_fd = -1;          // written by the unblocking function
  int done_fd = -1;          // written by the check's thread once it has answered
  std::atomic<bool> done{false};
  std::thread check;
  std::string text;
  int status = kUpdateNoSession;
};

void signal_descriptor(int fd) {
  const uint64_t one = 1;
  const ssize_t written = write(fd, &one, sizeof one);
  (void)written;  // a counter already at its maximum is still readable
}

// The check's own thread: no Ruby API here.
void run_check(UpdateCall* call) {
  call->status = GeneralOptimization::get_updates_from_server(call->settings, kEditionTitle, kVersion,
                                                              call->timeouts, call->text);
  call->done.store(true, std::memory_order_release);
  signal_descriptor(call->done_fd);
}

// Starts the check's thread with every signal blocked, so that the host's
// signals keep going to its own threads; throws when no thread can be made.
void start_check(UpdateCall* call) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    call->check = std::thread(run_check, call);
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Runs without the interpreter lock: waits until the check has answered or
// the unblocking function has run, whichever comes first.
void* wait_for_check(void* data) {
  auto* call = static_cast<UpdateCall*>(data);
  pollfd waits[2] = {{call->done_fd, POLLIN, 0}, {call->wake_fd, POLLIN, 0}};
  while (poll(waits, 2, -1) < 0 && errno == EINTR) {
  }
  if (waits[1].revents != 0) {
    uint64_t count = 0;
    const ssize_t taken = read(call->wake_fd, &count, sizeof count);
    (void)taken;  // an unread count only brings one more round
  }
  return nullptr;
}

void wake_waiter(void* data) { signal_descriptor(static_cast<UpdateCall*>(data)->wake_fd); }

VALUE check_and_answer(VALUE data) {
  auto* call = reinterpret_cast<UpdateCall*>(data);
  // Each round ends when the check answers or the unblocking function ran.
  // A pending interrupt raises from rb_thread_call_without_gvl once the lock
  // is back; when it returns all the same, nothing was pending (a wakeup)
  // and the check, which went on meanwhile, is waited for again.
  while (!call->done.load(std::memory_order_acquire))
    rb_thread_call_without_gvl(wait_for_check, call, wake_waiter, call);
  call->check.join();
  if (call->status == kStatusUpToDate) return make_utf8_string("0");
  // The text as the service sent it, in UTF-8 whatever its bytes, as the
  // documentation says.
  if (call->status == 0 && !call->text.empty()) return rb_utf8_str_new(call->text.data(), long(call->text.size()));
  return Qnil;
}

// Ends a check that is still running (an interrupt left check_and_answer)
// and frees the call. Once cancelled, every wait of the check gives up at
// once, so the join is short.
VALUE release_call(VALUE data) {
  auto* call = reinterpret_cast<UpdateCall*>(data);
  if (call->check.joinable()) {
    signal_descriptor(call->timeouts.cancel_fd);
    call->check.join();
  }
  for (const int fd : {call->timeouts.cancel_fd, call->wake_fd, call->done_fd})
    if (fd >= 0) close(fd);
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
 * host in its subjectAltName, and any name lookup, network or protocol
 * error. Raises nothing of its own.
 *
 * The text is a UTF-8 String holding the bytes as the service sent them; a
 * text that is not valid UTF-8 keeps its bytes and answers false to
 * String#valid_encoding?.
 *
 * The whole check (name lookup, connection on either port, TLS, request and
 * reply) ends after 30 seconds at most, whatever the name servers do. Other
 * threads run while it waits; Thread#raise, Timeout, Ctrl-C and Thread#kill
 * end it at once with their exception, while Thread#wakeup or Thread#run of
 * the waiting thread leaves it running.
 */
VALUE get_updates(VALUE, VALUE force) {
  const bool forced = is_flag_set(force);
  UpdateCall* call = nullptr;
  const VALUE ready = answer_or(Qfalse, [&] {
    if (!forced && !draw_says_ask()) return Qfalse;
    call = new UpdateCall;
    call->settings = read_update_settings();
    call->timeouts.cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    call->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    call->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (call->timeouts.cancel_fd < 0 || call->wake_fd < 0 || call->done_fd < 0) return Qfalse;
    start_check(call);
    return Qtrue;
  });
  if (ready != Qtrue) {
    if (call) release_call(reinterpret_cast<VALUE>(call));
    return Qnil;
  }
  return rb_ensure(check_and_answer, reinterpret_cast<VALUE>(call), release_call, reinterpret_cast<VALUE>(call));
}

}  // namespace korvu_ext
