/*
 * Answers two questions about a checkout: whether git sees a change since an earlier build, and
 * which folder matches a configured working directory. The first runs git twice through
 * run_git_capture and joins the outputs into one text. The second canonicalises all paths before
 * comparing them, and checks the mapped folder again after links are resolved. Any failure along
 * the way gives an empty optional.
 */
#include "terminal/build/build_paths.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"
#include "utils/siphash13.hpp"

namespace qz::terminal {
namespace build_paths_detail {

namespace stdfs = std::filesystem;

// Applies to each git call, so a signature may take up to twice this long.
constexpr std::chrono::seconds kGitLimit{10};

std::optional<std::string> run_git_capture(const std::string& dir, std::string_view first, std::string_view second) {
  const std::string search_path = platform::augmented_path();
  const auto git = platform::find_on_search_path("git", search_path);
  if (!git) return std::nullopt;
  process::ContainedSpawnOptions options{
      .argv = {git->string(), "-C", dir, std::string(first), std::string(second)},
      .stdout_mode = process::StdioMode::kPipe,
      .stderr_mode = process::StdioMode::kPipe};
  process::run_just_below_application(options);
  auto run = process::run_contained_capture(options, kGitLimit);
  // Output counts just after a normal exit with code 0; a run ended by the time limit is dropped.
  if (run.kind != process::CapturedRun::Kind::kExited || run.status.code != 0) return std::nullopt;
  return to_valid_utf8(run.out);
}

std::optional<stdfs::path> canonical_directory(const std::string& path) {
  std::error_code error;
  auto canonical = stdfs::canonical(path, error);
  if (error || !stdfs::is_directory(canonical, error) || error) return std::nullopt;
  return canonical;
}

// The rest of `path` after `prefix`, when it begins with it.
std::optional<stdfs::path> relative_inside(const stdfs::path& path, const stdfs::path& prefix) {
  auto part = path.begin();
  for (const auto& wanted : prefix) {
    if (part == path.end() || *part != wanted) return std::nullopt;
    ++part;
  }
  stdfs::path rest;
  for (; part != path.end(); ++part) rest /= *part;
  return rest;
}

}  // namespace build_paths_detail

std::optional<std::string> git_build_signature(const std::string& dir) {
  using namespace build_paths_detail;
  auto head = run_git_capture(dir, "rev-parse", "HEAD");
  if (!head) return std::nullopt;
  const auto first = head->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const std::string trimmed = head->substr(first, head->find_last_not_of(" \t\r\n") - first + 1);
  auto status = run_git_capture(dir, "status", "--porcelain");
  if (!status) return std::nullopt;
  // A clean tree has an empty status, which is hashed like any other. Zero padding keeps the hash
  // part at 16 digits.
  return fmt::format("{}:{:016x}", trimmed, utils::siphash13_text(*status));
}

std::optional<std::string> resolve_run_build_working_dir(const std::string& project_path,
                                                         const std::string& configured_working_dir,
                                                         const std::string& checkout_path) {
  using namespace build_paths_detail;
  auto project = canonical_directory(project_path);
  auto configured = canonical_directory(configured_working_dir);
  auto checkout = canonical_directory(checkout_path);
  if (!project || !configured || !checkout) return std::nullopt;
  auto relative = relative_inside(*configured, *project);
  if (!relative) return std::nullopt;
  // With project /p, configured /p/web and checkout /w, the rest is web and the candidate /w/web.
  auto mapped = canonical_directory((*checkout / *relative).string());
  // A link inside the checkout can lead elsewhere: if /w/web points to /p/web, the resolved path
  // fails this test.
  if (!mapped || !relative_inside(*mapped, *checkout)) return std::nullopt;
  return mapped->string();
}

}  // namespace qz::terminal
