#pragma once
// Plain git, as a user would run it in a terminal, for the git benchmarks
// that report our cost against git's own: "git -C <folder> <args>" with its
// output discarded, timed from spawn to exit.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qz::bench {

// Seconds one run of git took; aborts when git cannot start or fails.
inline double time_plain_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"git", "-C", folder.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (::posix_spawnp(&child, "git", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ::posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(elapsed).count();
}

// Seconds since `start`.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qz::bench
