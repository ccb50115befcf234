#pragma once
// The main database of the AppState the application manages, for the arms
// that reach it through the application handle; null before the state is
// managed.

#include <memory>

#include "agents/app_state.hpp"
#include "platform/shell/application_handle.hpp"
#include "storage/database.hpp"

namespace qz::commands {

inline std::shared_ptr<storage::Database> main_database(const shell::ApplicationHandle& app) {
  const auto* state = app.state().try_get<agents::AppState>();
  return state == nullptr ? nullptr : state->database;
}

}  // namespace qz::commands
