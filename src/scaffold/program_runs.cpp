/*
 * Runs external programs for project creation, either directly by name or as a shell line, and
 * returns their captured output. Both entry points build spawn options with the same environment
 * rules and hand them to run_captured, which does the blocking wait on the pool and sorts the
 * result into finished, not started or timed out. Each entry point then words the failures in its
 * own way. A program that ends with a nonzero code is still a successful Result, so callers must
 * look at `success` as well.
 */
#include "scaffold/program_runs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "core/runtime/blocking_pool.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"

extern char** environ;

namespace qz::scaffold {
namespace program_runs_detail {

// Compared by exact, case-sensitive name with the last path component of the deciding word in
// check_scaffold_shell_command.
constexpr auto kAllowedShellPrograms = std::to_array<std::string_view>({
    "which", "node",    "npm",    "npx",     "pnpm",    "yarn",   "bun",    "bunx",    "cargo",          "rustup",
    "go",    "python",  "python3", "pip",    "pip3",    "uv",     "corepack", "git",   "deno",           "flutter",
    "dart",  "ruby",    "gem",    "composer", "php",    "java",   "javac",  "mvn",     "gradle",         "swift",
    "docker", "docker-compose", "create-react-app", "create-next-app", "create-vite", "mkdir", "cp", "mv", "rm",
    "cat",   "echo",    "sed",    "chmod",   "cd",      "ls",     "test",   "brew",
});

// The application's environment with PATH set to the augmented search path
// and the caller's entries added.
std::vector<std::string> program_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    // The inherited PATH is left out because the augmented one is added below; keeping both would
    // leave the child with two entries for one name.
    if (inherited.starts_with("PATH=")) continue;
    // Names are compared up to the '='. An extra "CI=1" therefore displaces an inherited "CI=0"
    // and does not sit beside it as a duplicate.
    const bool replaced = std::ranges::any_of(extra, [&](const std::string& own) {
      return inherited.substr(0, inherited.find('=')) == std::string_view(own).substr(0, own.find('='));
    });
    if (!replaced) env.emplace_back(inherited);
  }
  env.push_back("PATH=" + platform::augmented_path());
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Kept apart from the program's own exit status: kNone means that it ran to an end, whatever its
// code.
enum class RunFailure : std::uint8_t { kNone, kSpawn, kTimeout };

// `error` is filled only for kSpawn, and `output` only for kNone.
struct RunOutcome {
  RunFailure failure = RunFailure::kNone;
  std::string error;
  ProgramOutput output;
};

// Parameters are taken by value so that they live in the coroutine's own frame while it is
// suspended; references could outlive what they point to.
boost::asio::awaitable<RunOutcome> run_captured(process::ContainedSpawnOptions options, std::chrono::seconds limit) {
  auto job = [options = std::move(options), limit] { return process::run_contained_capture(options, limit); };
  auto joined = co_await rt::run_blocking(std::move(job));
  RunOutcome outcome;
  // An error of the blocking job itself, as opposed to one reported by the run, also counts as a
  // spawn failure, so callers have one case to handle.
  if (!joined.has_value()) {
    outcome.failure = RunFailure::kSpawn;
    outcome.error = joined.error().display();
    co_return outcome;
  }
  auto& run = *joined;
  switch (run.kind) {
    case process::CapturedRun::Kind::kExited: {
      // A negative code means there is no exit code to report. For example, code 2 gives exit_code
      // 2 and success false, while -1 gives an absent exit_code and success false.
      const int code = run.status.code;
      outcome.output = ProgramOutput{.out = to_valid_utf8(run.out),
                                     .err = to_valid_utf8(run.err),
                                     .exit_code = code >= 0 ? std::optional<int>(code) : std::nullopt,
                                     .success = code == 0};
      break;
    }
    case process::CapturedRun::Kind::kTimedOut:
      outcome.failure = RunFailure::kTimeout;
      break;
    default:
      outcome.failure = RunFailure::kSpawn;
      outcome.error = run.error;
      break;
  }
  co_return outcome;
}

bool is_shell_word_break(char32_t c) { return c == U'&' || c == U';' || c == U'|' || is_white_space(c); }

// The words of a command line: cut at every white-space character (by code
// point, so the bytes of a letter such as "à" never cut a word) and at the
// shell's separators; empty words are skipped.
std::vector<std::string_view> shell_words(std::string_view line) {
  // The words are views into `line` and are valid only as long as its text is.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (auto it = Utf8CodePoints(line).begin(); it != std::default_sentinel; ++it) {
    if (!is_shell_word_break(*it)) continue;
    // In "cd app&&npm install" the first '&' closes "app" and moves the start past itself. The
    // second '&' then sits exactly at the start, so no empty word is stored.
    if (it.offset() > start) words.push_back(line.substr(start, it.offset() - start));
    start = it.offset() + it.length();
  }
  // The last word has no break after it and is added here.
  if (start < line.size()) words.push_back(line.substr(start));
  return words;
}

}  // namespace program_runs_detail

