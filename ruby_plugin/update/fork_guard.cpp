// The fork guard of OpenSSL work: a count of the threads inside, kept under
// a mutex that fork() holds from its prepare handler until it is over.
#include "update/fork_guard.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

pthread_mutex_t guard_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t guard_changed;  // made as the handlers are installed, and again in a child
int inside = 0;             // threads inside a section
int given_up_on = 0;        // of those, the ones a fork waited for in vain
bool fork_under_way = false;
int others_inside_at_fork = 0;
std::atomic<bool> split_by_fork{false};
thread_local int depth = 0;  // this thread's open sections

void make_condition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&guard_changed, &attributes);
  pthread_condattr_destroy(&attributes);
}

// Runs in the forking thread. The lock stays held across the fork, so no
// count changes until both sides are back in the handlers below.
void before_fork() {
  pthread_mutex_lock(&guard_lock);
  fork_under_way = true;
  const int own = depth > 0 ? 1 : 0;
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += kForkWaitMs / 1000;
  until.tv_nsec += long(kForkWaitMs % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // Threads an earlier fork waited for in vain are not waited for again:
  // they are stuck, and every fork would wait the whole time for them.
  while (inside > own + given_up_on) {
    if (pthread_cond_timedwait(&guard_changed, &guard_lock, &until) == ETIMEDOUT) {
      given_up_on = inside - own;
      break;
    }
  }
  others_inside_at_fork = inside - own;
}

void after_fork_in_parent() {
  fork_under_way = false;
  pthread_cond_broadcast(&guard_changed);
  pthread_mutex_unlock(&guard_lock);
}

// The child has only the forking thread: whoever else was inside or waiting
// is gone, and the condition's record of its waiters with them.
void after_fork_in_child() {
  if (others_inside_at_fork > 0) split_by_fork.store(true);
  inside = depth > 0 ? 1 : 0;
  given_up_on = 0;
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

void enter() {
  const int saved = errno;
  pthread_mutex_lock(&guard_lock);
  while (fork_under_way) pthread_cond_wait(&guard_changed, &guard_lock);
  ++inside;
  pthread_mutex_unlock(&guard_lock);
  errno = saved;
}

void leave() {
  const int saved = errno;
  pthread_mutex_lock(&guard_lock);
  --inside;
  if (given_up_on > inside) given_up_on = inside;
  if (fork_under_way) pthread_cond_broadcast(&guard_changed);
  pthread_mutex_unlock(&guard_lock);
  errno = saved;
}

}  // namespace

OpenSslSection::OpenSslSection() {
  if (depth++ == 0) enter();
}

OpenSslSection::~OpenSslSection() {
  if (--depth == 0) leave();
}

OpenSslPause::OpenSslPause() : depth_(depth) {
  if (depth_ == 0) return;
  depth = 0;
  leave();
}

OpenSslPause::~OpenSslPause() {
  if (depth_ == 0) return;
  enter();
  depth = depth_;
}

void end_openssl_on_this_thread() { OPENSSL_thread_stop(); }

bool forked_inside_openssl() { return split_by_fork.load(); }
