#pragma once
// The capability states of every project, in the main database's
// preflight_capabilities table (one row per project and capability, the pair
// being the key), and the per-project verdict computed from the manifest
// and those rows. Each operation holds the database lock for one statement.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "preflight/manifest.hpp"
#include "preflight/preflight_records.hpp"
#include "storage/database.hpp"

namespace qz::preflight {

// The rows of a project, ordered by capability id.
Result<std::vector<PreflightCapabilityStatus>> list_capability_statuses(storage::Database& database,
                                                                        std::string_view project_id);
Result<std::optional<PreflightCapabilityStatus>> get_capability_status(storage::Database& database,
                                                                       std::string_view project_id,
                                                                       std::string_view capability_id);
// A whole replacement of the row (created_at kept).
Result<void> upsert_capability_status(storage::Database& database, const PreflightCapabilityStatus& status);

// Sets the skip flag, creating a `missing` row first when there is none:
// "Capability <id> not in manifest" for an id the manifest lacks.
Result<PreflightCapabilityStatus, std::string> acknowledge_optional_skip(storage::Database& database,
                                                                         const Manifest& manifest,
                                                                         std::string_view project_id,
                                                                         std::string_view capability_id);

// The verdict: only a missing preflight.yaml counts as nothing required; any
// other load failure is the loader's text.
Result<PreflightStatusSummary, std::string> compute_preflight_status(storage::Database& database,
                                                                     std::string_view project_id);

// "Capability <id> not in manifest".
[[nodiscard]] std::string not_in_manifest(std::string_view capability_id);

}  // namespace qz::preflight
