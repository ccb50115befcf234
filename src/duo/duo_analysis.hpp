#pragma once
// One analyst pass over a duo run: the settings, the run and its events
// read afresh, the prompt sent to the configured provider (reasoning off),
// the call written to the API-call log whatever its outcome, the reply read
// into a normalised report, stored as a new snapshot of the run and pushed
// to every window as "duo:snapshot". Nothing is cached between calls.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "duo/analyst/analyst_report.hpp"
#include "platform/shell/application_handle.hpp"
#include "storage/database.hpp"

namespace qz::duo {

inline constexpr std::string_view kDuoSnapshotEvent = "duo:snapshot";

// Fails with the settings loader's text, "Duo analyst is disabled", "Duo run
// not found: <id>", "No API key configured for <provider>", the provider's
// error text, or a database error's display.
boost::asio::awaitable<Result<DuoAnalystReport, std::string>> analyze_duo_run(
    shell::ApplicationHandle app, storage::Database& database, std::filesystem::path settings_path,
    std::string run_id);

}  // namespace qz::duo
