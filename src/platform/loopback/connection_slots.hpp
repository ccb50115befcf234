#pragma once
// ConnectionSlots: who may hold one of a loopback server's connection places.
//
// Any local process can connect, so a connection that has not yet shown the
// access token may use only part of the cap, and when there is no room the
// oldest such connection gives way to the new one: a flood of idle sockets
// can then never lock out a client that knows the token. Only when every
// place is held by a connection that proved the token is a new one refused.
//
// Plain bookkeeping without I/O; the server closes the evicted connection.
// Not thread-safe: the server uses it on its one loop thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_set>

namespace qz::loopback {

class ConnectionSlots {
 public:
  using Id = std::uint64_t;

  // `max_unauthenticated` is clamped to 1..max_connections.
  ConnectionSlots(std::size_t max_connections, std::size_t max_unauthenticated);

  struct Admission {
    // Null: refused, every place is held by an authenticated connection.
    std::optional<Id> admitted;
    // The connection to close to make room (already released here).
    std::optional<Id> evicted;
  };
  // A new, unauthenticated connection.
  Admission admit();

  // The connection showed the token: it can no longer be evicted. No effect
  // for a connection that was evicted or released.
  void authenticate(Id id);
  // The connection ended. No effect for one already evicted.
  void release(Id id);

  [[nodiscard]] std::size_t open() const { return unauthenticated_.size() + authenticated_.size(); }
  [[nodiscard]] std::size_t unauthenticated() const { return unauthenticated_.size(); }

 private:
  std::size_t max_connections_;
  std::size_t max_unauthenticated_;
  Id next_id_ = 1;
  std::set<Id> unauthenticated_;  // ordered by age: ids only grow
  std::unordered_set<Id> authenticated_;
};

}  // namespace qz::loopback
