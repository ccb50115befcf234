/*
 * Keeps two bounded lists under one lock: command results that have arrived and commands whose
 * results are still expected. An expectation enters through expect and leaves through record, one
 * of the forget calls or overflow; a result enters through record and leaves through match or
 * overflow. The methods that advance the change count do so after the lock's scope has ended, so a
 * woken waiter need not block on the caller's guard.
 */
#include "agents/session_tables/command_result_ledger.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::agents {

void CommandResultLedger::record(CommandResultEntry entry) {
  {
    auto state = state_.lock();
    // Settling the expectation and adding the result share one locked step, so no reader finds the
    // command in neither list. This must come before the push, which moves `entry` away.
    std::erase_if(state->expected, [&](const Expected& expected) {
      return expected.session_id == entry.session_id && expected.evidence_ref == entry.evidence_ref;
    });
    if (state->entries.size() >= kCapacity) state->entries.pop_front();
    state->entries.push_back(std::move(entry));
  }
  changes_.advance();
}

std::optional<CommandResultProvenance> CommandResultLedger::match(std::string_view session_id,
                                                                  std::string_view evidence_ref,
                                                                  std::string_view command, std::string_view outcome,
                                                                  std::string_view project_key,
                                                                  std::string_view workspace_key) {
  if (outcome == "unavailable" || command.empty()) return std::nullopt;
  // Only the reference asked for is trimmed; it is then compared with the stored one exactly, so "
  // id1 " finds an entry recorded as "id1".
  const std::string_view reference = trim_white_space(evidence_ref);
  if (reference.empty() || utf8_char_count(reference) > kReferenceCharLimit) return std::nullopt;
  auto state = state_.lock();
  auto& entries = state->entries;
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const CommandResultEntry& entry) {
    return entry.session_id == session_id && entry.evidence_ref == reference && entry.command == command &&
           entry.outcome == outcome && entry.provenance.project_key == project_key &&
           entry.provenance.workspace_key == workspace_key;
  });
  if (found == entries.end()) return std::nullopt;
  // Taken out before the erase, which destroys the entry and invalidates `found`.
  CommandResultProvenance provenance = std::move(found->provenance);
  entries.erase(found);
  return provenance;
}

std::size_t CommandResultLedger::size() { return state_.lock()->entries.size(); }

void CommandResultLedger::expect(std::string_view session_id, std::string_view evidence_ref) {
  {
    auto state = state_.lock();
    auto& expected = state->expected;
    const bool listed = std::any_of(expected.begin(), expected.end(), [&](const Expected& item) {
      return item.session_id == session_id && item.evidence_ref == evidence_ref;
    });
    // A repeated start keeps its first place in the queue and wakes no waiter.
    if (listed) return;
    // The limit is shared by all sessions, so a busy one can push out another's oldest
    // expectation; expects_any then answers false for it.
    if (expected.size() >= kCapacity) expected.pop_front();
    expected.push_back({.session_id = std::string(session_id), .evidence_ref = std::string(evidence_ref)});
  }
  changes_.advance();
}

void CommandResultLedger::forget_expected(std::string_view session_id,
                                          const std::vector<std::string>& evidence_refs) {
  std::size_t removed = 0;
  {
    auto state = state_.lock();
    removed = std::erase_if(state->expected, [&](const Expected& item) {
      return item.session_id == session_id &&
             std::find(evidence_refs.begin(), evidence_refs.end(), item.evidence_ref) != evidence_refs.end();
    });
  }
  // A call that removed nothing changed nothing a waiter looks for, so it wakes nobody.
  if (removed > 0) changes_.advance();
}

void CommandResultLedger::forget_session_expected(std::string_view session_id) {
  std::size_t removed = 0;
  {
    auto state = state_.lock();
    removed = std::erase_if(state->expected, [&](const Expected& item) { return item.session_id == session_id; });
  }
  if (removed > 0) changes_.advance();
}

// An empty list of references gives false.
bool CommandResultLedger::expects_any(std::string_view session_id, const std::vector<std::string>& evidence_refs) {
  auto state = state_.lock();
  return std::any_of(state->expected.begin(), state->expected.end(), [&](const Expected& item) {
    return item.session_id == session_id &&
           std::find(evidence_refs.begin(), evidence_refs.end(), item.evidence_ref) != evidence_refs.end();
  });
}

CommandResultLedger& command_result_ledger() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race to it.
  static CommandResultLedger ledger;
  return ledger;
}

}  // namespace qz::agents
