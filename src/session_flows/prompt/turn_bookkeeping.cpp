/*
 * Turns an agent's event stream into records of what a turn did: files touched, plans,
 * verification commands and their results. The tap filters events, finds the session's scope and
 * hands them to the visitor. A tool start that runs a recognised verification command leaves a
 * pending record, and the result with the same session and tool-use id takes it out again. That
 * pairing links the command to the workspace generation and checkout it started on. The end of a
 * turn or process clears what the session left pending.
 */
#include "session_flows/prompt/turn_bookkeeping.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/approval/tool_names.hpp"
#include "agents/session_tables/command_result_ledger.hpp"
#include "core/overload.hpp"
#include "core/runtime/runtime.hpp"
#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"
#include "project_context/compiler/verification_command.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/tools/workspace_git_head.hpp"
#include "session_flows/prompt/live_state_capture.hpp"
#include "session_flows/prompt/runtime_capture_task.hpp"
#include "sessions/session_text_helpers.hpp"

namespace qz::session_flows {
namespace {

namespace pc = project_context;
namespace ne = agents::normalized_event;

// Tools that never change the workspace.
bool is_bookkeeping_read_only_tool(std::string_view name) {
  // Names are matched exactly, and a tool not listed is taken to change the workspace. A missing
  // entry costs a dropped digest, while a wrong one would keep digests past a change.
  static constexpr std::array<std::string_view, 9> kReadOnly = {
      "Read", "Glob", "Grep", "WebFetch", "WebSearch", "NotebookRead", "ExitPlanMode", "EnterPlanMode",
      "AskUserQuestion"};
  return std::find(kReadOnly.begin(), kReadOnly.end(), name) != kReadOnly.end();
}

// Any other tool gives no file signal, even if its input carries a path.
std::optional<std::string_view> file_signal_kind(std::string_view tool) {
  if (tool == "Read" || tool == "NotebookRead") return "read";
  if (tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit") return "edit";
  if (tool == "Write") return "write";
  return std::nullopt;
}

// Null both when the member is missing and when it is not a string, so callers need a single test.
const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member == nullptr ? nullptr : member->as_string();
}

// The input's own string, or else the one inside `rawInput`.
const std::string* input_or_raw_string(const json::Value& input, std::string_view key) {
  if (const std::string* own = string_member(input, key)) return own;
  const json::Value* raw = input.find("rawInput");
  return raw == nullptr ? nullptr : string_member(*raw, key);
}

// The order matters: the first path is the one a Write is fingerprinted under, and file_path comes
// before path and notebook_path. Blank or repeated values are left to push_unique_trimmed.
std::vector<std::string> tool_input_paths(const json::Value& input) {
  std::vector<std::string> paths;
  for (const std::string_view key : {"file_path", "path", "notebook_path"}) {
    if (const std::string* text = string_member(input, key)) sessions::push_unique_trimmed(paths, *text);
  }
  // The locations list adds the path of each entry that has a string there; entries without one
  // are skipped.
  if (const json::Value* locations = input.find("locations")) {
    if (const json::Array* entries = locations->as_array()) {
      for (const json::Value& entry : *entries) {
        if (const std::string* text = string_member(entry, "path")) sessions::push_unique_trimmed(paths, *text);
      }
    }
  }
  return paths;
}

// Clears the three places where a started command can leave something behind: the pending record,
// the ledger's expectation of a result, and the engine's digests. Results already recorded in the
// ledger are not addressed here.
void forget_session_turn(pc::PromptContextEngine& engine, agents::PendingVerifications& pending,
                         std::string_view session_id) {
  pending.drop_session(session_id);
  agents::command_result_ledger().forget_session_expected(session_id);
  engine.discard_session_result_digests(session_id);
}

void send_signal(pc::PromptContextEngine& engine, std::string_view session_id, std::string_view kind,
                 std::vector<std::string> texts, std::optional<std::string> value = std::nullopt) {
  (void)engine.record_session_phase_metrics(session_id, kind, texts, std::move(value));
}

// The workspace as the command starts, registered before the task runs so
// that its result can find it.
std::uint64_t start_runtime_capture(pc::PromptContextEngine& engine, const RuntimeCaptureStarter& start_capture,
                                    const ne::ToolUseStart& event, const pc::SessionContextScope& scope,
                                    const std::string& directory) {
  // Zero means that no capture was started; take_captured_version reads it the same way and leaves
  // the registry alone.
  if (!start_capture) return 0;
  const auto entry = pc::lookup_context_session_entry(engine, scope.keys.workspace_key);
  pc::RuntimeCaptureKey key = pc::RuntimeCaptureRegistry::shared().register_pending(event.session_id, event.tool_use_id);
  // Copied before the key is moved into the starter, because the pending record needs it to find
  // the capture again.
  const std::uint64_t sequence = key.sequence;
  start_capture(std::move(key),
                {.project_root = scope.workspace_root,
                 .working_directory = directory,
                 // Read as a packet reads the live state, so that the two
                 // name the same uncommitted content alike.
                 .request = {.project_key = scope.keys.project_key,
                             .workspace_key = scope.keys.workspace_key,
                             .workspace_path = scope.workspace_root,
                             .is_git = true,
                             .include_untracked = engine.snapshot_config().include_safe_untracked},
                 .captured_change_count = entry ? std::optional<std::uint64_t>(entry->first) : std::nullopt});
  return sequence;
}

void on_tool_use_start(pc::PromptContextEngine& engine, agents::PendingVerifications& pending,
                       const ne::ToolUseStart& event, const std::optional<pc::SessionContextScope>& scope,
                       const RuntimeCaptureStarter& start_capture) {
  // Digests describe results on a workspace state, so a tool that may change that state discards
  // them at its start, before its result is known. Without a scope the affected workspace is
  // unknown, and the digests of all workspaces go.
  if (!approval_server::is_project_context_tool(event.tool_name) && !is_bookkeeping_read_only_tool(event.tool_name)) {
    if (scope) {
      engine.drop_workspace_result_digests(scope->keys.workspace_key);
    } else {
      engine.drop_all_result_digests();
    }
  }
  // A start seen again under the same ids replaces the earlier one: the old record and digest are
  // removed before a new record can be added.
  pending.remove(event.session_id, event.tool_use_id);
  engine.discard_tool_use_result_digest(event.session_id, event.tool_use_id);

  const json::Value& input = event.tool_input;
  std::vector<std::string> paths = tool_input_paths(input);
  if (const auto kind = file_signal_kind(event.tool_name); kind && !paths.empty()) {
    send_signal(engine, event.session_id, *kind, paths);
  }
  // The hash covers the content given in the call, not the file on disk, so it needs no file
  // access and does not depend on the write having happened.
  if (event.tool_name == "Write" && !paths.empty()) {
    if (const std::string* content = string_member(input, "content")) {
      send_signal(engine, event.session_id, "fingerprint", {paths.front()}, git::Sha256Digest().update(*content).hex());
    }
  }
  if (event.tool_name == "ExitPlanMode" || event.tool_name == "EnterPlanMode") {
    if (const std::string* plan = string_member(input, "plan")) {
      // Only a plan that mentions at least one path produces a signal.
      auto mentioned = engine.classify_task_text(*plan).mentioned_paths;
      if (!mentioned.empty()) send_signal(engine, event.session_id, "plan", std::move(mentioned));
    }
  }

  // The rest applies only to verification commands inside a known workspace. Each early return
  // below leaves no pending record, so the result of that call will later be ignored.
  if (!scope) return;
  const std::string* command = input_or_raw_string(input, "command");
  if (command == nullptr) return;
  auto recognised = pc::recognize_verification_command(*command);
  if (!recognised) return;
  const std::string* cwd = input_or_raw_string(input, "cwd");
  // A missing cwd is passed as an empty string and means the workspace root. A directory outside
  // the root gives no value, and the command is not tracked.
  auto directory = verification_directory_below(scope->workspace_root, cwd == nullptr ? "" : *cwd);
  if (!directory) return;
  // The result is matched by tool-use id, so a blank id could not tell one command from another.
  if (is_blank(event.tool_use_id)) return;
  // The same reading the report intake matches proofs with.
  std::string canonical_command = pc::verification_command_key(*command).value_or("");
  std::uint64_t capture_sequence = 0;
  // Without a canonical command nothing will be written to the ledger, so there is no result to
  // expect and no checkout to capture. The record is still added, as the signals and the evidence
  // do not need it.
  if (!canonical_command.empty()) {
    // A report citing this command before its result comes in waits for it.
    agents::command_result_ledger().expect(event.session_id, event.tool_use_id);
    capture_sequence = start_runtime_capture(engine, start_capture, event, *scope, *directory);
  }
  // The change generation is read now, at the start, so that the result can be compared with it.
  // If it moves from 7 to 8 in between, the result no longer speaks for the current workspace.
  pending.add({.session_id = event.session_id,
               .tool_use_id = event.tool_use_id,
               .command_key = std::move(recognised->key),
               .command_digest = std::move(recognised->digest),
               .has_extra_options = recognised->has_extra_options,
               .canonical_command = std::move(canonical_command),
               .project_key = scope->keys.project_key,
               .workspace_key = scope->keys.workspace_key,
               .relative_directory = std::move(*directory),
               .change_generation = pc::workspace_change_generation(engine, scope->keys.workspace_key),
               .capture_sequence = capture_sequence});
}

// The checkout the command started on, when its runtime capture completed
// in time; the capture's entry is settled either way.
std::optional<agents::CommandResultVersion> take_captured_version(const agents::PendingVerificationRecord& record) {
  // The sequence is part of the key, so the look-up concerns the capture of this very start and
  // not another one under the same ids.
  if (record.capture_sequence == 0) return std::nullopt;
  auto& registry = pc::RuntimeCaptureRegistry::shared();
  const pc::RuntimeCaptureKey key{
      .first = record.session_id, .second = record.tool_use_id, .sequence = record.capture_sequence};
  const auto captured = registry.completed_record(key);
  // Dropped whether or not a record was found. A capture still running at this point is not waited
  // for, and the caller falls back to reading HEAD.
  registry.drop(key);
  return captured ? captured_command_version(*captured) : std::nullopt;
}

// The result the agent received, kept for the report tool to check its
// runtime proofs against, under the checkout its command started on; without
// a capture, HEAD as the result came in, and the dirty state is left for the
// report to read (a status run has no place on the event's road).
void record_command_result(const agents::PendingVerificationRecord& record, const ne::ToolResult& event,
                           const pc::SessionContextScope& scope) {
  // Taken before the early return below, so the registry entry is settled even when nothing is
  // recorded.
  auto captured = take_captured_version(record);
  if (record.canonical_command.empty()) return;
  if (captured) {
    // The generation comes from the pending record in both branches, so a result is filed under
    // the generation at which its command started.
    captured->workspace_generation = record.change_generation;
    agents::command_result_ledger().record({.session_id = record.session_id,
                                            .evidence_ref = record.tool_use_id,
                                            .command = record.canonical_command,
                                            .outcome = event.is_error ? "failed" : "passed",
                                            .provenance = {.scope = record.relative_directory,
                                                           .project_key = scope.keys.project_key,
                                                           .workspace_key = scope.keys.workspace_key,
                                                           .version = std::move(*captured)}});
    return;
  }
  // With a branch checked out, detached is false; with a commit but no branch it is true. Without
  // a commit, is_git and detached are both false and head_commit is empty.
  const pc::GitHeadState head = pc::read_workspace_git_head(scope.workspace_root);
  agents::command_result_ledger().record(
      {.session_id = record.session_id,
       .evidence_ref = record.tool_use_id,
       .command = record.canonical_command,
       .outcome = event.is_error ? "failed" : "passed",
       .provenance = {.scope = record.relative_directory,
                      .project_key = scope.keys.project_key,
                      .workspace_key = scope.keys.workspace_key,
                      .version = {.is_git = head.head.has_value(),
                                  .branch = head.branch,
                                  .detached = head.head.has_value() && !head.branch.has_value(),
                                  .head_commit = head.head.value_or(""),
                                  .dirty_generation = std::nullopt,
                                  .workspace_generation = record.change_generation}}});
}

// The workspace stood still between the start and the result: same scope,
// a known generation, and the engine's entry still at that generation.
bool workspace_unchanged_since(pc::PromptContextEngine& engine, const agents::PendingVerificationRecord& record,
                               const pc::SessionContextScope& scope) {
  // Zero stands for an unknown generation, which cannot prove that nothing changed.
  if (record.change_generation == 0) return false;
  if (record.project_key != scope.keys.project_key || record.workspace_key != scope.keys.workspace_key) return false;
  const auto entry = pc::lookup_context_session_entry(engine, record.workspace_key);
  // Both halves of the entry are tested. A record at generation 7 passes with an entry of (7, 1)
  // and fails with (8, 1) or with no entry.
  return entry && entry->first == record.change_generation && entry->second == 1;
}

void on_tool_result(pc::PromptContextEngine& engine, agents::PendingVerifications& pending,
                    const ne::ToolResult& event, const std::optional<pc::SessionContextScope>& scope) {
  // Taking the record also removes it, so a second result for the same call ends in the branch
  // below and is not counted twice.
  auto record = pending.take(event.session_id, event.tool_use_id);
  if (!record) {
    // Only a verification command's result is a signal of the turn; any
    // other result has nothing to report.
    engine.discard_tool_use_result_digest(event.session_id, event.tool_use_id);
    return;
  }
  if (scope) {
    record_command_result(*record, event, *scope);
  } else {
    (void)take_captured_version(*record);
    // No result can be recorded without a scope, so the expectation set at the start is withdrawn;
    // otherwise a report would keep waiting for it.
    agents::command_result_ledger().forget_expected(event.session_id, {event.tool_use_id});
  }
  // Evidence is built only for a workspace that stood still. The digest entry is opened first
  // because its ticket goes into the request; without a ticket no evidence work is started.
  if (scope && workspace_unchanged_since(engine, *record, *scope)) {
    if (auto ticket = engine.open_result_digest_entry(event.session_id, event.tool_use_id, record->workspace_key)) {
      engine.start_verification_evidence({.scope = *scope,
                                          .session_id = record->session_id,
                                          .tool_use_id = record->tool_use_id,
                                          .command_key = record->command_key,
                                          .command_digest = record->command_digest,
                                          .has_extra_options = record->has_extra_options,
                                          .relative_directory = record->relative_directory,
                                          .change_generation = record->change_generation,
                                          .digest_entry = *ticket,
                                          .is_error = event.is_error});
    }
  }
  // These two signals go out even when the workspace changed or has no scope, since they report
  // what the turn did and not what the result proves.
  send_signal(engine, event.session_id, "activity", {event.tool_use_id});
  send_signal(engine, event.session_id, "verification", {record->command_key},
              std::string(event.is_error ? "fail" : "pass"));
}

// Looks for a fragment anywhere in the text, after lowering ASCII letters only. "User_Cancelled"
// becomes "user_cancelled" and matches through "cancel"; a missing reason never matches.
bool names_an_interruption(const std::optional<std::string>& reason) {
  if (!reason) return false;
  std::string lowered = *reason;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("interrupt") != std::string::npos || lowered.find("cancel") != std::string::npos ||
         lowered.find("abort") != std::string::npos;
}

}  // namespace

// Works on the path text alone, without touching the file system or resolving links. With root
// "/w/app/", the cwd "/w/app/src/./x" gives "src/x", a blank one gives ".", and "/w/other" gives
// no value. The result uses forward slashes and has no leading or trailing one.
std::optional<std::string> verification_directory_below(std::string_view workspace_root, std::string_view cwd) {
  const std::string_view trimmed = trim_white_space(cwd);
  std::filesystem::path directory(trimmed.empty() ? std::string_view(".") : trimmed);
  if (directory.is_absolute()) {
    const std::filesystem::path root(workspace_root);
    auto root_part = root.begin();
    auto part = directory.begin();
    for (; root_part != root.end(); ++root_part) {
      if (root_part->empty()) continue;  // a trailing separator of the root
      // Whole components are compared, so "/w/app2" is not taken to lie below "/w/app", as a plain
      // prefix test on the strings would have it.
      if (part == directory.end() || *part != *root_part) return std::nullopt;
      ++part;
    }
    std::filesystem::path remainder;
    for (; part != directory.end(); ++part) remainder /= *part;
    directory = remainder;
  }
  std::string relative;
  for (const auto& part : directory) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // Any ".." is refused, even one that would stay inside, such as "a/../b", because with links
    // the text alone cannot tell where it leads. Parts that would start a new root are refused as
    // well.
    if (name == ".." || part.has_root_directory() || part.has_root_name() || name == "/") return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += name;
  }
  // Nothing is left when the directory is the root itself, which is written as ".".
  return relative.empty() ? std::string(".") : relative;
}

