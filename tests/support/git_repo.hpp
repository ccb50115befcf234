#pragma once
// A real git repository in a temporary folder for tests: runs the git on
// the search path directly (not through the code under test) and fails the
// test when a set-up command fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/command_output.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

// Quotes a text for /bin/sh.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

class GitRepo {
 public:
  // The absolute path of the git on the search path ("git" when unknown).
  static std::string which_git() {
    std::string out;
    if (FILE* pipe = ::popen("command -v git", "r")) {
      char buffer[512];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.empty() ? "git" : out;
  }

  // `object_format` "sha1" or "sha256".
  explicit GitRepo(const std::string& object_format = "sha1") {
    git("init -q -b main --object-format=" + object_format);
    git("config user.email test@example.invalid");
    git("config user.name Tester");
    git("config commit.gpgsign false");
  }

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

  // Runs "git <args>" (already shell-quoted where needed) in the repository.
  void git(const std::string& args) const {
    const std::string command = "cd " + shell_quote(path().string()) + " && git " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "git " << args;
  }

  // The standard output of "git <args>" in the repository ("" when it fails to start).
  [[nodiscard]] std::string git_output(const std::string& args) const {
    return command_output("cd " + shell_quote(path().string()) + " && git " + args + " 2>/dev/null");
  }

  void write(const std::string& relative, const std::string& content) const {
    const auto file = path() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  void commit_file(const std::string& relative, const std::string& content, const std::string& message = "change") {
    write(relative, content);
    git("add -- " + shell_quote(relative));
    git("commit -q -m " + shell_quote(message));
  }

 private:
  ScopedTempDir dir_;
};

}  // namespace qz::testing
