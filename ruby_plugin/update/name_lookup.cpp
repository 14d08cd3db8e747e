// Name lookup of the update check on a thread the caller may stop waiting for.
#include "update/name_lookup.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Shared by the waiting caller and the lookup thread; whichever lets go
// last frees it, so a caller that gave up leaves nothing behind and a
// thread that finishes late touches nothing the caller freed.
struct PendingLookup {
  std::string host;
  int done_fd = -1;
  std::atomic<bool> done{false};
  addrinfo* found = nullptr;
  int code = 0;
  int system_error = 0;
  std::atomic<int> owners{2};
};

void release(PendingLookup* lookup) {
  if (lookup->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (lookup->found) freeaddrinfo(lookup->found);
  close(lookup->done_fd);
  delete lookup;
}

void* run_lookup(void* data) {
  auto* lookup = static_cast<PendingLookup*>(data);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  lookup->code = getaddrinfo(lookup->host.c_str(), nullptr, &hints, &lookup->found);
  if (lookup->code == EAI_SYSTEM) lookup->system_error = errno;
  lookup->done.store(true, std::memory_order_release);
  const uint64_t one = 1;
  const ssize_t written = write(lookup->done_fd, &one, sizeof one);
  (void)written;  // a fresh eventfd always takes one count
  release(lookup);
  return nullptr;
}

// Starts the detached lookup thread with every signal blocked: the host's
// signals belong to its own threads, never to this one.
bool start_lookup_thread(PendingLookup* lookup) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, run_lookup, lookup);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  errno = started;
  return started == 0;
}

}  // namespace

HostAddresses::~HostAddresses() { reset(nullptr); }

void HostAddresses::reset(addrinfo* list) {
  if (list_) freeaddrinfo(list_);
  list_ = list;
}

bool look_up_host(const std::string& host, const ChannelDeadline& deadline, HostAddresses& addresses,
                  std::string& error) {
  addresses.reset(nullptr);
  if (host.empty() || host.find('\0') != std::string::npos) {
    error = gai_strerror(EAI_NONAME);
    return false;
  }
  if (deadline.expired()) {
    error = std::strerror(errno);
    return false;
  }
  auto* lookup = new PendingLookup;
  lookup->host = host;
  lookup->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->done_fd < 0 || !start_lookup_thread(lookup)) {
    error = std::strerror(errno);
    if (lookup->done_fd >= 0) close(lookup->done_fd);
    delete lookup;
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
    lookup->found = nullptr;
    ok = true;
  }
  release(lookup);
  return ok;
}
