#pragma once
// The context every process-ownership operation starts from: the store's
// folders under the data directory and this instance's owner identity.
//
// The owner identity (a fresh instance UUID plus the application's own pid
// and birth identity) is computed once per process; a failure to compute it
// is kept too, and every later context resolution fails with it.

#include <cstdint>
#include <optional>
#include <string>

#include "agents/process/ownership_store.hpp"

namespace qz::agents {

// The data folder is read afresh from the environment at every call
// (QUILLARBOR_APP_DATA_DIR when set and not empty, else the default data
// folder; see platform/dirs/app_paths.hpp). Fails with AppDataDirUnavailable
// or AppIdentityUnavailable. Creates nothing.
OwnershipResult<ProcessOwnershipContext> resolve_process_ownership_paths();
// The same for a data folder the caller resolved (AppPaths::data).
OwnershipResult<ProcessOwnershipContext> ownership_context_in(const std::optional<std::filesystem::path>& data_dir);

// This instance's identity, or "birth identity for app process <pid> is unavailable".
[[nodiscard]] const Result<AppOwnerIdentity, std::string>& current_app_owner_identity();

// Up to five reads 10 ms apart.
[[nodiscard]] std::optional<std::string> capture_birth_identity_with_retry(std::uint32_t pid);

}  // namespace qz::agents
