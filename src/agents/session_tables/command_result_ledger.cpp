#include "agents/session_tables/command_result_ledger.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::agents {

void CommandResultLedger::record(CommandResultEntry entry) {
  auto entries = entries_.lock();
  if (entries->size() >= kCapacity) entries->pop_front();
  entries->push_back(std::move(entry));
}

std::optional<CommandResultProvenance> CommandResultLedger::match(std::string_view session_id,
                                                                  std::string_view evidence_ref,
                                                                  std::string_view command, std::string_view outcome,
                                                                  std::string_view project_key,
                                                                  std::string_view workspace_key) {
  if (outcome == "unavailable" || command.empty()) return std::nullopt;
  const std::string_view reference = trim_white_space(evidence_ref);
  if (reference.empty() || utf8_char_count(reference) > kReferenceCharLimit) return std::nullopt;
  auto entries = entries_.lock();
  const auto found = std::find_if(entries->begin(), entries->end(), [&](const CommandResultEntry& entry) {
    return entry.session_id == session_id && entry.evidence_ref == reference && entry.command == command &&
           entry.outcome == outcome && entry.provenance.project_key == project_key &&
           entry.provenance.workspace_key == workspace_key;
  });
  if (found == entries->end()) return std::nullopt;
  CommandResultProvenance provenance = std::move(found->provenance);
  entries->erase(found);
  return provenance;
}

std::size_t CommandResultLedger::size() { return entries_.lock()->size(); }

CommandResultLedger& command_result_ledger() {
  static CommandResultLedger ledger;
  return ledger;
}

}  // namespace qz::agents