void record_turn_bookkeeping(pc::PromptContextEngine& engine, agents::PendingVerifications& pending,
                             const agents::NormalizedEvent& event, const std::optional<pc::SessionContextScope>& scope,
                             const RuntimeCaptureStarter& start_capture) {
  std::visit(Overload{
                 [&](const ne::ToolUseStart& start) { on_tool_use_start(engine, pending, start, scope, start_capture); },
                 [&](const ne::ToolResult& result) { on_tool_result(engine, pending, result, scope); },
                 [&](const ne::TurnComplete& turn) {
                   // Either of the two reasons is enough to count the turn as interrupted. The
                   // turn's closing signal is sent before the session's leftovers are cleared.
                   const bool interrupted =
                       names_an_interruption(turn.stop_reason) || names_an_interruption(turn.terminal_reason);
                   send_signal(engine, turn.session_id, interrupted ? "turn_interrupted" : "turn_complete", {});
                   forget_session_turn(engine, pending, turn.session_id);
                 },
                 [&](const ne::ProcessExited& exited) { forget_session_turn(engine, pending, exited.session_id); },
                 [&](const ne::InterruptResult& interrupt) {
                   // A failed interrupt has not ended the turn, so its pending commands must stay
                   // in place for their results.
                   if (!interrupt.success) return;
                   send_signal(engine, interrupt.session_id, "turn_interrupted", {});
                   forget_session_turn(engine, pending, interrupt.session_id);
                 },
                 [](const auto&) {},
             },
             event);
}

