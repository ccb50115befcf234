#pragma once
// The interface's file preview: what a file is (name, size, a MIME type by
// extension) and its bytes, up to 20 MiB. Both read through one opened
// descriptor (open with O_NONBLOCK, then fstat), so the type and size are
// those of the file actually read and a FIFO answers at once instead of
// blocking. Only absolute paths of regular files are previewed, and nothing
// inside the application's own folders (they hold the bridge token, keys
// and credentials). Failures are plain message texts. Blocking: call from
// the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::git {

// A file of exactly this many bytes is read; one byte more is refused.
inline constexpr std::uint64_t kFilePreviewSizeLimit = 20'971'520;

struct FilePreviewInfo {
  std::string file_path;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string mime_type;
  bool is_image = false;
  friend bool operator==(const FilePreviewInfo&, const FilePreviewInfo&) = default;
};

struct PreviewMimeType {
  std::string_view mime_type;
  bool is_image = false;
};

// By the text after the file name's last dot, lower-cased. A name without a
// dot, or whose only dot is its first character, has no extension;
// unknown ones give "application/octet-stream".
PreviewMimeType preview_mime_type(std::string_view file_name);

// The folders whose files are never previewed (missing ones are skipped).
using RefusedPreviewFolders = std::vector<std::filesystem::path>;

Result<FilePreviewInfo, std::string> describe_preview_file(const std::string& file_path,
                                                           const RefusedPreviewFolders& refused);
Result<std::vector<std::uint8_t>, std::string> read_preview_bytes(const std::string& file_path,
                                                                  const RefusedPreviewFolders& refused);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::FilePreviewInfo> {
  using R = git::FilePreviewInfo;
  static constexpr std::string_view name = "FilePreviewInfo";
  static constexpr auto fields =
      std::make_tuple(field("file_path", &R::file_path), field("file_name", &R::file_name),
                      field("file_size", &R::file_size), field("mime_type", &R::mime_type),
                      field("is_image", &R::is_image));
};

}  // namespace qz::json
