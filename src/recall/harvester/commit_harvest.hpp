#pragma once
// The harvest of one HEAD commit: read it, skip what is logged or not worth
// a note, ask the harvester model for the note, check it against the diff,
// and store it as new, as a recurrence or as superseding an older note;
// then the journal line and the harvest row. A failed harvest leaves no
// row, so a later look tries the same commit again, but a commit whose
// harvest keeps failing waits longer each time before the model is asked
// again (1, 2, 4 … 60 minutes): a reply that stays malformed must not cost
// a request every poll.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/enricher/recall_model_client.hpp"
#include "recall/harvester/commit_watcher.hpp"
#include "settings/settings_sections.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

// When the model may be asked again about a commit whose harvest failed.
class HarvestBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kFirstWait{1};
  static constexpr std::chrono::minutes kLongestWait{60};

  [[nodiscard]] bool waiting(const std::string& commit, Clock::time_point now) const;
  void failed(const std::string& commit, Clock::time_point now);
  void succeeded(const std::string& commit);

 private:
  mutable std::mutex mutex_;
  std::string commit_;
  std::chrono::minutes wait_{0};
  Clock::time_point not_before_{};
};

struct CommitHarvester {
  std::string project_path;
  std::filesystem::path vault_root;
  std::shared_ptr<storage::Database> database;
  // The harvester's provider, model and thinking level.
  settings::RecallConfig recall;
  RecallModelAccess model;
  const time::Clock* clock = &time::system_clock();
  std::chrono::seconds model_timeout{30};
};

// The outcome label: for a stored harvest the note it names and the outcome
// ("retry-uploads (created)", "(recurrence)", "(superseded)"), else a skip
// reason or "duplicate"; nothing while the commit is waiting for its next
// attempt, or the display text of what failed.
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> harvest_head_commit(
    std::shared_ptr<const CommitHarvester> harvester, std::shared_ptr<HarvestBackoff> backoff, std::string head);

// The watcher's harvest: `harvest_head_commit` with one back-off per watcher.
[[nodiscard]] HeadCommitHarvest make_head_commit_harvest(std::shared_ptr<const CommitHarvester> harvester);

}  // namespace qz::recall
