// The update host's addresses, looked up under the check's deadline and
// cancel descriptor. The system resolver cannot be cut short (a silent name
// server holds getaddrinfo for as long as its configuration says), so it runs
// on a detached thread of its own and the caller only waits for it: once the
// deadline passes or the cancel descriptor turns readable the caller goes on
// without it, and the thread frees what it found when the resolver gives up.
//
// At most one lookup of a name runs at a time: a caller that finds one still
// running waits for it (within its own deadline) instead of starting another,
// and every caller that waited shares its answer. So callers that give up
// cannot pile up threads and descriptors, however many there are. A forked
// child starts afresh: the lookups of its parent run on threads it does not
// have.
#pragma once

#include <netdb.h>

#include <memory>
#include <string>

#include "update/tls_channel.h"

// The addresses of one name, for stream sockets; the ports in them are 0.
// Callers that waited for the same lookup share one list.
class HostAddresses {
 public:
  HostAddresses() = default;
  HostAddresses(const HostAddresses&) = delete;
  HostAddresses& operator=(const HostAddresses&) = delete;

  const addrinfo* list() const { return list_.get(); }  // nullptr before a lookup succeeded
  void reset(std::shared_ptr<const addrinfo> list) { list_ = std::move(list); }

 private:
  std::shared_ptr<const addrinfo> list_;
};

// Looks host up (every address family) into addresses. False when the name
// is empty or holds a NUL, when the resolver fails, or when the deadline or
// the cancel descriptor ends the wait first; error then says why: the
// resolver's own text (gai_strerror), or the system's for a time-out, a
// cancel or a thread that could not be started.
bool look_up_host(const std::string& host, const ChannelDeadline& deadline, HostAddresses& addresses,
                  std::string& error);
