/*
 * Fills and joins the batches in which registry operations gather their work, and builds JSON text
 * for event payloads. Additions go to the end, because changes are carried out in order.
 */
#include "team/state/team_change_batch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "utils/redaction.hpp"

namespace qz::team {

bool TeamChangeBatch::contains(const TeamStoreChange& change) const {
  return std::ranges::find(changes, change) != changes.end();
}

bool TeamChangeBatch::empty() const {
  return !admit_wave && !verify_wave && messages.empty() && changes.empty() && !changed;
}

void TeamChangeBatch::add_unique(TeamStoreChange change) {
  // The earlier one keeps its place: adding PersistTasks, SetRunStatus and PersistTasks again
  // leaves the first two.
  if (!contains(change)) changes.push_back(std::move(change));
}

// The kind is kept as a view, here and in add_message, so its text must outlive the batch, as a
// string literal does.
void TeamChangeBatch::add_event(std::string_view kind, std::optional<std::string> actor, std::string payload) {
  changes.emplace_back(TeamEventChange{kind, std::move(actor), std::move(payload)});
}

void TeamChangeBatch::add_message(std::string session_id, std::string text, std::string_view kind) {
  messages.push_back(TeamMemberMessage{std::move(session_id), std::move(text), kind});
}

void TeamChangeBatch::append(TeamChangeBatch other) {
  // The first request for a wave wins.
  if (!admit_wave) admit_wave = other.admit_wave;
  if (!verify_wave) verify_wave = other.verify_wave;
  for (TeamMemberMessage& message : other.messages) messages.push_back(std::move(message));
  // Duplicates stay: two batches that each hold PersistTasks join into one holding it twice.
  for (TeamStoreChange& change : other.changes) changes.push_back(std::move(change));
  changed = changed || other.changed;
}

std::string json_string_literal(std::string_view text) { return json::to_string(json::Value(std::string(text))); }

std::string team_wave_reason_payload(std::uint64_t wave, std::string_view reason) {
  // Redacted before it is escaped. Wave 3 with the reason lint "x" failed gives
  // {"wave":3,"reason":"lint \"x\" failed"}.
  return fmt::format("{{\"wave\":{},\"reason\":{}}}", wave, json_string_literal(utils::redact_secrets_in_text(reason)));
}

}  // namespace qz::team
