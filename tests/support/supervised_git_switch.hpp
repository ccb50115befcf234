#pragma once
// A data folder of its own whose settings.json holds the supervised Git
// integration switch as a test wants it (on, off, or a document that cannot
// be read), with the switch's cache forgotten on the way in and out.

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/narrow_readers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

class SupervisedGitSwitchFixture {
 public:
  enum class State { kOn, kOff, kGarbled };

  explicit SupervisedGitSwitchFixture(State state = State::kOn) { set(state); }
  ~SupervisedGitSwitchFixture() { settings::reset_supervised_git_switch_cache(); }

  void set(State state) {
    std::ofstream file(dir_.path() / "settings.json", std::ios::trunc);
    if (state == State::kOn) file << R"({"supervisedGitIntegration":true})";
    if (state == State::kOff) file << R"({"supervisedGitIntegration":false})";
    if (state == State::kGarbled) file << R"({"supervisedGitIntegration":tru)";
    file.close();
    settings::reset_supervised_git_switch_cache();
  }
  [[nodiscard]] const std::filesystem::path& data_dir() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  ScopedEnv data_dir_{"QUILLARBOR_APP_DATA_DIR", dir_.path().string()};
};

}  // namespace qz::testing
