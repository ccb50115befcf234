/*
 * Creates and removes temporary folders for helper sessions. A response-only folder belongs to an
 * object whose destructor deletes it, while an isolated folder is found again from its session id,
 * so its creator must call the clean-up function. Both removals go through one helper, and since
 * neither can return an error, they log a warning instead.
 */
#include "sessions/helper_workspaces.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/safe_open.hpp"
#include "worktree/removal/directory_identity.hpp"

namespace qz::sessions {

namespace {

constexpr std::string_view kHelperLogTarget = "quillarbor_lib::commands::session";

std::filesystem::path isolated_helper_root() {
  return std::filesystem::temp_directory_path() / "quillarbor-isolated-rorarazivo";
}

// The lower-case hyphenated form of a UUID text, or nothing.
std::optional<std::string> canonical_uuid(std::string_view text) {
  // Creation and clean-up both pass their id through here, so one id written in upper or lower
  // case names the same folder.
  if (!ids::is_uuid_text(text)) return std::nullopt;
  std::string hex;
  for (char c : text) {
    if (c != '-') hex += static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
  }
  // Hyphens are gone by now, so the cuts at 8, 12, 16 and 20 split 32 digits into groups of 8, 4,
  // 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Removes a folder tree without following links; a missing folder is fine.
Result<void, std::string> remove_helper_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return {};
  // The identity is taken first and handed to the removal, which ties the deletion to the
  // directory seen here.
  QZ_TRY(const auto identity, worktree::cleanup_root_identity(folder));
  return worktree::remove_tree_with_identity(folder, identity);
}

}  // namespace

ResponseOnlyWorkspace::~ResponseOnlyWorkspace() {
  // Moving empties the source's path, so a moved-from object stops here and the folder is removed
  // once, by its last owner.
  if (folder_.empty()) return;
  if (auto removed = remove_helper_folder(folder_); !removed) {
    QZ_LOG_WARN(kHelperLogTarget, "[response-only] failed to remove workspace {}: {}", folder_.string(),
                removed.error());
  }
}

Result<ResponseOnlyWorkspace, std::string> create_response_only_workspace(agents::AgentId agent) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillarbor-response-only-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so pattern must be a mutable buffer and
  // holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {  // 0700, six random characters
    return fail("Could not create response-only workspace: " + IoError::from_errno(errno).display());
  }
  // Ownership starts before the configuration is written: if that write fails, the return destroys
  // this object and the folder goes with it.
  ResponseOnlyWorkspace workspace{std::filesystem::path(pattern)};
  if (agent == agents::AgentId::kOpenCode) {
    auto written = fs::write_file_atomically(workspace.path() / "opencode.json", "{\n  \"permission\": \"deny\"\n}");
    if (!written) return fail("Could not write response-only OpenCode config: " + written.error().display());
  }
  return workspace;
}

Result<std::filesystem::path, std::string> create_isolated_rorarazivo_workspace(std::string_view session_id) {
  const auto uuid = canonical_uuid(session_id);
  if (!uuid) return fail(std::string("isolated RoraRazivo session id must be a valid UUID"));
  const std::filesystem::path root = isolated_helper_root();
  // The temporary folder is shared: only a private folder of ours is used.
  if (auto ready = fs::ensure_private_dir(root, fs::LooseFolder::kRefuse); !ready) {
    return fail("Could not create isolated helper root: " + ready.error().display());
  }
  const std::filesystem::path folder = root / *uuid;
  // Plain mkdir fails when the name exists, so a second call for the same session is refused until
  // the folder has been cleaned away.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return fail("Could not create isolated helper workspace: " + IoError::from_errno(errno).display());
  }
  return folder;
}

void clean_isolated_rorarazivo_workspace(std::string_view session_id) {
  const auto uuid = canonical_uuid(session_id);
  if (!uuid) return;
  const std::filesystem::path folder = isolated_helper_root() / *uuid;
  if (auto removed = remove_helper_folder(folder); !removed) {
    QZ_LOG_WARN(kHelperLogTarget, "[rorarazivo] failed to clean isolated workspace {}: {}", folder.string(),
                removed.error());
  }
}

}  // namespace qz::sessions
