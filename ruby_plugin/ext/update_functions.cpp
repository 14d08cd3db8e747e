// Ruby adapter of the update check. It raises nothing of its own: every
// failure, including one of the network, answers nil. The network part runs
// without the interpreter lock, so other Ruby threads go on meanwhile, and
// an interrupt (Thread#raise, Timeout, Ctrl-C) ends it at once through an
// eventfd that every wait of the check polls beside its socket.
#include "update_functions.h"

#include <ruby/thread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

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
  ChannelTimeouts timeouts;
  std::string text;
  int status = kUpdateNoSession;
};

// Runs without the interpreter lock: no Ruby API from here on.
void* run_check(void* data) {
  auto* call = static_cast<UpdateCall*>(data);
  call->status = GeneralOptimization::get_updates_from_server(call->settings, kEditionTitle, kVersion,
                                                              call->timeouts, call->text);
  return nullptr;
}

// Called by the interpreter, from another thread, to end the check: every
// wait of the check polls this descriptor and gives up once it is readable.
void cancel_check(void* data) {
  const uint64_t one = 1;
  const ssize_t written = write(static_cast<UpdateCall*>(data)->timeouts.cancel_fd, &one, sizeof one);
  (void)written;  // a counter already at its maximum is still readable
}

VALUE check_and_answer(VALUE data) {
  auto* call = reinterpret_cast<UpdateCall*>(data);
  rb_thread_call_without_gvl(run_check, call, cancel_check, call);
  if (call->status == kStatusUpToDate) return make_utf8_string("0");
  if (call->status == 0 && !call->text.empty()) return make_utf8_string(call->text);
  return Qnil;
}

VALUE release_call(VALUE data) {
  auto* call = reinterpret_cast<UpdateCall*>(data);
  if (call->timeouts.cancel_fd >= 0) close(call->timeouts.cancel_fd);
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
 * update text (UTF-8), "0" when the service says this version is current,
 * and nil for every failure: no host or credentials configured (see the
 * README), a credential file that is missing, not a regular file or (for the
 * key) readable by others, a server whose certificate does not verify or
 * does not name the host in its subjectAltName, and any network or protocol
 * error. Raises nothing of its own.
 *
 * The whole check (connection on either port, TLS, request and reply) ends
 * after 30 seconds at most. Other threads run while it waits, and
 * Thread#raise, Timeout and Ctrl-C end it at once with their exception.
 */
VALUE get_updates(VALUE, VALUE force) {
  const bool forced = is_flag_set(force);
  UpdateCall* call = nullptr;
  const VALUE ready = answer_or(Qfalse, [&] {
    if (!forced && !draw_says_ask()) return Qfalse;
    call = new UpdateCall;
    call->settings = read_update_settings();
    call->timeouts.cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return call->timeouts.cancel_fd >= 0 ? Qtrue : Qfalse;
  });
  if (ready != Qtrue) {
    if (call) release_call(reinterpret_cast<VALUE>(call));
    return Qnil;
  }
  return rb_ensure(check_and_answer, reinterpret_cast<VALUE>(call), release_call, reinterpret_cast<VALUE>(call));
}

}  // namespace korvu_ext
