/*
 * Tracks open connections in two disjoint sets, moving an id from token-less to authenticated
 * once. admit evicts without looking at the grace, so call wait_before_admitting first and admit
 * only when it returns null.
 */
#include "platform/loopback/connection_slots.hpp"

#include <algorithm>

namespace qz::loopback {

// The total is raised to at least 1 first, which keeps the clamp's upper bound from falling below
// its lower one.
ConnectionSlots::ConnectionSlots(std::size_t max_connections, std::size_t max_unauthenticated, Clock::duration grace)
    : max_connections_(std::max<std::size_t>(max_connections, 1)),
      max_unauthenticated_(std::clamp<std::size_t>(max_unauthenticated, 1, max_connections_)),
      grace_(grace) {}

bool ConnectionSlots::is_full() const {
  return open() >= max_connections_ || unauthenticated_.size() >= max_unauthenticated_;
}

std::optional<ConnectionSlots::Clock::time_point> ConnectionSlots::wait_before_admitting(Clock::time_point now) const {
  if (!is_full() || unauthenticated_.empty()) return std::nullopt;
  const Clock::time_point grace_ends = unauthenticated_.begin()->second + grace_;
  if (grace_ends <= now) return std::nullopt;
  return grace_ends;
}

ConnectionSlots::Admission ConnectionSlots::admit(Clock::time_point now) {
  Admission admission;
  if (is_full()) {
    if (unauthenticated_.empty()) return admission;
    // Ids are handed out in rising order, so the map's first entry is the oldest connection.
    admission.evicted = unauthenticated_.begin()->first;
    unauthenticated_.erase(unauthenticated_.begin());
  }
  admission.admitted = next_id_++;
  unauthenticated_.emplace(*admission.admitted, now);
  return admission;
}

void ConnectionSlots::authenticate(Id id) {
  // Inserting only after a successful erase keeps an evicted id from taking a place again.
  if (unauthenticated_.erase(id) != 0) authenticated_.insert(id);
}

void ConnectionSlots::release(Id id) {
  unauthenticated_.erase(id);
  authenticated_.erase(id);
}

}  // namespace qz::loopback
