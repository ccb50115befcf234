/*
 * Stores a run's message counter and works out its starting value when the run is rebuilt. One
 * store overload is given the number; the other reads it from the registry and hands it to the
 * first, which does the write and logs a failure.
 */
#include "team/members/team_message_counter.hpp"

#include "core/log/log.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_state.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_message_sequence.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kCounterLog = "quillarbor_lib::commands::team";

bool is_numbered_message_event(std::string_view kind) {
  return kind == "injection_delivered" || kind == "injection_failed" || kind == "user_message";
}

}  // namespace

boost::asio::awaitable<void> store_team_message_counter(storage::Database& database, std::string run_id,
                                                        std::uint64_t sequence) {
  auto raise = [run_id, sequence](storage::Database& db) {
    return team::raise_team_message_sequence(db, run_id, sequence);
  };
  auto stored = co_await on_team_database(database, std::move(raise));
  if (!stored) {
    QZ_LOG_WARN(kCounterLog, "[team {}] could not store message counter {}: {}", run_id, sequence, stored.error());
  }
}

boost::asio::awaitable<void> store_team_message_counter(storage::Database& database, TeamRegistry& registry,
                                                        std::string run_id) {
  // The counter is copied under the lock, which ends before the write is awaited. A run no longer
  // in the registry stores nothing.
  std::uint64_t sequence = 0;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return;
    sequence = found->second.coordinator.message_sequence;
  }
  co_await store_team_message_counter(database, std::move(run_id), sequence);
}

std::uint64_t restored_team_message_counter(std::optional<std::uint64_t> stored,
                                            const std::vector<storage::TeamEventRow>& events) {
  // A stored value wins even when it is 0; the events are counted only when none was stored.
  if (stored) return *stored;
  std::uint64_t derived = 0;
  for (const storage::TeamEventRow& event : events) {
    // Two delivered, one failed and one event of another kind give 3.
    if (is_numbered_message_event(event.kind)) derived = saturating_count_add(derived, 1);
  }
  return derived;
}

}  // namespace qz::team
