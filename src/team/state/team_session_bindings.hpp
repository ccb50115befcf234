#pragma once
// TeamSessionBindings: session id -> the Team run a worker session is bound
// to, as last confirmed against its durable binding. Held by TeamRegistry
// (and by the binding gate made without a registry); filled by session
// creation and worker reopen through the installed worker gate and by the
// Team write checks, emptied of a run's members when the run completes. The
// durable binding is authoritative: an entry that disagrees with it refuses
// writes.
//
// Lock order: a blocking leaf, held to copy or store one entry, never across
// a database or git call, an await, or another lock.

#include <optional>
#include <string>
#include <unordered_map>

#include "core/sync/guarded.hpp"

namespace qz::team {

class TeamSessionBindings {
 public:
  [[nodiscard]] std::optional<std::string> run_of(const std::string& session_id) {
    auto table = table_.lock();
    auto found = table->find(session_id);
    if (found == table->end()) return std::nullopt;
    return found->second;
  }
  void record(const std::string& session_id, std::string run_id) { table_.lock()->insert_or_assign(session_id, std::move(run_id)); }
  // Unbinds a worker whose start was rolled back.
  void forget(const std::string& session_id) { table_.lock()->erase(session_id); }

 private:
  sync::Guarded<std::unordered_map<std::string, std::string>> table_;
};

}  // namespace qz::team
