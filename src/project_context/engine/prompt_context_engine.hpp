#pragma once
// PromptContextEngine: what the session commands use of the project-context
// engine (its settings copy, per-session work, the prompt classifier, scope
// resolution and registry, the packet compiler, telemetry, phase metrics and
// the refresh scheduler, each workspace's change generation), plus the
// seen-session set that session creation and prompt dispatch read and
// write. The engine fills in the virtual part; until one is built no engine
// handle exists and the session code treats project context as off.
//
// Every member may be called from any thread and takes the engine's lock for
// one lookup or insert only; `compile_packet` blocks and is called on the
// blocking pool.
//
// The engine is held by AppState and handed out by its type among the managed
// state; the tool bridge keeps only a weak handle taken from the reference.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "project_context/engine/compile_stats.hpp"
#include "project_context/store/claim_records.hpp"
#include "project_context/store/verification_store.hpp"
#include "settings/settings_sections.hpp"

namespace qz::project_context {

class ContextMetrics;

// Who a prompt or an agent event belongs to. The session id is the key of
// the engine's per-session tables.
struct SessionContextIdentity {
  std::string session_id;
  std::string agent_id;  // "claude_code", "codex", "opencode", "grok"
  std::string project_path;
  std::string workspace_path;
  std::optional<std::string> worktree_path;
};

// What the engine reads of a prompt; the phase is one of "initial", "plan",
// "lookup", "impact", "verification" when the caller sets one. Every list
// keeps the order of first appearance without repeats.
struct TaskClassification {
  std::string task_text;
  std::optional<std::string> phase = std::nullopt;
  std::vector<std::string> mentioned_paths = {};  // at most 24
  std::vector<std::string> keywords = {};         // at most 24, lower case
  std::vector<std::string> symbols = {};          // at most 16
  std::vector<std::string> commands = {};         // at most 8
  std::vector<std::string> error_lines = {};      // at most 8
  std::vector<std::string> environments = {};     // at most 8
  // Claims the packet must leave out; filled by the caller.
  std::vector<std::string> excluded_claim_ids = {};
};

struct ContextScopeKeys {
  std::string project_key;    // from the repository's common directory
  std::string workspace_key;  // from the worktree top level
  friend bool operator==(const ContextScopeKeys&, const ContextScopeKeys&) = default;
};

// A registered scope's entry; the engine derives its own and only it looks
// inside.
struct ContextScopeEntry {
  virtual ~ContextScopeEntry() = default;
};

// Why the engine gave no packet. The first four come from the compiler.
enum class PacketAbstention : std::uint8_t {
  kNoRelevantEvidence,
  kAllStaleOrConflicted,
  kNoCoverage,
  kValueBelowCost,
  kScopeUnresolved,
  kDeadline,
  kDisabled,
  kEmptyTask,
};
// "no_relevant_evidence", ..., "empty_task" (the telemetry texts).
[[nodiscard]] std::string_view packet_abstention_text(PacketAbstention reason);

struct PacketCitation {
  std::string id;
  std::string path;  // empty when the citation names none
  std::optional<std::string> revision = std::nullopt;
  std::optional<std::string> symbol = std::nullopt;
  std::optional<std::uint32_t> line = std::nullopt;
  friend bool operator==(const PacketCitation&, const PacketCitation&) = default;
};

// One part of a compiled packet: what it cites first (the part's first
// text), its citations and its size in tokens.
struct PacketPart {
  std::string first_text;
  std::vector<PacketCitation> citations;
  std::uint32_t tokens = 0;
  friend bool operator==(const PacketPart&, const PacketPart&) = default;
};

struct CompiledPacket {
  std::string text;
  std::vector<PacketPart> parts;
  CompileStats stats = {};
};
struct PacketAbstained {
  PacketAbstention reason = PacketAbstention::kNoRelevantEvidence;
  CompileStats stats = {};
};
struct PacketUnavailable {
  std::string reason;  // "panic", "timeout", "storage", ...
  CompileStats stats = {};
};
using PacketOutcome = std::variant<CompiledPacket, PacketAbstained, PacketUnavailable>;

struct PacketCompileRequest {
  ContextScopeKeys scope;
  settings::ProjectContextConfig config;
  TaskClassification classification;
  std::shared_ptr<ContextScopeEntry> entry;
  std::uint64_t change_generation = 0;
  SessionContextIdentity identity;
  std::vector<std::string> session_paths;
  std::uint32_t selection_budget_chars = 0;  // two thirds of the budget
  std::uint32_t budget_chars = 0;
  std::chrono::milliseconds remaining{0};
};

// The packet parts selected for a prompt, recorded when no packet text was
// delivered with it.
struct PacketDelivery {
  std::vector<PacketCitation> citations;
  std::uint32_t chars = 0;  // the packet characters the prompt carried
};

enum class RefreshTrigger : std::uint8_t { kDeferred = 0, kImmediate = 1 };

// A session's project-context scope with the root of its workspace.
struct SessionContextScope {
  ContextScopeKeys keys;
  std::string workspace_root;
};

// A verification command whose result arrived while its workspace stood
// still: what the evidence task of the command-result digests needs.
struct VerificationEvidence {
  SessionContextScope scope;
  std::string session_id;
  std::string tool_use_id;
  std::string command_key;
  std::string command_digest;
  bool has_extra_options = false;
  std::string relative_directory;
  std::uint64_t change_generation = 0;
  std::uint64_t digest_entry = 0;  // the ticket of open_result_digest_entry
  bool is_error = false;
};

class PromptContextEngine : public std::enable_shared_from_this<PromptContextEngine> {
 public:
  using SteadyClock = std::chrono::steady_clock;

