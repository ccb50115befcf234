#pragma once
// The isolated home of an orchestration-managed Claude Code session: a fresh
// private folder holding copies of the CLI's two login records and nothing
// else of the user's CLI files, so that the CLI is signed in without reading
// or writing the user's own configuration.
//
// The folder, "quillarbor-managed-claude-" and six random characters, lives
// in $XDG_RUNTIME_DIR (else the temp folder), mode 0700; its files are
// created 0600 with O_EXCL. It belongs to the session object and is removed
// with it, on every exit path of a failed start too; a sweep at application
// start removes folders a crash left behind. Removal never follows a link.
// Log target quillarbor_lib::agents::claude_code::managed_home.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace qz::agents::claude_code {

inline constexpr std::string_view kManagedHomePrefix = "quillarbor-managed-claude-";
inline constexpr std::int64_t kStrandedHomeMaxAgeSeconds = 3599;

// The folder managed homes are made in.
[[nodiscard]] std::filesystem::path managed_home_root();

// An owned managed home; destroying it removes the folder and its content.
class ManagedHome {
 public:
  explicit ManagedHome(std::filesystem::path path) : path_(std::move(path)) {}
  ManagedHome(ManagedHome&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ManagedHome& operator=(ManagedHome&&) = delete;
  ManagedHome(const ManagedHome&) = delete;
  ManagedHome& operator=(const ManagedHome&) = delete;
  ~ManagedHome();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Builds a managed home in `root` from the login records below `user_home`.
Result<ManagedHome, std::string> prepare_managed_claude_home(const std::filesystem::path& user_home,
                                                             const std::filesystem::path& root);
Result<ManagedHome, std::string> prepare_managed_claude_home(const std::filesystem::path& user_home);

// Copies the top-level member `key` of the JSON file `source` as a
// one-member object into a new file `destination`. A missing source, or one
// without the member (or with it null), writes nothing.
Result<void, std::string> copy_auth_key(const std::filesystem::path& source, const std::filesystem::path& destination,
                                        std::string_view key);

// Removes the managed homes in `root` whose newest modification (the folder
// or one of its direct entries) is more than 3599 whole seconds before `now`.
// Links and anything that is not a folder are never touched. The number
// removed. Blocking.
std::size_t sweep_stranded_managed_homes(const std::filesystem::path& root,
                                         std::chrono::system_clock::time_point now);
std::size_t sweep_stranded_managed_homes();

// Removes `path` and everything below it without following links (a link is
// removed itself). Blocking.
Result<void, std::string> remove_tree_no_follow(const std::filesystem::path& path);

}  // namespace qz::agents::claude_code
