/*
 * Moves the main database handle into AppState and then tests the member, since the moved-from
 * parameter is null either way.
 */
#include "agents/app_state.hpp"

#include <utility>

#include "core/panic/panic.hpp"

namespace qz::agents {

AppState::AppState(std::shared_ptr<storage::Database> main_database) : database(std::move(main_database)) {
  if (database == nullptr) QZ_PANIC("AppState needs the open main database");
}

}  // namespace qz::agents
