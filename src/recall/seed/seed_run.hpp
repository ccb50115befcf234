#pragma once
// One seed run of a project's vault: register it, import what the project
// already knows, seed notes from the recent history, write MANIFEST.md
// (from the model when a key is set, else from the template), reindex.
// Notes and the manifest are only ever created, so a second run over the
// same project writes nothing new. The run holds the vault's lock.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "recall/enricher/recall_model_client.hpp"
#include "recall/recall_vault_status.hpp"
#include "settings/app_settings.hpp"
#include "settings/recall_seed_report.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

struct ForceSeedResult {
  settings::RecallSeedReport report;
  std::optional<RecallVaultStatus> status;
};

struct SeedServices {
  // Unreadable settings are replaced by the defaults.
  std::function<Result<settings::AppSettings, std::string>()> load_settings;
  std::shared_ptr<RecallModelClient> model;
};

// The application's settings file and the recall model client.
[[nodiscard]] SeedServices default_seed_services();

// "project path does not exist: {path}", else the first failing step's
// display text. A model call that fails only logs its warning and the
// template is written instead.
boost::asio::awaitable<Result<ForceSeedResult, std::string>> seed_recall_vault(
    storage::Database& database, std::string project_path, SeedServices services);

}  // namespace qz::recall

template <>
struct qz::json::RecordTraits<qz::recall::ForceSeedResult> {
  using R = recall::ForceSeedResult;
  static constexpr std::string_view name = "ForceSeedResult";
  static constexpr auto fields = std::make_tuple(field("report", &R::report), field("status", &R::status));
};
