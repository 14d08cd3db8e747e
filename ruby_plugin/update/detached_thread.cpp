// Detached threads of the update check.
#include "update/detached_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

int start_detached_thread(void* (*body)(void*), void* data) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return EAGAIN;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  sigfillset(&all);
  // The new thread inherits its creator's mask, so the block is in place before body's first
  // instruction.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, body, data);
  // Reached whether or not creation succeeded, so the caller gets its own mask back either way.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return started;
}
