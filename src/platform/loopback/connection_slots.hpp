#pragma once
// ConnectionSlots: who may hold one of a loopback server's connection places.
//
// Any local process can connect, so a connection that has not yet shown the
// access token may use only part of the cap, and when there is no room the
// oldest such connection gives way to the newcomer: a flood of idle sockets
// can then never lock out a client that knows the token. Only when every
// place is held by a connection that proved the token is a newcomer refused.
//
// A connection is not dropped for a newcomer before it has had `grace` to
// send its request head; until then the newcomer waits (in the listen queue,
// not refused). Otherwise a flood that reconnects as fast as it is dropped
// would push out a real client between its connect and its first write.
//
// Plain bookkeeping without I/O; the server closes the evicted connection.
// Not thread-safe: the server uses it on its one loop thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>

namespace qz::loopback {

class ConnectionSlots {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  // `max_unauthenticated` is clamped to 1..max_connections.
  ConnectionSlots(std::size_t max_connections, std::size_t max_unauthenticated, Clock::duration grace);

  // Null when a newcomer can be taken at `now` (admitted, possibly after an
  // eviction, or refused because every place proved the token); else the
  // time when the oldest token-less connection's grace ends.
  [[nodiscard]] std::optional<Clock::time_point> wait_before_admitting(Clock::time_point now) const;

  struct Admission {
    // Null: refused, every place is held by an authenticated connection.
    std::optional<Id> admitted;
    // The connection to close to make room (already released here).
    std::optional<Id> evicted;
  };
  // A new, unauthenticated connection, accepted at `now`.
  Admission admit(Clock::time_point now);

  // The connection showed the token: it can no longer be evicted. No effect
  // for a connection that was evicted or released.
  void authenticate(Id id);
  // The connection ended. No effect for one already evicted.
  void release(Id id);

  [[nodiscard]] std::size_t open() const { return unauthenticated_.size() + authenticated_.size(); }
  [[nodiscard]] std::size_t unauthenticated() const { return unauthenticated_.size(); }

 private:
  [[nodiscard]] bool is_full() const;

  std::size_t max_connections_;
  std::size_t max_unauthenticated_;
  Clock::duration grace_;
  Id next_id_ = 1;
  std::map<Id, Clock::time_point> unauthenticated_;  // by age: ids only grow
  std::unordered_set<Id> authenticated_;
};

}  // namespace qz::loopback