  virtual ~PromptContextEngine() = default;

  [[nodiscard]] virtual settings::ProjectContextConfig snapshot_config() const = 0;
  [[nodiscard]] virtual bool is_shut_down() const = 0;
  // Instants of the packet deadline (a seam for tests).
  [[nodiscard]] virtual SteadyClock::time_point steady_now() const { return SteadyClock::now(); }

  // The four path lists of the session's recorded work as one list without
  // duplicates, first-seen order; empty when the session has no entry.
  virtual std::vector<std::string> session_work_paths(std::string_view session_key) = 0;
  virtual TaskClassification classify_task_text(std::string_view text) = 0;
  virtual void mark_activity(std::string_view name) = 0;
  virtual Result<ContextScopeKeys, std::string> identify_scope(std::string_view project_path,
                                                               std::optional<std::string_view> workspace_path) = 0;
  // Nothing is stored for a blank key.
  virtual void record_session_scope(std::string_view session_key, const ContextScopeKeys& scope) = 0;
  virtual std::shared_ptr<ContextScopeEntry> lookup_scope_entry(const ContextScopeKeys& scope) = 0;
  // Blocking; contains its own panics ("unavailable" with reason "panic").
  virtual PacketOutcome compile_packet(const PacketCompileRequest& request) = 0;
  // Write failures are logged by the engine and ignored.
  virtual void record_compile_telemetry(const PacketOutcome& outcome, const SessionContextIdentity& identity,
                                        std::string_view phase, const ContextScopeKeys& scope) = 0;
  virtual void record_packet_delivery(std::string_view session_id, const PacketDelivery& delivery) = 0;
  // Readies the session's turn record as its turn starts streaming (a turn
  // that ended gives way to a fresh one); whether it was done.
  virtual bool begin_session_phase_metrics(std::string_view session_id) = 0;
  // A signal of the session's current turn; whether it was taken.
  virtual bool record_session_phase_metrics(std::string_view session_id, std::string_view kind,
                                            const std::vector<std::string>& texts,
                                            std::optional<std::string> value) = 0;
  // The session's scope, when the engine has one for it.
  virtual std::optional<SessionContextScope> session_scope(std::string_view session_id) = 0;

  // The process-wide command-result digests. Each call takes the digests'
  // own lock; none is made while a session table is locked.
  virtual void drop_workspace_result_digests(std::string_view workspace_key) = 0;
  virtual void drop_all_result_digests() = 0;
  virtual void discard_tool_use_result_digest(std::string_view session_id, std::string_view tool_use_id) = 0;
  virtual void discard_session_result_digests(std::string_view session_id) = 0;
  // A ticket for a new digest entry; nothing for blank texts or a tool use
  // id longer than 200 characters.
  virtual std::optional<std::uint64_t> open_result_digest_entry(std::string_view session_id,
                                                                std::string_view tool_use_id,
                                                                std::string_view workspace_key) = 0;
  // Starts the evidence task in the background and returns at once.
  virtual void start_verification_evidence(VerificationEvidence evidence) = 0;

  // Every registered scope, in registry order.
  virtual std::vector<ContextScopeKeys> list_registry_entries() = 0;

  // What the agent tools hand to the engine. A packet a tool answer
  // carries, filed for the session with its citations: its id ("packet-" and
  // 32 hex digits), or none when nothing was filed. The packet was not put
  // into a prompt, so it adds nothing to the injected characters or tokens.
  // Blocking.
  virtual std::optional<std::string> file_tool_packet(std::string_view /*session_id*/,
                                                      const std::vector<PacketCitation>& /*citations*/) {
    return std::nullopt;
  }
  // The engine's counters, which the agent tools add to; none without them.
  virtual ContextMetrics* tool_metrics() { return nullptr; }
  // The citations of a delivered packet that the agent reports it used.
  // Returns at once.
  virtual void record_used_citations(std::string_view /*session_id*/, std::string_view /*packet_id*/,
                                     std::vector<std::string> /*citation_ids*/) {}
  // An agent's accepted observations: journalled beside the project's store,
  // then written to the scope's store as observations and claims. Returns at
  // once; failures are logged, never reported.
  virtual void record_agent_observations(const ContextScopeKeys& /*scope*/,
                                         std::vector<AgentObservation> /*observations*/) {}
  // Stores the runtime proofs of a report in the scope's store, the
  // corroborated ones first, off the caller's thread; the store keeps the
  // others unverified. A failed insert is logged and the rest go on.
  virtual void record_runtime_proofs(const ContextScopeKeys& /*scope*/,
                                     std::vector<VersionedRuntimeProof> /*proofs*/) {}
  // Builds a refresh job for the workspace (no changes listed) of the kind
  // the trigger names and hands it to the scheduler.
  virtual void schedule_refresh(std::string_view workspace_key, RefreshTrigger trigger) = 0;

  // The workspace's (change generation, code): the number counts the
  // batches of changes the engine saw in the workspace, and the generation
  // holds only when the code's lowest bit is set (the engine's view of the
  // workspace missed nothing). None when the engine does not follow the
  // workspace. A proof or a digest taken at one generation is only good
  // while the workspace still stands at it.
  [[nodiscard]] virtual std::optional<std::pair<std::uint64_t, std::uint8_t>> change_generation_entry(
      std::string_view workspace_key) = 0;

  // Sessions that have seen the project-context activation notice, at most 64.
  struct SeenSessions {
    std::mutex mutex;
    std::set<std::string> ids;
  };
  SeenSessions seen_sessions;
};

}  // namespace qz::project_context
