// The guard of OpenSSL work: the threads inside, each on its own, kept under
// a mutex that fork() holds from its prepare handler until it is over and
// that the end of the process takes to close the sections for good.
#include "update/fork_guard.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>

namespace {

// A thread's part in the guard, linked into the list of threads inside
// while it has a section open and is not paused.
struct GuardedThread {
  int depth = 0;          // this thread's open sections
  bool given_up = false;  // a fork waited for it in vain during this stay inside
  pthread_t owner{};      // the thread, set as it is linked
  GuardedThread* previous = nullptr;
  GuardedThread* next = nullptr;
};

pthread_mutex_t guard_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t guard_changed;  // made as the handlers are installed, and again in a child
GuardedThread* first_inside = nullptr;
bool fork_under_way = false;
bool process_ending = false;  // the sections are closed for good
bool child_is_split = false;  // what the fork under way leaves its child
std::atomic<bool> split_by_fork{false};
thread_local GuardedThread self;

void make_condition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&guard_changed, &attributes);
  pthread_condattr_destroy(&attributes);
}

timespec monotonic_after(int ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += long(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  return until;
}

// Runs on the thread itself (as it enters, or in a child, as the thread
// that forked it).
void link_inside(GuardedThread& thread) {
  thread.owner = pthread_self();
  thread.given_up = false;
  thread.previous = nullptr;
  thread.next = first_inside;
  if (first_inside) first_inside->previous = &thread;
  first_inside = &thread;
}

void unlink_inside(GuardedThread& thread) {
  (thread.previous ? thread.previous->next : first_inside) = thread.next;
  if (thread.next) thread.next->previous = thread.previous;
  thread.previous = thread.next = nullptr;
}

// Tells the calling thread's part from the others by the thread, not by
// the address of its thread-local part: the handlers below may run on a
// thread that has never used this module's thread-local storage, and its
// first use can wait for the dynamic loader's lock, which a thread stuck
// loading a library holds for good. The threads listed are all alive (each
// leaves before it ends), so no two share an owner.
bool is_calling_thread(const GuardedThread& thread) { return pthread_equal(thread.owner, pthread_self()) != 0; }

// Whether a thread other than the calling one is inside; with
// waited_for, only one that no fork has given up on counts.
bool another_inside(bool waited_for) {
  for (const GuardedThread* thread = first_inside; thread; thread = thread->next)
    if (!is_calling_thread(*thread) && !(waited_for && thread->given_up)) return true;
  return false;
}

// Runs in the forking thread. The lock stays held across the fork, so no
// thread enters or leaves until both sides are back in the handlers below.
void before_fork() {
  pthread_mutex_lock(&guard_lock);
  fork_under_way = true;
  const timespec until = monotonic_after(kForkWaitMs);
  // A thread an earlier fork waited for in vain is not waited for again
  // while it stays inside: it is stuck, and every fork would wait the whole
  // time for it.
  while (another_inside(true)) {
    if (pthread_cond_timedwait(&guard_changed, &guard_lock, &until) == ETIMEDOUT) {
      for (GuardedThread* thread = first_inside; thread; thread = thread->next)
        if (!is_calling_thread(*thread)) thread->given_up = true;
      break;
    }
  }
  child_is_split = another_inside(false) || process_ending;
}

void after_fork_in_parent() {
  fork_under_way = false;
  pthread_cond_broadcast(&guard_changed);
  pthread_mutex_unlock(&guard_lock);
}

// The child has only the forking thread: whoever else was inside or waiting
// is gone, and the condition's record of its waiters with them. Their parts
// are left as they are: the list is started afresh.
void after_fork_in_child() {
  if (child_is_split) split_by_fork.store(true);
  first_inside = nullptr;
  if (self.depth > 0) link_inside(self);
  fork_under_way = false;
  make_condition();
  pthread_mutex_unlock(&guard_lock);
}

// Installed as the module loads, before any section can open, so that every
// fork from then on goes through them.
const bool fork_handlers_installed = [] {
  make_condition();
  return pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
}();

// What the standard streams hold, written out without waiting for a lock.
// fflush(NULL) would take every stream's lock, among them that of a
// configuration file a stuck thread reads under its stream's lock. The C++
// streams (during a capture, a buffer of their own on the capture's file)
// may flush into stdout or stderr, so they are flushed only while this
// thread holds both, and through their buffers: a stream's own flush()
// first asks for the C++ library's per-thread exception state, whose first
// use on this thread waits for the dynamic loader's lock, held for good by
// a thread stuck loading a library (a module OpenSSL's configuration names,
// on a file that never finishes opening).
void flush_standard_streams_without_waiting() {
  const bool out = ftrylockfile(stdout) == 0;
  const bool err = ftrylockfile(stderr) == 0;
  if (out && err) {
    for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog})
      if (std::streambuf* buffer = stream->rdbuf()) buffer->pubsync();
  }
  if (out) {
    fflush_unlocked(stdout);
    funlockfile(stdout);
  }
  if (err) {
    fflush_unlocked(stderr);
    funlockfile(stderr);
  }
}

// Runs as the process ends, before OpenSSL's cleanup. A thread that comes
// to a section from now on waits in enter() until the process is gone.
void close_sections_at_exit(int status, void*) {
  pthread_mutex_lock(&guard_lock);
  process_ending = true;
  const timespec until = monotonic_after(kExitWaitMs);
  bool stuck = false;
  while (another_inside(false)) {
    if (pthread_cond_timedwait(&guard_changed, &guard_lock, &until) == ETIMEDOUT) {
      stuck = another_inside(false);
      break;
    }
  }
  pthread_mutex_unlock(&guard_lock);
  if (!stuck) return;
  flush_standard_streams_without_waiting();
  _exit(status);
}

void enter() {
  const int saved = errno;
  pthread_mutex_lock(&guard_lock);
  while (fork_under_way || process_ending) pthread_cond_wait(&guard_changed, &guard_lock);
  link_inside(self);
  pthread_mutex_unlock(&guard_lock);
  errno = saved;
}

void leave() {
  const int saved = errno;
  pthread_mutex_lock(&guard_lock);
  unlink_inside(self);
  if (fork_under_way || process_ending) pthread_cond_broadcast(&guard_changed);
  pthread_mutex_unlock(&guard_lock);
  errno = saved;
}

}  // namespace

OpenSslSection::OpenSslSection() {
  if (self.depth == 0) enter();
  ++self.depth;
}

OpenSslSection::~OpenSslSection() {
  if (--self.depth == 0) leave();
}

OpenSslPause::OpenSslPause() : depth_(self.depth) {
  if (depth_ == 0) return;
  self.depth = 0;
  leave();
}

OpenSslPause::~OpenSslPause() {
  if (depth_ == 0) return;
  enter();
  self.depth = depth_;
}

void end_openssl_on_this_thread() { OPENSSL_thread_stop(); }

bool forked_inside_openssl() { return split_by_fork.load(); }

void guard_openssl_at_exit() {
  // on_exit rather than atexit: the status is needed should the process
  // have to end at once.
  static const bool registered = on_exit(close_sections_at_exit, nullptr) == 0;
  (void)registered;
}
