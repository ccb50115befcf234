#pragma once
// Private links (remote devices linked to this installation) and the count of
// a device's remote audit events. Nothing here inserts links or events: the
// listing and the count read what the tables hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

struct PrivateLink {
  std::string id;
  std::string account_id;
  std::string device_id;
  std::string device_name;
  std::string device_platform;
  std::string device_fingerprint;
  std::string privilege_tier;
  std::string status;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> suspended_at;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::int64_t> last_connected_at;
  friend bool operator==(const PrivateLink&, const PrivateLink&) = default;
};

// Every link, newest first; one unreadable row fails the whole list.
// "Prepare list links: ", "Row links: " + error.
Result<std::vector<PrivateLink>> load_private_links(storage::Database& database);
// Marks the link revoked at `now` (a link already revoked takes the new time).
// An id that names no link succeeds and changes nothing.
// "Revoke link: " + error.
Result<void> mark_private_link_revoked(storage::Database& database, std::string_view link_id, std::int64_t now);
// "Count remote audit: " + error.
Result<std::int64_t> count_device_audit_events(storage::Database& database, std::string_view device_id);

}  // namespace qz::remote

template <>
struct qz::json::RecordTraits<qz::remote::PrivateLink> {
  using R = remote::PrivateLink;
  static constexpr std::string_view name = "PrivateLink";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("accountId", &R::account_id), field("deviceId", &R::device_id),
      field("deviceName", &R::device_name), field("devicePlatform", &R::device_platform),
      field("deviceFingerprint", &R::device_fingerprint), field("privilegeTier", &R::privilege_tier),
      field("status", &R::status), field("createdAt", &R::created_at), field("suspendedAt", &R::suspended_at),
      field("revokedAt", &R::revoked_at), field("lastConnectedAt", &R::last_connected_at));
};
