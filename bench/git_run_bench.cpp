// One short git run through the core's git runner (contained child, both
// outputs collected, its session proven empty) against the same git started
// with posix_spawn and waited for: the cost the runner adds to every git step
// of a create, a close or a change list. The two are registered side by side
// with repetitions, so they alternate.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/runner/git_runner.hpp"

extern char** environ;

namespace {

using namespace qz;

const std::filesystem::path& repository() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-git-run-bench-XXXXXX").string();
    ::mkdtemp(pattern.data());
    const std::string quoted = "'" + pattern + "'";
    const std::string setup = "cd " + quoted +
                              " && git init -q && echo a > a && git add a && "
                              "git -c user.email=b@e -c user.name=b commit -qm a";
    if (std::system(setup.c_str()) != 0) throw std::runtime_error("git set-up failed");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

const std::vector<std::string> kArgs = {"rev-parse", "--absolute-git-dir"};

void BM_GitRunThroughRunner(benchmark::State& state) {
  const auto& folder = repository();
  for (auto _ : state) {
    auto run = git::run_contained_git({.folder = folder, .args = kArgs}, git::kGitQuickLimit);
    if (!run.has_value() || run->exit_code != 0) state.SkipWithError("git failed");
  }
}

// The floor: the same git, its output to a pipe read to the end, waited for.
void BM_GitRunPosixSpawnFloor(benchmark::State& state) {
  const auto& folder = repository();
  std::vector<std::string> words = {"git", "-C", folder.string(), "--no-pager", "--no-optional-locks"};
  words.insert(words.end(), kArgs.begin(), kArgs.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[4096];
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || status != 0) state.SkipWithError("git failed");
  }
}

BENCHMARK(BM_GitRunThroughRunner)->Unit(benchmark::kMicrosecond)->Repetitions(5)->Iterations(200);
BENCHMARK(BM_GitRunPosixSpawnFloor)->Unit(benchmark::kMicrosecond)->Repetitions(5)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
