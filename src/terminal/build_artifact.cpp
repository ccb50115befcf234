/*
 * Finds the installer that belongs to a finished build. resolve_build_artifact first tries the
 * paths collected from the build, then falls back to find_latest_build_artifact, which searches
 * the folders given by build_target_directories. Those come from cargo's own report where it can
 * be had, plus the conventional folder. File system and cargo failures only narrow the search and
 * are not reported to the caller.
 */
#include "terminal/build_artifact.hpp"

#include <chrono>
#include <string_view>
#include <system_error>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"

namespace qz::terminal {
namespace build_artifact_detail {

// Offline, so that looking for an installer never reaches the network.
constexpr std::chrono::seconds kCargoLimit{10};

struct InstallerFolder {
  std::string_view folder;
  std::string_view extension;
};

// The order is a ranking that both the candidate check and the folder search follow: .deb before
// .rpm before .AppImage.
constexpr InstallerFolder kInstallerFolders[] = {
    {"bundle/deb", ".deb"}, {"bundle/rpm", ".rpm"}, {"bundle/appimage", ".AppImage"}};

bool ends_with_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(suffix[i])) return false;
  }
  return true;
}

// Asking cargo matters because the target folder can lie elsewhere: for a member of a Cargo
// workspace it defaults to the workspace root, not the member's folder. No cargo, a timeout, a
// non-zero exit or unusable output all give an empty result.
std::optional<std::filesystem::path> cargo_target_directory(const std::filesystem::path& manifest) {
  const std::string search_path = platform::augmented_path();
  const auto cargo = platform::find_on_search_path("cargo", search_path);
  if (!cargo) return std::nullopt;
  process::ContainedSpawnOptions options{
      .argv = {cargo->string(), "metadata", "--format-version", "1", "--no-deps", "--offline", "--manifest-path",
               manifest.string()},
      // Cargo reads its configuration (a target-dir among it) from the folder
      // it starts in: the Tauri folder's own .cargo/config.toml counts.
      .cwd = manifest.parent_path()};
  auto run = process::run_contained_capture(options, kCargoLimit);
  if (run.kind != process::CapturedRun::Kind::kExited || run.status.code != 0) return std::nullopt;
  auto metadata = json::parse(run.out);
  if (!metadata) return std::nullopt;
  const auto* target = metadata->find("target_directory");
  if (target == nullptr || !target->is_string() || target->as_string()->empty()) return std::nullopt;
  return std::filesystem::path(*target->as_string());
}

}  // namespace build_artifact_detail

std::vector<std::filesystem::path> build_target_directories(const std::filesystem::path& project) {
  std::vector<std::filesystem::path> targets;
  const auto manifest = project / "src-tauri" / "Cargo.toml";
  std::error_code error;
  if (std::filesystem::is_regular_file(manifest, error)) {
    if (auto reported = build_artifact_detail::cargo_target_directory(manifest)) {
      targets.push_back(std::move(*reported));
    }
  }
  auto fallback = project / "src-tauri" / "target";
  // The reported folder stays first and so takes precedence. The comparison is by path text, so
  // the same folder spelled differently is searched twice.
  if (targets.empty() || targets.front() != fallback) targets.push_back(std::move(fallback));
  return targets;
}

std::optional<std::string> find_latest_build_artifact(const std::string& project_path) {
  using namespace build_artifact_detail;
  // The first folder, in target, profile and kind order, that holds an
  // installer decides; within it the latest one wins (the later path on a tie).
  for (const auto& target : build_target_directories(project_path)) {
    // Rank beats age across folders: a release .deb from Monday is chosen over a release .rpm or a
    // debug .deb from Tuesday.
    for (const std::string_view profile : {"release", "debug"}) {
      for (const auto& installers : kInstallerFolders) {
        std::optional<std::filesystem::path> newest;
        std::filesystem::file_time_type newest_time{};
        std::error_code error;
        // A missing folder sets error, which skips the loop. An error while advancing ends the
        // loop but keeps the newest file found so far.
        std::filesystem::directory_iterator it(target / profile / installers.folder, error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
          std::error_code entry_error;
          if (!ends_with_ascii_case(it->path().filename().native(), installers.extension)) continue;
          const auto modified = it->last_write_time(entry_error);
          // A file whose time cannot be read, for instance because it has just been removed, is
          // passed over without ending the scan.
          if (entry_error) continue;
          // With equal times the greater path wins, so the result does not depend on directory
          // order: b.deb is chosen over a.deb.
          if (!newest || modified > newest_time || (modified == newest_time && it->path() > *newest)) {
            newest = it->path();
            newest_time = modified;
          }
        }
        if (newest) return newest->string();
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_build_artifact(bool succeeded, const std::vector<std::string>& candidates,
                                                  const std::string& project_path,
                                                  std::chrono::system_clock::time_point not_before) {
  using namespace build_artifact_detail;
  for (const auto& installers : kInstallerFolders) {
    // Candidates are walked from last to first within each kind. For a.deb, b.rpm, c.deb the order
    // tried is c.deb, a.deb, b.rpm.
    for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
      if (!ends_with_ascii_case(std::filesystem::path(*candidate).extension().native(), installers.extension)) continue;
      std::error_code error;
      (void)std::filesystem::status(*candidate, error);
      // An existing candidate is taken without looking at its age or at whether the build
      // succeeded.
      if (!error && std::filesystem::exists(*candidate, error)) return *candidate;
    }
  }
  auto found = find_latest_build_artifact(project_path);
  // A successful build accepts the found installer however old it is; only a failed one goes on to
  // the time check.
  if (!found || succeeded) return found;
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(*found, error);
  if (error) return std::nullopt;
  // File times use a clock with its own epoch, so they are converted before being compared with
  // the system clock's not_before. With not_before at 12:00:00, a file from 11:59:59 is dropped
  // and one from 12:00:00 is kept.
  const auto written = std::chrono::file_clock::to_sys(modified);
  if (written < not_before) return std::nullopt;
  return found;
}

std::optional<std::string> scan_build_artifacts_blocking(bool succeeded, const std::vector<std::string>& candidates,
                                                         const std::string& project_path,
                                                         std::chrono::system_clock::time_point not_before) {
  return resolve_build_artifact(succeeded, candidates, project_path, not_before);
}

}  // namespace qz::terminal
