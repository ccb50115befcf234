/*
 * Defines the plain data that the recovery commands exchange and, in the second half, the tables
 * that give each type its JSON names. SessionDiagnostics nests the other diagnostics records, so
 * its JSON shape follows from their traits as well as its own. A member pointer in a field table
 * ties one struct member to one JSON key; a member that is added to a struct without an entry
 * there does not reach the JSON.
 */
#pragma once
// Session recovery answers: the repair names apply_session_repair takes, its
// result, a session's diagnostics and its change manifest.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::sessions {

// Read from the `repair` argument byte for byte; other texts fail with the
// decoder's unknown-variant message listing the six names.
enum class SessionRepairAction : std::uint8_t {
  // debug_name indexes its own six-name array with these values, which count up from 0. Inserting
  // or reordering an action needs the same change there, and an action added at the end without a
  // name makes its bounds-checked lookup throw.
  kRestartSessionProcess,
  kResetCodexThread,
  kReleaseHandoverOwnership,
  kClearRepositoryAttention,
  kClearGitIndexLock,
  kKillOrphanCliProcesses,
};

// `RestartSessionProcess`, ...: the name in the recovery log lines.
std::string_view debug_name(SessionRepairAction action);

struct SessionRepairResult {
  SessionRepairAction repair = SessionRepairAction::kRestartSessionProcess;
  bool applied = false;
  std::string detail;
};

// Filled from compile-time constants, so the values do not depend on the session.
struct SessionDiagnosticsApp {
  std::string version;
  std::string platform;
  std::string os_version;
};

struct SessionDiagnosticsSession {
  std::string id;
  std::string name;
  std::string agent_id;  // the AgentId's debug name, for example "ClaudeCode"
  std::string status;    // the LiveSessionStatus's debug name, for example "Connected"
  std::optional<std::string> model;
  std::string isolation;
  std::string project_path;
  std::optional<std::string> worktree_path;
  // The checkout that git inspects is the first one set of workspace_path, worktree_path and
  // project_path, so the paths given here can include some that were not inspected.
  std::optional<std::string> workspace_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree_sha;
  // Tells whether a CLI session id is stored, without exposing the id itself.
  bool has_cli_session_id = false;
  std::string created_at;
};

// `registered` and `running` come from the live-agent table, whereas `owned_pids` come from the
// durable ownership records. The two can disagree, for instance when an agent is no longer
// registered but its process still runs.
struct SessionDiagnosticsProcess {
  bool registered = false;
  bool running = false;
  std::vector<std::uint32_t> owned_pids;
};

// An unset optional means that the value could not be read or was not looked for, which differs
// from a value of 0. The flags have no such third state: false also covers a git directory that
// could not be found.
struct SessionDiagnosticsGit {
  std::optional<std::string> inspected_path;
  std::optional<std::string> branch;
  std::optional<std::uint32_t> dirty_files;
  // Set together with `behind` or not at all, since both come from one git command.
  std::optional<std::uint32_t> ahead;
  std::optional<std::uint32_t> behind;
  bool has_index_lock = false;
  bool has_merge_head = false;
  bool has_rebase_in_progress = false;
};

// A workflow that holds the session.
struct SessionOwnershipEntry {
  // Either "handover" or "merge_integration", depending on which kind of run was found holding the
  // checkout.
  std::string kind;
  std::string run_id;
  std::string phase;
  std::string status;
  std::string workspace_path;
  std::optional<std::string> session_id;
  std::string updated_at;
  // True when the run's session id was in the live-session registry at the time of the probe. It
  // tells of registration, not of a running agent process.
  bool owner_session_live = false;
};

struct SessionDiagnostics {
  SessionDiagnosticsApp app;
  SessionDiagnosticsSession session;
  SessionDiagnosticsProcess process;
  SessionDiagnosticsGit git;
  std::vector<SessionOwnershipEntry> ownership;
  std::optional<std::string> stderr_tail;
  std::vector<std::string> log_tail;
  // An empty list does not prove that each value was read, since a failed git command adds nothing
  // here.
  std::vector<std::string> collection_warnings;
};

enum class SessionChangeStatus : std::uint8_t {
  kAdded,
  kModified,
  kDeleted,
  kRenamed,
  kCopied,
  kUnmerged,
  kTypeChanged,
  kUnknown,
};

struct SessionChangeEntry {
  std::string path;
  std::optional<std::string> old_path;  // for a rename or copy
  // Starts as kUnknown, so an entry whose status was not set does not pass for a real kind of
  // change.
  SessionChangeStatus status = SessionChangeStatus::kUnknown;
};

struct SessionChangeManifest {
  std::string session_id;
  std::optional<std::string> base_tree_sha;
  std::vector<SessionChangeEntry> changes;
  std::vector<std::string> present;
  bool truncated = false;
};

}  // namespace qz::sessions

