#include "platform/loopback/connection_slots.hpp"

#include <algorithm>

namespace qz::loopback {

ConnectionSlots::ConnectionSlots(std::size_t max_connections, std::size_t max_unauthenticated)
    : max_connections_(std::max<std::size_t>(max_connections, 1)),
      max_unauthenticated_(std::clamp<std::size_t>(max_unauthenticated, 1, max_connections_)) {}

ConnectionSlots::Admission ConnectionSlots::admit() {
  Admission admission;
  if (open() >= max_connections_ || unauthenticated_.size() >= max_unauthenticated_) {
    if (unauthenticated_.empty()) return admission;
    admission.evicted = *unauthenticated_.begin();
    unauthenticated_.erase(unauthenticated_.begin());
  }
  admission.admitted = next_id_++;
  unauthenticated_.insert(*admission.admitted);
  return admission;
}

void ConnectionSlots::authenticate(Id id) {
  if (unauthenticated_.erase(id) != 0) authenticated_.insert(id);
}

void ConnectionSlots::release(Id id) {
  unauthenticated_.erase(id);
  authenticated_.erase(id);
}

}  // namespace qz::loopback
