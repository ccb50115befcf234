/*
 * Holds the types on both sides of the listing and the key tables that map them to JSON. A reply
 * is read into TaskSharesWire, its memberships are checked one by one, and the results become
 * CloudTaskShare records. Code that reads or writes these types as JSON needs this header, because
 * the RecordTraits specialisations must be declared before their first use.
 */
#pragma once
// The two lists of shared boards: the cloud's memberships of the signed-in
// account (each checked; an editor board's local title follows the cloud's,
// an owner's never does), and the bindings stored on this device in every
// state. Both give the interface camelCase records.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// list_cloud_task_shares fills this by position, and all members are strings, so a changed member
// order would still compile and put values under the wrong names.
struct CloudTaskShare {
  std::string membership_id;
  std::string shared_project_id;
  std::string board_title;  // trimmed; empty when the cloud sent none
  std::string role;
  std::string state;
  std::string owner_display_name;
};

// The reply is an object with the list under one key, not a bare array.
struct TaskSharesWire {
  std::vector<TaskShareMembershipWire> memberships;
};

using UnixClock = std::function<std::int64_t()>;
// Whole seconds of the system clock; the fraction is dropped, so 1.9 s reads as 1.
[[nodiscard]] std::int64_t unix_time_seconds();

// The context is copied into the coroutine, but its session and credentials are references and
// must outlive the call. The shared pointer keeps the database alive while the blocking job uses
// it.
boost::asio::awaitable<Result<std::vector<CloudTaskShare>, std::string>> list_cloud_task_shares(
    TaskShareContext context, std::shared_ptr<storage::Database> database, UnixClock clock);

// The editor bindings whose cloud title differs take it; each is checked
// again and stored.
[[nodiscard]] Result<void, std::string> refresh_editor_board_titles(storage::Database& database,
                                                                    const std::vector<CloudTaskShare>& shares,
                                                                    std::int64_t now);

// The title refresh reads through this too, so a store failure there carries the same text.
[[nodiscard]] Result<std::vector<storage::SharedTaskBoardBinding>, std::string> list_shared_task_boards(
    storage::Database& database);

}  // namespace qz::remote

namespace qz::json {

// Keys here are the cloud's snake-case ones; the records for the interface below use camel case.
template <>
struct RecordTraits<remote::TaskShareMembershipWire> {
  using R = remote::TaskShareMembershipWire;
  static constexpr std::string_view name = "TaskShareMembershipWire";
  // Closed, so a key the cloud adds must be listed here before a reply carrying it can be read.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("shared_project_id", &R::shared_project_id),
                      field("board_title", &R::board_title), field("role", &R::role), field("state", &R::state),
                      field("joined_at", &R::joined_at), field("owner_display_name", &R::owner_display_name));
};

template <>
struct RecordTraits<remote::TaskSharesWire> {
  using R = remote::TaskSharesWire;
  static constexpr std::string_view name = "TaskSharesWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("memberships", &R::memberships));
};

// Only the key strings are seen by the interface: a member can be renamed freely, a string cannot.
template <>
struct RecordTraits<remote::CloudTaskShare> {
  using R = remote::CloudTaskShare;
  static constexpr std::string_view name = "CloudTaskShare";
  static constexpr auto fields =
      std::make_tuple(field("membershipId", &R::membership_id), field("sharedProjectId", &R::shared_project_id),
                      field("boardTitle", &R::board_title), field("role", &R::role), field("state", &R::state),
                      field("ownerDisplayName", &R::owner_display_name));
};

// Written for the interface from the stored binding itself, so its counters and times go out along
// with the titles and roles.
template <>
struct RecordTraits<storage::SharedTaskBoardBinding> {
  using R = storage::SharedTaskBoardBinding;
  static constexpr std::string_view name = "SharedTaskBoardBinding";
  static constexpr auto fields =
      std::make_tuple(field("sharedProjectId", &R::shared_project_id), field("boardPath", &R::board_path),
                      field("boardTitle", &R::board_title), field("role", &R::role),
                      field("ownerDisplayName", &R::owner_display_name), field("membershipId", &R::membership_id),
                      field("state", &R::state), field("membershipGeneration", &R::membership_generation),
                      field("keyEpoch", &R::key_epoch), field("lastServerSequence", &R::last_server_sequence),
                      field("protocolVersion", &R::protocol_version), field("schemaVersion", &R::schema_version),
                      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
};

}  // namespace qz::json
