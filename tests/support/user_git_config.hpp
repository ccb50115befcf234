#pragma once
// A global git configuration of the test's own (GIT_CONFIG_GLOBAL), for what
// belongs to the user rather than to a repository: filter drivers and
// signing programs set there run in the core's git work as they would for
// the user, so tests use them to stand in for another program acting while
// git runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::testing {

class UserGitConfig {
 public:
  UserGitConfig() { write_text_file(file(), ""); }

  // "git config --global <key> <value>" into the test's own file.
  void set(const std::string& key, const std::string& value) const {
    const std::string command =
        "git config --file " + shell_quote(file().string()) + " " + shell_quote(key) + " " + shell_quote(value);
    ASSERT_EQ(std::system(command.c_str()), 0) << key;
  }

  [[nodiscard]] std::filesystem::path file() const { return home_.path() / "gitconfig"; }

 private:
  ScopedTempDir home_;
  ScopedEnv global_{"GIT_CONFIG_GLOBAL", file().string()};
};

}  // namespace qz::testing
