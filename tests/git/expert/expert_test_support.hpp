#pragma once
// Small helpers shared by the expert git tests.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/white_space.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

// The trimmed standard output of "git <args>" in the repository.
inline std::string git_line(const GitRepo& repo, const std::string& args) {
  return std::string(trim_white_space(repo.git_output(args)));
}

}  // namespace qz::testing

namespace qz::testing {

// A checkout with a bare "origin" reached over file://, the lifecycle lock
// in a private home, and main pushed with origin/HEAD pointing at it.
class RepoWithOrigin {
 public:
  explicit RepoWithOrigin(const std::string& object_format = "sha1") : repo_(object_format) {
    const std::string bare = (remote_dir_.path() / "origin.git").string();
    EXPECT_EQ(std::system(("git init -q --bare -b main --object-format=" + object_format + " " + shell_quote(bare))
                              .c_str()),
              0);
    remote_url_ = "file://" + bare;
    repo_.commit_file("a.txt", "a\n", "first");
    repo_.git("remote add origin " + shell_quote(remote_url_));
    repo_.git("push -q origin main");
    repo_.git("fetch -q origin");
    repo_.git("remote set-head origin main");
  }

  [[nodiscard]] GitRepo& repo() { return repo_; }
  [[nodiscard]] const std::filesystem::path& path() const { return repo_.path(); }
  [[nodiscard]] const std::string& remote_url() const { return remote_url_; }
  [[nodiscard]] std::filesystem::path bare_path() const { return remote_dir_.path() / "origin.git"; }

  // The tip of a branch as the bare remote holds it.
  [[nodiscard]] std::string remote_tip(const std::string& branch) const {
    const std::string command = "git --git-dir=" + shell_quote(bare_path().string()) + " rev-parse refs/heads/" + branch;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    return std::string(trim_white_space(out));
  }

 private:
  ScopedTempDir home_;
  ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
  ScopedTempDir remote_dir_;
  GitRepo repo_;
  std::string remote_url_;
};

}  // namespace qz::testing
