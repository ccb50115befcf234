/*
 * Stands in for the context engine by answering lookups from public fields and writing a line of
 * text for each notification, which a test reads back in order through calls(). One mutex guards
 * the call log, the compile requests, the hold flag and the hand-moved clock, so code under test
 * may call from several threads. The public fields have no such guard for their setters, so a test
 * fills them before other threads start calling. A packet compilation is the one call that can
 * wait: hold_compile() comes first, then the compiling thread blocks, then release_compile() lets
 * it finish.
 */
#pragma once
// A project-context engine for the session code's tests: settings, scopes
// and registry are set by the test, every call is recorded, the steady clock
// is moved by hand, and the packet compilation can be held back until the
// test releases it.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::testing {

class FakePromptContextEngine final : public project_context::PromptContextEngine {
 public:
  settings::ProjectContextConfig config;
  bool shut_down = false;
  std::optional<std::string> phase;
  // project path -> scope; a missing path fails to resolve.
  std::map<std::string, project_context::ContextScopeKeys> scopes;
  // False makes lookup_scope_entry() return null; the clock still moves by lookup_takes.
  bool has_entry = true;
  std::vector<project_context::ContextScopeKeys> registry;
  std::optional<project_context::SessionContextScope> scope;
  // How far the clock moves while the scope entry is looked up.
  std::chrono::milliseconds lookup_takes{0};
  // How long the scope's identification really blocks its caller.
  std::chrono::milliseconds identify_blocks{0};
  // Read only once the hold is released, so a test can choose the outcome while a compilation
  // waits, provided it sets this before release_compile().
  project_context::PacketOutcome compile_result = project_context::PacketAbstained{};
  // workspace key -> (change generation, code), as the test sets it.
  std::map<std::string, std::pair<std::uint64_t, std::uint8_t>, std::less<>> change_generations;

