// Keeps fork() from copying OpenSSL in the middle of a call, and exit()
// from freeing OpenSSL under one. OpenSSL guards its global tables
// (algorithm stores, error texts, random generators, its per-thread
// registry) with locks, and a forked child inherits each lock in the state
// it had: one held by a thread of the parent stays held for ever in the
// child, where that thread does not exist, and the child's next call that
// needs it never returns. And OpenSSL frees those tables in a cleanup it
// registers with atexit() as it starts, which runs while a check thread
// left to finish by itself may still be using them.
//
// So a thread does its OpenSSL work inside an OpenSslSection and steps out of
// it (OpenSslPause) while it only waits on a descriptor. fork() waits, for at
// most kForkWaitMs, until no thread is inside; meanwhile no thread enters. A
// fork that could not wait that long (a thread stuck inside) goes ahead and
// marks the child, where forked_inside_openssl() then answers true: OpenSSL
// may be locked there for good and must not be used. Later forks do not wait
// again for a thread an earlier one waited for in vain, as long as that
// thread stays inside; each thread is counted on its own, so one that
// enters later is waited for.
//
// The end of the process closes the sections for good: from then on no
// thread enters or comes back from a pause (it waits there until the
// process is gone), and the exit waits, for at most kExitWaitMs, for the
// threads inside to step out before OpenSSL's cleanup runs. A thread still
// inside then may be using what the cleanup frees, so the process ends at
// once (_exit) with the status it was given, without the exit handlers that
// remain, OpenSSL's cleanup among them. Before that it flushes the standard
// streams (stdout, stderr and the C++ ones) whose locks are free: a stuck
// thread may hold a stream's lock for good (OpenSSL reading its
// configuration from a file that never ends), and the end never waits for
// one. Nor for the dynamic loader's lock, which a thread stuck loading a
// library holds for good (a module OpenSSL's configuration names, on a file
// that never finishes opening): from its wait to _exit the end uses no
// thread-local storage of a loaded library (the C++ streams are flushed
// through their buffers, the calling thread is told apart by pthread_self)
// and loads nothing. Other C streams keep what they hold.
#pragma once

// How long fork() waits for the threads inside to step out. A section holds
// only computation between waits (a few milliseconds), so only a thread that
// is stuck makes a fork wait this long.
constexpr int kForkWaitMs = 2000;
// How long the end of the process waits for them, for the same reason.
constexpr int kExitWaitMs = 2000;

// Holds this thread inside (sections on one thread nest). Entering waits
// while a fork is under way, and for good once the process is ending.
class OpenSslSection {
 public:
  OpenSslSection();
  ~OpenSslSection();
  OpenSslSection(const OpenSslSection&) = delete;
  OpenSslSection& operator=(const OpenSslSection&) = delete;
};

// Steps this thread out of its sections for a wait and back in afterwards;
// nothing for a thread outside every section.
class OpenSslPause {
 public:
  OpenSslPause();
  ~OpenSslPause();
  OpenSslPause(const OpenSslPause&) = delete;
  OpenSslPause& operator=(const OpenSslPause&) = delete;

 private:
  int depth_;
};

// Frees the calling thread's own OpenSSL state (its error queue, random
// generators, its entry in OpenSSL's thread registry), which OpenSSL would
// otherwise free as the thread ends, under locks of its own, outside any
// section. A thread that is about to end calls it inside its section.
void end_openssl_on_this_thread();

// True in a process forked (here or in an ancestor) while a thread was
// inside a section, or while the process was ending.
bool forked_inside_openssl();

// Puts the guard of the end of the process in place (once; later calls do
// nothing). Exit handlers run in the reverse order of their registration,
// so this must come after OpenSSL has registered its cleanup, which it does
// as it first starts (in this module or in the host): call it right after
// starting OpenSSL, before any section uses it, with no chance for the end
// of the process to begin in between (start_openssl_guarded_at_exit in
// tls_channel.h does both).
void guard_openssl_at_exit();
