#pragma once
// What one registry operation asks its caller to do: messages to deliver to
// member sessions, durable changes and team events (applied strictly in
// order), and the two requests for the supervision step. Registry
// operations never write or send anything themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qz::team {

struct TeamMemberMessage {
  std::string session_id;
  std::string text;
  std::string_view kind;  // "assignment", "digest", "reask", "nudge", ...
};

struct PersistTasks {
  friend bool operator==(const PersistTasks&, const PersistTasks&) = default;
};
struct ReleaseTaskClaims {
  std::string task;
  friend bool operator==(const ReleaseTaskClaims&, const ReleaseTaskClaims&) = default;
};
struct ReplaceTaskClaims {
  std::string task;
  std::string session_id;
  std::vector<std::string> globs;
  std::uint64_t generation = 0;
  friend bool operator==(const ReplaceTaskClaims&, const ReplaceTaskClaims&) = default;
};
struct SetMemberStatus {
  std::string session_id;
  std::string_view status;
  bool stamp_closed_at = false;
  friend bool operator==(const SetMemberStatus&, const SetMemberStatus&) = default;
};
struct SetRunStatus {
  std::string_view status;
  friend bool operator==(const SetRunStatus&, const SetRunStatus&) = default;
};
struct TeamEventChange {
  std::string_view kind;
  std::optional<std::string> actor_session_id;
  std::string payload;  // compact JSON
  friend bool operator==(const TeamEventChange&, const TeamEventChange&) = default;
};
struct CompleteVerification {
  std::string fingerprint;
  std::string verdict_json;
  std::string_view status;
  std::uint64_t wave = 0;
  // A verdict answered from the cache: its job completed under the wave
  // that ran it, so only this wave's cache row is written.
  bool from_cache = false;
  friend bool operator==(const CompleteVerification&, const CompleteVerification&) = default;
};

// Two changes are equivalent when they are of one variant with equal fields;
// any two PersistTasks are.
using TeamStoreChange = std::variant<PersistTasks, ReleaseTaskClaims, ReplaceTaskClaims, SetMemberStatus, SetRunStatus,
                                     TeamEventChange, CompleteVerification>;

struct TeamChangeBatch {
  std::optional<std::uint64_t> admit_wave;
  std::optional<std::uint64_t> verify_wave;
  std::vector<TeamMemberMessage> messages;
  std::vector<TeamStoreChange> changes;
  bool changed = false;

  [[nodiscard]] bool contains(const TeamStoreChange& change) const;
  // Nothing to carry out: no request, message or change, and nothing marked changed.
  [[nodiscard]] bool empty() const;
  [[nodiscard]] bool persists_tasks() const { return contains(PersistTasks{}); }
  // Appends `change` unless an equivalent one is already here.
  void add_unique(TeamStoreChange change);
  void add_event(std::string_view kind, std::optional<std::string> actor, std::string payload);
  void add_message(std::string session_id, std::string text, std::string_view kind);
  // Joins a later batch: its wave requests are taken only where this one
  // has none, its messages and changes follow these.
  void append(TeamChangeBatch other);
};

// A JSON string literal of `text` (quoted, escaped).
[[nodiscard]] std::string json_string_literal(std::string_view text);
// {"wave":w,"reason":...} with secrets in the reason redacted.
[[nodiscard]] std::string team_wave_reason_payload(std::uint64_t wave, std::string_view reason);

}  // namespace qz::team
