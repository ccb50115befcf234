#pragma once
// This desktop's copies of a shared board's downloaded files: one private
// folder (0700) per asset, <root>/<board>/<asset id>/, holding the file
// under its sanitised name (0600). A download streams into a unique
// temporary beside it (created exclusively), which is flushed and renamed
// into place only once its content proved right; a temporary that is given
// up is removed. Assets are content-addressed, so a file already stored
// under the asset's id with the manifest's length and digest is used as it
// is rather than fetched again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "platform/fs/atomic_write.hpp"

namespace qz::remote {

// The name a downloaded attachment is stored under: its last component,
// "attachment" when that is missing, not a plain name or too long, every
// character other than letters, digits, space, '-', '.' and '_' turned into
// '_', and "attachment-<asset id>" when nothing but dots and spaces is left.
[[nodiscard]] std::string sanitised_attachment_name(std::string_view filename, std::string_view asset_id);

// Where the asset's file goes (nothing is created).
[[nodiscard]] std::filesystem::path stored_asset_path(const std::filesystem::path& root, std::string_view board,
                                                      std::string_view asset_id, std::string_view stored_name);

// A download being written.
class AssetDownloadFile {
 public:
  // Creates the asset's folder and the temporary for `target`.
  static Result<AssetDownloadFile, std::string> begin(const std::filesystem::path& target);
  AssetDownloadFile(AssetDownloadFile&& other) noexcept
      : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, std::nullopt)) {}
  AssetDownloadFile& operator=(AssetDownloadFile&&) = delete;
  ~AssetDownloadFile();

  Result<void, std::string> append(std::string_view bytes);
  // Flushes the temporary and renames it over the target; its path.
  Result<std::filesystem::path, std::string> commit();

 private:
  AssetDownloadFile(std::filesystem::path target, fs::Temporary temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}
  std::filesystem::path target_;
  std::optional<fs::Temporary> temporary_;
};

}  // namespace qz::remote