namespace qz::json {

// These texts are the accepted argument values as well as the `repair` value in
// SessionRepairResult; renaming one changes what callers have to send. They differ from the
// debug_name texts, which start with a capital letter.
template <>
struct EnumTraits<sessions::SessionRepairAction> {
  using A = sessions::SessionRepairAction;
  static constexpr auto names = std::to_array<EnumName<A>>({
      {A::kRestartSessionProcess, "restartSessionProcess"},
      {A::kResetCodexThread, "resetCodexThread"},
      {A::kReleaseHandoverOwnership, "releaseHandoverOwnership"},
      {A::kClearRepositoryAttention, "clearRepositoryAttention"},
      {A::kClearGitIndexLock, "clearGitIndexLock"},
      {A::kKillOrphanCliProcesses, "killOrphanCliProcesses"},
  });
};

template <>
struct RecordTraits<sessions::SessionRepairResult> {
  using R = sessions::SessionRepairResult;
  static constexpr std::string_view name = "SessionRepairResult";
  static constexpr auto fields =
      std::make_tuple(field("repair", &R::repair), field("applied", &R::applied), field("detail", &R::detail));
};

template <>
struct RecordTraits<sessions::SessionDiagnosticsApp> {
  using R = sessions::SessionDiagnosticsApp;
  static constexpr std::string_view name = "SessionDiagnosticsApp";
  static constexpr auto fields = std::make_tuple(field("version", &R::version), field("platform", &R::platform),
                                                 field("osVersion", &R::os_version));
};

template <>
struct RecordTraits<sessions::SessionDiagnosticsSession> {
  using R = sessions::SessionDiagnosticsSession;
  static constexpr std::string_view name = "SessionDiagnosticsSession";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("agentId", &R::agent_id), field("status", &R::status),
      field("model", &R::model), field("isolation", &R::isolation), field("projectPath", &R::project_path),
      field("worktreePath", &R::worktree_path), field("workspacePath", &R::workspace_path),
      field("branch", &R::branch), field("baseTreeSha", &R::base_tree_sha),
      field("hasCliSessionId", &R::has_cli_session_id), field("createdAt", &R::created_at));
};

template <>
struct RecordTraits<sessions::SessionDiagnosticsProcess> {
  using R = sessions::SessionDiagnosticsProcess;
  static constexpr std::string_view name = "SessionDiagnosticsProcess";
  static constexpr auto fields = std::make_tuple(field("registered", &R::registered), field("running", &R::running),
                                                 field("ownedPids", &R::owned_pids));
};

template <>
struct RecordTraits<sessions::SessionDiagnosticsGit> {
  using R = sessions::SessionDiagnosticsGit;
  static constexpr std::string_view name = "SessionDiagnosticsGit";
  static constexpr auto fields = std::make_tuple(
      field("inspectedPath", &R::inspected_path), field("branch", &R::branch), field("dirtyFiles", &R::dirty_files),
      field("ahead", &R::ahead), field("behind", &R::behind), field("hasIndexLock", &R::has_index_lock),
      field("hasMergeHead", &R::has_merge_head), field("hasRebaseInProgress", &R::has_rebase_in_progress));
};

template <>
struct RecordTraits<sessions::SessionOwnershipEntry> {
  using R = sessions::SessionOwnershipEntry;
  static constexpr std::string_view name = "SessionOwnershipEntry";
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("runId", &R::run_id), field("phase", &R::phase), field("status", &R::status),
      field("workspacePath", &R::workspace_path), field("sessionId", &R::session_id),
      field("updatedAt", &R::updated_at), field("ownerSessionLive", &R::owner_session_live));
};

// The traits of the nested records stand above this one. A specialization has to be declared
// before its first implicit use, so the traits of a new nested record belong earlier too.
template <>
struct RecordTraits<sessions::SessionDiagnostics> {
  using R = sessions::SessionDiagnostics;
  static constexpr std::string_view name = "SessionDiagnostics";
  static constexpr auto fields = std::make_tuple(
      field("app", &R::app), field("session", &R::session), field("process", &R::process), field("git", &R::git),
      field("ownership", &R::ownership), field("stderrTail", &R::stderr_tail), field("logTail", &R::log_tail),
      field("collectionWarnings", &R::collection_warnings));
};

template <>
struct EnumTraits<sessions::SessionChangeStatus> {
  using S = sessions::SessionChangeStatus;
  static constexpr auto names = std::to_array<EnumName<S>>({
      {S::kAdded, "added"},
      {S::kModified, "modified"},
      {S::kDeleted, "deleted"},
      {S::kRenamed, "renamed"},
      {S::kCopied, "copied"},
      {S::kUnmerged, "unmerged"},
      {S::kTypeChanged, "typeChanged"},
      {S::kUnknown, "unknown"},
  });
};

template <>
struct RecordTraits<sessions::SessionChangeEntry> {
  using R = sessions::SessionChangeEntry;
  static constexpr std::string_view name = "SessionChangeEntry";
  // `oldPath` is the one optional marked skip_if_none, so its key is absent unless the entry has
  // an old path.
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("oldPath", &R::old_path).skip_if_none(), field("status", &R::status));
};

template <>
struct RecordTraits<sessions::SessionChangeManifest> {
  using R = sessions::SessionChangeManifest;
  static constexpr std::string_view name = "SessionChangeManifest";
  static constexpr auto fields = std::make_tuple(
      field("sessionId", &R::session_id), field("baseTreeSha", &R::base_tree_sha), field("changes", &R::changes),
      field("present", &R::present), field("truncated", &R::truncated));
};

}  // namespace qz::json
