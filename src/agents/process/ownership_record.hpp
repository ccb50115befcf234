#pragma once
// The durable record of one owned child process (`<recordId>.json` under
// process-ownership/v1), with its JSON reading rules and its indented file
// form.

#include <cstdint>
#include <optional>
#include <string>

#include "agents/process/owned_process_kind.hpp"
#include "core/json/record.hpp"

namespace qz::agents {

// One process as the system knows it: its pid and a birth identity that tells
// it apart from a later process reusing the pid.
struct OsProcessIdentity {
  std::uint32_t pid = 0;
  std::string birth_identity;
  friend bool operator==(const OsProcessIdentity&, const OsProcessIdentity&) = default;
};

// One running instance of the application.
struct AppOwnerIdentity {
  std::string instance_id;  // a lowercase UUID v4, new at every start
  OsProcessIdentity process;
  friend bool operator==(const AppOwnerIdentity&, const AppOwnerIdentity&) = default;
};

struct PersistedProcessRecord {
  static constexpr std::uint8_t kCurrentSchemaVersion = 2;

  std::uint8_t schema_version = kCurrentSchemaVersion;
  std::string record_id;
  AppOwnerIdentity owner;
  OsProcessIdentity child;
  OwnedProcessKind kind = OwnedProcessKind::kClaudeSession;
  std::optional<std::string> session_id;
  std::optional<std::string> workspace_path;
  std::string registered_at;  // RFC 3339, +00:00, 0/3/6/9 fraction digits
  friend bool operator==(const PersistedProcessRecord&, const PersistedProcessRecord&) = default;
};

// The file form: two-space indentation, members in declaration order, absent
// optionals as null, ending with "}" and one line feed.
[[nodiscard]] std::string ownership_record_file_text(const PersistedProcessRecord& record);

}  // namespace qz::agents

template <>
struct qz::json::RecordTraits<qz::agents::OsProcessIdentity> {
  using R = agents::OsProcessIdentity;
  static constexpr std::string_view name = "OsProcessIdentity";
  static constexpr auto fields = std::make_tuple(field("pid", &R::pid), field("birthIdentity", &R::birth_identity));
};

template <>
struct qz::json::RecordTraits<qz::agents::AppOwnerIdentity> {
  using R = agents::AppOwnerIdentity;
  static constexpr std::string_view name = "AppOwnerIdentity";
  static constexpr auto fields = std::make_tuple(field("instanceId", &R::instance_id), field("process", &R::process));
};

template <>
struct qz::json::RecordTraits<qz::agents::PersistedProcessRecord> {
  using R = agents::PersistedProcessRecord;
  static constexpr std::string_view name = "PersistedProcessRecord";
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &R::schema_version), field("recordId", &R::record_id), field("owner", &R::owner),
      field("child", &R::child), field("kind", &R::kind), field("sessionId", &R::session_id),
      field("workspacePath", &R::workspace_path), field("registeredAt", &R::registered_at));
};
