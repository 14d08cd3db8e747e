// Keeps fork() from copying OpenSSL in the middle of a call. OpenSSL guards
// its global tables (algorithm stores, error texts, random generators, its
// per-thread registry) with locks, and a forked child inherits each lock in
// the state it had: one held by a thread of the parent stays held for ever in
// the child, where that thread does not exist, and the child's next call that
// needs it never returns.
//
// So a thread does its OpenSSL work inside an OpenSslSection and steps out of
// it (OpenSslPause) while it only waits on a descriptor. fork() waits, for at
// most kForkWaitMs, until no thread is inside; meanwhile no thread enters. A
// fork that could not wait that long (a thread stuck inside) goes ahead and
// marks the child, where forked_inside_openssl() then answers true: OpenSSL
// may be locked there for good and must not be used. Later forks do not wait
// again for the threads an earlier one waited for in vain.
#pragma once

// How long fork() waits for the threads inside to step out. A section holds
// only computation between waits (a few milliseconds), so only a thread that
// is stuck makes a fork wait this long.
constexpr int kForkWaitMs = 2000;

// Holds this thread inside (sections on one thread nest). Entering waits
// while a fork is under way.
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
// inside a section.
bool forked_inside_openssl();
