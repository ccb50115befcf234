/*
 * Turns a file name into one path component, joins it to root, board and asset id, and writes the
 * bytes to that place through a temporary. A caller runs begin, then append for the pieces in
 * order, then commit. AssetDownloadFile holds the temporary until commit takes it out; an empty
 * temporary_ marks an object that was committed or moved from, on which append and commit fail.
 */
#include "remote/task_share/assets/asset_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/utf8.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kSaveFailed = "Quillarbor could not save a downloaded shared attachment.";

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string sanitised_attachment_name(std::string_view filename, std::string_view asset_id) {
  std::string_view name = filename;
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  const bool unusable = name.empty() || name == "." || name == ".." || name.size() > 255 || !is_valid_utf8(name) ||
                        std::any_of(name.begin(), name.end(), [](char c) {
                          const auto byte = static_cast<unsigned char>(c);
                          return byte < 0x20 || byte == 0x7f || c == '\\';
                        });
  if (unusable) name = "attachment";
  std::string result;
  // The name is valid UTF-8 here, so the lead byte gives the character's width and a whole
  // character turns into one underscore: "é.txt" becomes "_.txt", not "__.txt".
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    std::size_t width = 1;
    if (byte >= 0xf0) {
      width = 4;
    } else if (byte >= 0xe0) {
      width = 3;
    } else if (byte >= 0xc0) {
      width = 2;
    }
    result += width == 1 && allowed(name[i]) ? name[i] : '_';
    i += width;
  }
  const std::size_t first = result.find_first_not_of(" .");
  if (first == std::string::npos) return "attachment-" + std::string(asset_id);
  return result;
}

std::filesystem::path stored_asset_path(const std::filesystem::path& root, std::string_view board,
                                        std::string_view asset_id, std::string_view stored_name) {
  return root / std::string(board) / std::string(asset_id) / std::string(stored_name);
}

Result<AssetDownloadFile, std::string> AssetDownloadFile::begin(const std::filesystem::path& target) {
  if (!fs::create_private_dirs(target.parent_path())) {
    return fail(std::string("Quillarbor could not prepare local storage for a shared attachment."));
  }
  // The folder must exist first, since the temporary is created beside the target, where a rename
  // stays within one file system.
  auto temporary = fs::create_temporary_beside(target, 0600);
  if (!temporary) return fail(std::string(kSaveFailed));
  return AssetDownloadFile(target, std::move(*temporary));
}

AssetDownloadFile::~AssetDownloadFile() {
  if (temporary_) fs::discard_temporary(*temporary_);
}

Result<void, std::string> AssetDownloadFile::append(std::string_view bytes) {
  if (!temporary_) return fail(std::string(kSaveFailed));
  while (!bytes.empty()) {
    const ssize_t written = ::write(temporary_->fd.get(), bytes.data(), bytes.size());
    // An interrupted write is tried again with the same bytes; a short write drops only what was
    // taken and loops for the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(std::string(kSaveFailed));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::filesystem::path, std::string> AssetDownloadFile::commit() {
  if (!temporary_) return fail(std::string(kSaveFailed));
  // Emptying temporary_ before the replace leaves the destructor nothing to discard and makes a
  // second commit or a late append fail, even when the replace itself failed.
  fs::Temporary temporary = std::move(*temporary_);
  temporary_.reset();
  auto replaced = fs::replace_with_temporary(std::move(temporary), target_, fs::Persistence::kDurable);
  if (!replaced) {
    return fail("Quillarbor could not finalize a downloaded shared attachment: " + replaced.error().io.display());
  }
  return target_;
}

}  // namespace qz::remote