// For callers that may have no engine: the pending table and the ledger exist apart from it and
// are cleared in any case. No signal is sent, so this does not mark the turn as completed or
// interrupted.
void drop_session_turn_records(agents::PendingVerifications& pending, pc::PromptContextEngine* engine,
                               std::string_view session_id) {
  pending.drop_session(session_id);
  agents::command_result_ledger().forget_session_expected(session_id);
  if (engine != nullptr) engine->discard_session_result_digests(session_id);
}

TurnBookkeepingTap::TurnBookkeepingTap(std::shared_ptr<pc::PromptContextEngine> engine,
                                       agents::PendingVerifications& pending,
                                       SpecWriterSessionLookup is_spec_writer_session,
                                       std::optional<boost::asio::any_io_executor> capture_executor)
    : engine_(std::move(engine)), pending_(pending), is_spec_writer_session_(std::move(is_spec_writer_session)) {
  // Without an executor or an engine the starter stays empty. Commands are then still tracked,
  // with a capture sequence of zero, and their checkout is read when the result comes in.
  if (!capture_executor || !engine_) return;
  // The engine is copied from the member, as the parameter of the same name was already moved from
  // in the initializer list. The copied pointer keeps the engine alive for the starter.
  start_capture_ = [executor = std::move(*capture_executor), engine = engine_](pc::RuntimeCaptureKey key,
                                                                              pc::SessionLiveStateInput input) {
    RuntimeCaptureJob job{.key = std::move(key), .capture = live_state_capture(engine, std::move(input))};
    rt::spawn_detached(executor, run_runtime_capture_task(pc::RuntimeCaptureRegistry::shared(), std::move(job)));
  };
}

