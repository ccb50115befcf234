#pragma once
// The project's store of pasted images: `<project>/.quillarbor/attachments`,
// kept out of git by a ".quillarbor/" line in the project's .gitignore.
//
// Every step below the project folder is taken without following a link
// (each folder opened O_NOFOLLOW|O_DIRECTORY from the one above, files
// written through an O_EXCL temporary renamed into place), so a planted
// link at `.quillarbor`, `attachments`, the image or `.gitignore` can never
// redirect a write or a removal outside the project. Blocking: call from the
// blocking pool, under the repository mutation guard.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::composer {

inline constexpr std::uint64_t kMaxAttachmentBytes = 20'971'520;

// The answer of a save; snake_case keys, unlike most records.
struct AttachmentRecord {
  std::string file_path;
  std::string file_name;  // the name written: the last component of the caller's
  std::uint64_t file_size = 0;
  std::string mime_type = "image/png";  // whatever the bytes are
  bool is_image = true;
  friend bool operator==(const AttachmentRecord&, const AttachmentRecord&) = default;
};

// Writes `bytes` as the last component of `filename` into the attachment
// folder (replacing a file of that name), then makes sure of the ignore line.
// The folder is made with every missing folder above it, the project's own
// included.
// Errors: "Image too large: {n} bytes (max 20971520 bytes)", "Invalid
// filename", "Non-UTF8 filename", "Filename contains invalid characters", or
// the system's error text of a failed folder or file step.
Result<AttachmentRecord, std::string> save_attachment_file(const std::string& project_path, std::string_view bytes,
                                                           const std::string& filename);

// Adds the line ".quillarbor/" to `<project>/.gitignore` unless a line
// already reads so (trimmed). Never fails: a write failure is logged, an
// unreadable file is left alone.
void ensure_attachments_gitignored(const std::string& project_path);

// Removes the attachments whose last write is more than `max_age_days` days
// old and answers how many it handled: an entry that cannot be removed as a
// file (a folder, a file in use) stays and is counted. A missing folder answers 0
// (also when a file stands where the project or `.quillarbor` folder should
// be); a folder that cannot be opened or listed fails with the system's text.
Result<std::uint32_t, std::string> remove_old_attachments(const std::string& project_path,
                                                          std::uint64_t max_age_days);

}  // namespace qz::composer

namespace qz::json {

template <>
struct RecordTraits<composer::AttachmentRecord> {
  using R = composer::AttachmentRecord;
  static constexpr std::string_view name = "AttachmentRecord";
  static constexpr auto fields =
      std::make_tuple(field("file_path", &R::file_path), field("file_name", &R::file_name),
                      field("file_size", &R::file_size), field("mime_type", &R::mime_type),
                      field("is_image", &R::is_image));
};

}  // namespace qz::json