  settings::ProjectContextConfig snapshot_config() const override { return config; }
  bool is_shut_down() const override { return shut_down; }
  // Starts at the clock's epoch and advances only through lookup_scope_entry(), so elapsed times
  // come out exact.
  SteadyClock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::vector<std::string> session_work_paths(std::string_view) override { return {"src/a.ts"}; }
  // Words holding a "/" count as the paths a text mentions.
  project_context::TaskClassification classify_task_text(std::string_view text) override {
    project_context::TaskClassification classification{.task_text = std::string(text), .phase = phase,
                                                       .mentioned_paths = {}};
    // Only spaces split words. "fix src/a.ts now" gives words at 0-3, 4-12 and 13-16, and just
    // "src/a.ts" is kept. Punctuation stays attached, and doubled spaces yield empty words that
    // hold no slash.
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view word = text.substr(start, end - start);
      if (word.find('/') != std::string_view::npos) classification.mentioned_paths.emplace_back(word);
      start = end + 1;
    }
    return classification;
  }
  void mark_activity(std::string_view name) override { note("activity " + std::string(name)); }
  Result<project_context::ContextScopeKeys, std::string> identify_scope(
      std::string_view project_path, std::optional<std::string_view>) override {
    // A real sleep that leaves steady_now() unchanged. The mutex is not held, so other threads can
    // keep calling meanwhile.
    if (identify_blocks.count() > 0) std::this_thread::sleep_for(identify_blocks);
    const auto found = scopes.find(std::string(project_path));
    if (found == scopes.end()) return fail(std::string("not a repository"));
    return found->second;
  }
  void record_session_scope(std::string_view session_key, const project_context::ContextScopeKeys&) override {
    note("scope " + std::string(session_key));
  }
  std::shared_ptr<project_context::ContextScopeEntry> lookup_scope_entry(
      const project_context::ContextScopeKeys&) override {
    {
      std::lock_guard lock(mutex_);
      // Moved before the entry check, so a failed lookup costs the same time as a successful one.
      now_ += lookup_takes;
    }
    if (!has_entry) return nullptr;
    // A new default-built entry on each call, so nothing a caller stores in one is seen by the
    // next lookup.
    return std::make_shared<project_context::ContextScopeEntry>();
  }
  project_context::PacketOutcome compile_packet(const project_context::PacketCompileRequest& request) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so compile_requests() shows a held compilation has arrived. The
    // wait gives up the mutex, which keeps the other methods usable during the hold.
    compile_requests_.push_back(request);
    released_.wait(lock, [this] { return !hold_compile_; });
    return compile_result;
  }
  void record_compile_telemetry(const project_context::PacketOutcome& outcome,
                                const project_context::SessionContextIdentity&, std::string_view phase_name,
                                const project_context::ContextScopeKeys&) override {
    std::string status = "unavailable";
    if (const auto* abstained = std::get_if<project_context::PacketAbstained>(&outcome)) {
      status = "abstained " + std::string(project_context::packet_abstention_text(abstained->reason));
    } else if (std::holds_alternative<project_context::CompiledPacket>(outcome)) {
      status = "compiled";
    }
    note("telemetry " + status + " " + std::string(phase_name));
  }
  void record_packet_delivery(std::string_view session_id, const project_context::PacketDelivery&) override {
    note("delivery " + std::string(session_id));
  }
  bool begin_session_phase_metrics(std::string_view session_id) override {
    note("begin " + std::string(session_id));
    return true;
  }
  bool record_session_phase_metrics(std::string_view session_id, std::string_view kind,
                                    const std::vector<std::string>& texts, std::optional<std::string> value) override {
    // Session "s1", kind "tool", texts "a" and "b" and value "3" give "metrics s1 tool a b =3";
    // without a value the "=" part is absent.
    std::string line = "metrics " + std::string(session_id) + " " + std::string(kind);
    for (const auto& text : texts) line += " " + text;
    if (value) line += " =" + *value;
    note(line);
    return true;
  }
  std::optional<project_context::SessionContextScope> session_scope(std::string_view) override { return scope; }
  void drop_workspace_result_digests(std::string_view workspace_key) override {
    note("drop digests " + std::string(workspace_key));
  }
  void drop_all_result_digests() override { note("drop all digests"); }
  void discard_tool_use_result_digest(std::string_view session_id, std::string_view tool_use_id) override {
    note("discard digest " + std::string(session_id) + " " + std::string(tool_use_id));
  }
  void discard_session_result_digests(std::string_view session_id) override {
    note("discard session digests " + std::string(session_id));
  }
  std::optional<std::uint64_t> open_result_digest_entry(std::string_view, std::string_view,
                                                        std::string_view) override {
    return 42;
  }
  void start_verification_evidence(project_context::VerificationEvidence evidence) override {
    note("evidence " + evidence.command_key + (evidence.is_error ? " fail" : " pass"));
  }
  std::vector<project_context::ContextScopeKeys> list_registry_entries() override { return registry; }
  std::optional<std::pair<std::uint64_t, std::uint8_t>> change_generation_entry(
      std::string_view workspace_key) override {
    // The map's transparent comparator lets the view be looked up without building a string. An
    // unknown key gives nullopt, which differs from a stored generation of 0.
    const auto found = change_generations.find(workspace_key);
    if (found == change_generations.end()) return std::nullopt;
    return found->second;
  }
  void schedule_refresh(std::string_view workspace_key, project_context::RefreshTrigger trigger) override {
    note(std::string(trigger == project_context::RefreshTrigger::kImmediate ? "refresh now " : "refresh later ") +
         std::string(workspace_key));
  }

  // Affects compilations that have not yet passed their wait. Release before joining a compiling
  // thread, or the join never returns.
  void hold_compile() {
    std::lock_guard lock(mutex_);
    hold_compile_ = true;
  }
  void release_compile() {
    {
      std::lock_guard lock(mutex_);
      hold_compile_ = false;
    }
    // Wakes every waiting compilation, not just one, since several threads may be held at once.
    released_.notify_all();
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<project_context::PacketCompileRequest> compile_requests() const {
    std::lock_guard lock(mutex_);
    return compile_requests_;
  }

 private:
  // Locks the non-recursive mutex itself, so a caller must not already hold it.
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hold_compile_ = false;
  SteadyClock::time_point now_{};
  std::vector<std::string> calls_;
  std::vector<project_context::PacketCompileRequest> compile_requests_;
};

}  // namespace qz::testing
