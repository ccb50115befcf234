#pragma once
// The project-context engine as the session commands see it, over the
// process's ContextManager: scope identity and registry lookups, packet
// compilation on the caller's blocking thread, compile telemetry and packet
// deliveries (recorded on the blocking pool, so that the dispatching task
// never waits for the store), session scopes and the turn-end refresh.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "project_context/context_manager.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

class ManagerPromptContextEngine final : public PromptContextEngine {
 public:
  explicit ManagerPromptContextEngine(std::shared_ptr<ContextManager> manager);

  [[nodiscard]] settings::ProjectContextConfig snapshot_config() const override;
  [[nodiscard]] bool is_shut_down() const override;
  std::vector<std::string> session_work_paths(std::string_view session_key) override;
  TaskClassification classify_task_text(std::string_view text) override;
  void mark_activity(std::string_view name) override;
  Result<ContextScopeKeys, std::string> identify_scope(std::string_view project_path,
                                                       std::optional<std::string_view> workspace_path) override;
  void record_session_scope(std::string_view session_key, const ContextScopeKeys& scope) override;
  std::shared_ptr<ContextScopeEntry> lookup_scope_entry(const ContextScopeKeys& scope) override;
  PacketOutcome compile_packet(const PacketCompileRequest& request) override;
  void record_compile_telemetry(const PacketOutcome& outcome, const SessionContextIdentity& identity,
                                std::string_view phase, const ContextScopeKeys& scope) override;
  void record_packet_delivery(std::string_view session_id, const PacketDelivery& delivery) override;
  bool begin_session_phase_metrics(std::string_view session_id) override;
  bool record_session_phase_metrics(std::string_view session_id, std::string_view kind,
                                    const std::vector<std::string>& texts, std::optional<std::string> value) override;
  std::optional<SessionContextScope> session_scope(std::string_view session_id) override;
  void drop_workspace_result_digests(std::string_view workspace_key) override;
  void drop_all_result_digests() override;
  void discard_tool_use_result_digest(std::string_view session_id, std::string_view tool_use_id) override;
  void discard_session_result_digests(std::string_view session_id) override;
  std::optional<std::uint64_t> open_result_digest_entry(std::string_view session_id, std::string_view tool_use_id,
                                                        std::string_view workspace_key) override;
  void start_verification_evidence(VerificationEvidence evidence) override;
  std::vector<ContextScopeKeys> list_registry_entries() override;
  void schedule_refresh(std::string_view workspace_key, RefreshTrigger trigger) override;
  std::optional<std::string> file_tool_packet(std::string_view session_id,
                                              const std::vector<PacketCitation>& citations) override;
  ContextMetrics* tool_metrics() override;
  void record_used_citations(std::string_view session_id, std::string_view packet_id,
                             std::vector<std::string> citation_ids) override;
  void record_agent_observations(const ContextScopeKeys& scope, std::vector<AgentObservation> observations) override;
  void record_runtime_proofs(const ContextScopeKeys& scope, std::vector<VersionedRuntimeProof> proofs) override;
  std::optional<std::pair<std::uint64_t, std::uint8_t>> change_generation_entry(
      std::string_view workspace_key) override;

  [[nodiscard]] const std::shared_ptr<ContextManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<ContextManager> manager_;
  // (project path, workspace path) -> the scope git named for them; the
  // identification runs git, which the prompt path cannot wait for twice.
  std::mutex identities_mutex_;
  std::map<std::pair<std::string, std::string>, ContextScope> identities_;
};

}  // namespace qz::project_context
