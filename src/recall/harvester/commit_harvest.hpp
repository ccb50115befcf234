#pragma once
// The harvest of one HEAD commit: read it, skip what is logged or not worth
// a note, ask the harvester model for the note, check it against the diff,
// and store it as new, as a recurrence or as superseding an older note;
// then the journal line and the harvest row. A failed harvest leaves no
// row, so the next look tries the same commit again from the start.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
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

// The outcome label: "created", "recurrence" or "superseded" for a stored
// harvest, else a skip reason or "duplicate"; or the display text of what
// failed. A failed harvest leaves no row, so the next look starts it again,
// model request included.
boost::asio::awaitable<Result<std::string, std::string>> harvest_head_commit(
    std::shared_ptr<const CommitHarvester> harvester, std::string head);

// The watcher's harvest: `harvest_head_commit` of the project.
[[nodiscard]] HeadCommitHarvest make_head_commit_harvest(std::shared_ptr<const CommitHarvester> harvester);

}  // namespace qz::recall
