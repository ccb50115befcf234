// Every test program gets a data folder of its own. A test that builds the
// application in-process without naming a data folder would otherwise write
// into the user's real one (the process-ownership records among them) and
// read what other test programs, or a running core, left there. A program
// that names its own folder (QUILLARBOR_APP_DATA_DIR set) keeps it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/scoped_temp_dir.hpp"

namespace {

class PrivateAppDataFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* named = std::getenv("QUILLARBOR_APP_DATA_DIR"); named != nullptr && *named != '\0') return;
    folder_.emplace();
    ::setenv("QUILLARBOR_APP_DATA_DIR", folder_->path().c_str(), 1);
  }
  void TearDown() override {
    if (!folder_) return;
    ::unsetenv("QUILLARBOR_APP_DATA_DIR");
    folder_.reset();
  }

 private:
  std::optional<qz::testing::ScopedTempDir> folder_;
};

[[maybe_unused]] const auto* const kPrivateAppDataFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateAppDataFolder);

}  // namespace
