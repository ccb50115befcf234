#pragma once
// A real main database for fixtures that need an AppState (which cannot
// exist without the main database), opened with its full schema as the
// application opens it: in a temporary folder of its own, or at a path the
// fixture already owns. A database that cannot be opened fails the test at
// set-up, as ScopedTempDir does when it cannot make its folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

// The main database at `path`; the fixture keeps the folder until the
// database is closed.
[[nodiscard]] inline std::shared_ptr<storage::Database> main_database_at(const std::filesystem::path& path) {
  auto opened = storage::open_main_database(path.string());
  if (!opened.has_value()) throw std::runtime_error("cannot open the main database: " + opened.error().display());
  return std::make_shared<storage::Database>(std::move(*opened));
}

// A main database in a temporary folder that belongs to it: the folder goes
// when the last holder of the handle lets go, so a background task that still
// holds it never sees the file vanish.
[[nodiscard]] inline std::shared_ptr<storage::Database> temporary_main_database() {
  struct Owned {
    ScopedTempDir dir;  // declared first: removed after the database closes
    std::optional<storage::Database> database;
  };
  auto owned = std::make_shared<Owned>();
  auto opened = storage::open_main_database((owned->dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) throw std::runtime_error("cannot open the main database: " + opened.error().display());
  owned->database.emplace(std::move(*opened));
  return std::shared_ptr<storage::Database>(owned, &*owned->database);
}

}  // namespace qz::testing
