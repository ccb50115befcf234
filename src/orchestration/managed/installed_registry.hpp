#pragma once
// The managed-session registry that install_managed_sessions put into
// AppState, for the bodies of the managed-session commands.

#include <memory>
#include <string>

#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {

// "Orchestration session registry is unavailable" when none is installed.
Result<std::shared_ptr<ManagedSessionRegistry>, std::string> installed_managed_registry(agents::AppState& state);

// The main database the guards read; AppState always holds it.
Result<std::shared_ptr<storage::Database>, std::string> orchestration_store_of(agents::AppState& state);

}  // namespace qz::orchestration::managed
