#pragma once
// CommandResultLedger: the verification commands whose results the
// application itself saw an agent receive, kept so that a runtime proof the
// agent reports later can be checked against them. One process-wide list in
// arrival order, at most 256 entries (a new one beyond that drops the
// oldest); a successful match removes its entry, so one command result backs
// one proof at most. Nothing is persisted.
//
// It also lists the commands started whose results have not arrived yet
// (at most 256, the oldest dropped): an agent's report may reach the tool
// bridge just before the result of the command it cites reaches the event
// taps, and the report waits a moment for such a result. Every change to
// either list advances `changes()`, which such a waiter watches.
//
// Lock order: a leaf, held for one append or one search and removal.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/guarded.hpp"
#include "core/sync/notify.hpp"

namespace qz::agents {

// The workspace version a command ran against, as the proof store keys it.
struct CommandResultVersion {
  bool is_git = false;
  std::optional<std::string> branch = {};
  bool detached = false;
  std::string head_commit = {};
  // The live state of the uncommitted content (0: a clean tree); none when
  // it was not read with the result, so that the report reads it instead.
  std::optional<std::int64_t> dirty_generation = {};
  std::uint64_t workspace_generation = 0;
  friend bool operator==(const CommandResultVersion&, const CommandResultVersion&) = default;
};

struct CommandResultProvenance {
  std::string scope = {};  // the command's directory below the workspace root, "." for the root
  std::string project_key = {};
  std::string workspace_key = {};
  CommandResultVersion version = {};
  friend bool operator==(const CommandResultProvenance&, const CommandResultProvenance&) = default;
};

struct CommandResultEntry {
  std::string session_id;
  std::string evidence_ref;  // the agent's own id of the command call (tool use id, command item id)
  std::string command;       // the canonical command text
  std::string outcome;       // "passed" (exit status 0) or "failed"
  CommandResultProvenance provenance = {};
};

class CommandResultLedger {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kReferenceCharLimit = 200;

  // Also settles the expectation of the same session and reference.
  void record(CommandResultEntry entry);
  // Nothing for the outcome "unavailable", an empty `command` (the reported
  // command was not recognised), or a reference that is blank or longer than
  // 200 characters once trimmed. Otherwise the oldest entry with the same
  // session, trimmed reference, command, outcome and keys is removed and its
  // provenance returned.
  [[nodiscard]] std::optional<CommandResultProvenance> match(std::string_view session_id, std::string_view evidence_ref,
                                                             std::string_view command, std::string_view outcome,
                                                             std::string_view project_key,
                                                             std::string_view workspace_key);
  [[nodiscard]] std::size_t size();

  // A command of the session started under `evidence_ref`; its result is to come.
  void expect(std::string_view session_id, std::string_view evidence_ref);
  // The results that will not come (or are no longer waited for).
  void forget_expected(std::string_view session_id, const std::vector<std::string>& evidence_refs);
  void forget_session_expected(std::string_view session_id);
  // Whether a result of the session under one of the references is still to come.
  [[nodiscard]] bool expects_any(std::string_view session_id, const std::vector<std::string>& evidence_refs);
  // Read its epoch before looking at the lists, then wait past it.
  [[nodiscard]] sync::EventCount& changes() { return changes_; }

 private:
  struct Expected {
    std::string session_id;
    std::string evidence_ref;
  };
  struct State {
    std::deque<CommandResultEntry> entries;
    std::deque<Expected> expected;
  };
  sync::Guarded<State> state_;
  sync::EventCount changes_;
};

// The one ledger of the process: the agents' event taps write it, the
// report tool reads it.
[[nodiscard]] CommandResultLedger& command_result_ledger();

}  // namespace qz::agents
