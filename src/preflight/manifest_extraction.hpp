#pragma once
// preflight_generate_manifest, called by `PreflightService`: asks the user's model provider which outside
// services and tools a spec needs, keeps those the catalog knows and writes
// them as the project's preflight.yaml (atomically: a failure anywhere
// leaves the old manifest as it was). Holds the worktree lifecycle lock
// through the repository guard from start to end.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"
#include "preflight/extraction_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::preflight {

inline constexpr std::string_view kCommandsLogTarget = "quillarbor_lib::preflight::commands";

boost::asio::awaitable<Result<ExtractionResult, std::string>> generate_manifest_command(storage::Database& database,
                                                                                        ExtractionRequest request);

}  // namespace qz::preflight