boost::asio::awaitable<Result<ProgramOutput, std::string>> run_program_with_timeout(
    std::string program, std::vector<std::string> args, std::filesystem::path folder, std::chrono::seconds limit,
    std::vector<std::string> env) {
  using namespace program_runs_detail;
  // Uses the name the caller gave, not the resolved path, so messages read like the command that
  // was asked for.
  const std::string described = fmt::format("{} {}", program, fmt::join(args, " "));
  // The lookup uses the same augmented path that program_environment puts in the child's PATH. The
  // resolved path becomes argv[0], and the caller's arguments follow it.
  const auto found = platform::find_on_search_path(program, platform::augmented_path());
  if (!found) co_return fail(fmt::format("Failed to spawn {}: program not found", described));
  process::ContainedSpawnOptions options{.argv = {found->string()}, .env = program_environment(env), .cwd = folder};
  // Git runs just below the application, as it does wherever it is
  // started; installers and generators keep the default.
  if (program == "git") process::run_just_below_application(options);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto outcome = co_await run_captured(std::move(options), limit);
  if (outcome.failure == RunFailure::kSpawn) co_return fail(fmt::format("Failed to spawn {}: {}", described, outcome.error));
  if (outcome.failure == RunFailure::kTimeout) {
    co_return fail(fmt::format("Command timed out after {}s: {}", limit.count(), described));
  }
  co_return std::move(outcome.output);
}

// The first word without a '=' decides, and the loop returns there. A line that is empty, or holds
// only separators and assignments, runs out of words and is refused as empty.
std::optional<std::string> check_scaffold_shell_command(std::string_view line) {
  using namespace program_runs_detail;
  for (const std::string_view word : shell_words(line)) {
    // Leading assignments are passed over: "CI=1 npm install" is judged by "npm".
    if (word.find('=') != std::string_view::npos) continue;
    const auto slash = word.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    // Only a word ending in '/' gets here with nothing left, since shell_words yields no empty
    // words. "/usr/bin/git", by contrast, leaves "git".
    if (name.empty()) return std::string("Empty shell command");
    if (std::ranges::find(kAllowedShellPrograms, name) != kAllowedShellPrograms.end()) return std::nullopt;
    return fmt::format("Shell command '{}' is not in the allowed list for scaffold operations", name);
  }
  return std::string("Empty shell command");
}

boost::asio::awaitable<Result<ProgramOutput, std::string>> run_shell_command_with_timeout(std::string line,
                                                                                           std::filesystem::path folder,
                                                                                           std::chrono::seconds limit) {
  using namespace program_runs_detail;
  // The check comes before any process is started, and its refusal text becomes the error
  // unchanged.
  if (auto refusal = check_scaffold_shell_command(line)) co_return fail(std::move(*refusal));
  // The line is passed as one argument, so /bin/sh does the splitting and expansion. It is copied,
  // not moved, because the failure messages below still quote it.
  process::ContainedSpawnOptions options{.argv = {"/bin/sh", "-c", line}, .env = program_environment({}), .cwd = folder};
  auto outcome = co_await run_captured(std::move(options), limit);
  if (outcome.failure == RunFailure::kSpawn) {
    co_return fail(fmt::format("Failed to run shell command '{}': {}", line, outcome.error));
  }
  if (outcome.failure == RunFailure::kTimeout) co_return fail(fmt::format("Command timed out after {}s: {}", limit.count(), line));
  co_return std::move(outcome.output);
}

}  // namespace qz::scaffold
