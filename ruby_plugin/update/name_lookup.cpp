// Name lookup of the update check on a thread the caller may stop waiting for.
#include "update/name_lookup.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "update/detached_thread.h"
#include "update/fork_guard.h"

namespace {

// Shared by the lookup thread and every caller waiting for it; whoever lets
// go last frees it, so a caller that gave up leaves nothing behind and a
// thread that finishes late touches nothing a caller freed.
struct PendingLookup {
  std::string host;
  int done_fd = -1;
  std::atomic<bool> done{false};
  std::shared_ptr<const addrinfo> found;
  int code = 0;
  int system_error = 0;
  std::atomic<int> owners{1};
};

void release(PendingLookup* lookup) {
  if (lookup->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  close(lookup->done_fd);
  delete lookup;
}

// The lookups running now, by name. The lock is held only to find, add or
// remove an entry, never across a wait; fork() holds it from its prepare
// handler on, so the child gets a table nobody is changing.
pthread_mutex_t running_lock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, PendingLookup*>* running = new std::map<std::string, PendingLookup*>;

void lock_running() { pthread_mutex_lock(&running_lock); }
void unlock_running() { pthread_mutex_unlock(&running_lock); }

// The lookups of the parent run on threads the child does not have, so the
// child starts with an empty table. It closes its copies of their
// descriptors (the parent's stay open) and leaves their memory alone: the
// parent's threads may have been writing it.
void forget_running_in_child() {
  for (const auto& entry : *running) close(entry.second->done_fd);
  running = new std::map<std::string, PendingLookup*>;
  unlock_running();
}

// Installed as the module loads, before any lookup can run, so that every
// fork from then on goes through them.
const bool fork_handlers_installed = pthread_atfork(lock_running, unlock_running, forget_running_in_child) == 0;

void* run_lookup(void* data) {
  auto* lookup = static_cast<PendingLookup*>(data);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(lookup->host.c_str(), nullptr, &hints, &found);
  const int system_error = code == EAI_SYSTEM ? errno : 0;
  // Whoever looks the name up from now on starts a lookup of its own.
  lock_running();
  const auto entry = running->find(lookup->host);
  if (entry != running->end() && entry->second == lookup) running->erase(entry);
  unlock_running();
  lookup->code = code;
  lookup->system_error = system_error;
  if (code == 0) lookup->found = std::shared_ptr<const addrinfo>(found, freeaddrinfo);
  lookup->done.store(true, std::memory_order_release);
  const uint64_t one = 1;
  const ssize_t written = write(lookup->done_fd, &one, sizeof one);
  (void)written;  // a fresh eventfd always takes one count
  release(lookup);
  return nullptr;
}

// Holds the table's lock for a scope.
struct RunningTable {
  RunningTable() { lock_running(); }
  ~RunningTable() { unlock_running(); }
  RunningTable(const RunningTable&) = delete;
  RunningTable& operator=(const RunningTable&) = delete;
};

// The running lookup of host, or a new one, with one more owner for the
// caller; nullptr with errno set when none could be started.
PendingLookup* join_or_start_lookup(const std::string& host) {
  const RunningTable table;
  const auto entry = running->find(host);
  if (entry != running->end()) {
    entry->second->owners.fetch_add(1, std::memory_order_relaxed);
    return entry->second;
  }
  auto lookup = std::make_unique<PendingLookup>();
  lookup->host = host;
  lookup->owners.store(2);  // the thread and this caller
  const auto added = running->emplace(host, lookup.get()).first;
  lookup->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int error = lookup->done_fd < 0 ? errno : start_detached_thread(run_lookup, lookup.get());
  if (error == 0) return lookup.release();
  running->erase(added);
  if (lookup->done_fd >= 0) close(lookup->done_fd);
  errno = error;
  return nullptr;
}

}  // namespace

bool look_up_host(const std::string& host, const ChannelDeadline& deadline, HostAddresses& addresses,
                  std::string& error) {
  // Nothing here is OpenSSL's, and a fork holds the table's lock while it
  // waits for the threads inside OpenSSL: a caller inside would wait for it.
  const OpenSslPause pause;
  addresses.reset(nullptr);
  if (host.empty() || host.find('\0') != std::string::npos) {
    error = gai_strerror(EAI_NONAME);
    return false;
  }
  if (deadline.expired()) {
    error = std::strerror(errno);
    return false;
  }
  PendingLookup* lookup = join_or_start_lookup(host);
  if (lookup == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const bool finished = deadline.wait(lookup->done_fd, POLLIN) && lookup->done.load(std::memory_order_acquire);
  bool ok = false;
  if (!finished) {
    error = std::strerror(errno);
  } else if (lookup->code != 0) {
    error = lookup->code == EAI_SYSTEM ? std::strerror(lookup->system_error) : gai_strerror(lookup->code);
  } else {
    addresses.reset(lookup->found);
    ok = true;
  }
  release(lookup);
  return ok;
}