void TurnBookkeepingTap::observe(const agents::NormalizedEvent& event) {
  if (!engine_) return;
  // This visitor needs a session_id on each event alternative, so a new event type without one
  // will not compile. The reference points into the event and is valid for this call only.
  const std::string& session_id = std::visit([](const auto& e) -> const std::string& { return e.session_id; }, event);
  const bool streaming = std::holds_alternative<ne::TextDelta>(event) ||
                         std::holds_alternative<ne::ThinkingDelta>(event) ||
                         std::holds_alternative<ne::ToolProgress>(event);
  // Every session's streaming holds the engine's background work back, the
  // spec writer's helpers included.
  if (streaming) engine_->mark_activity("stream_chunk");
  // Comes after the activity mark and before any per-session record, so a spec writer session
  // leaves no signals, digests or pending commands behind.
  if (is_spec_writer_session_ && is_spec_writer_session_(session_id)) return;
  if (streaming) {
    // A turn that streams is under way: a record left by the previous one
    // gives way to a fresh one.
    (void)engine_->begin_session_phase_metrics(session_id);
    return;
  }
  // Stays empty for the events that end a turn, whose handlers do not use it.
  std::optional<pc::SessionContextScope> scope;
  if (const auto* start = std::get_if<ne::ToolUseStart>(&event)) {
    scope = engine_->session_scope(start->session_id);
  } else if (const auto* result = std::get_if<ne::ToolResult>(&event)) {
    // The scope is looked up only for a result whose command is pending. For other results the
    // handler just discards the digest and needs no scope.
    if (pending_.contains(result->session_id, result->tool_use_id)) scope = engine_->session_scope(result->session_id);
  } else if (!std::holds_alternative<ne::TurnComplete>(event) && !std::holds_alternative<ne::ProcessExited>(event) &&
             !std::holds_alternative<ne::InterruptResult>(event)) {
    // Other event types stop here; the visitor's catch-all would ignore them anyway.
    return;
  }
  record_turn_bookkeeping(*engine_, pending_, event, scope, start_capture_);
}

}  // namespace qz::session_flows
