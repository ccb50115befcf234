#pragma once
// The keys a board's peer device was first verified with. The cloud lists a
// device's keys anew on every request and only relays; once this desktop has
// verified an operation, snapshot or envelope of a device, that device keeps
// those keys here for the board, and any later use of other keys is refused.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

struct DeviceKeys {
  std::string_view signing_public_key;
  std::string_view wrapping_public_key;
};

// Pins the keys on first use (true), confirms them on a later one (false);
// other keys: "The shared board's device <id> presented keys other than the
// ones this desktop verified before."
[[nodiscard]] Result<bool> pin_task_sync_device_keys(storage::Database& database, std::string_view shared_project_id,
                                                     std::string_view device_id, DeviceKeys keys, std::int64_t now);

}  // namespace qz::remote
