#include "composer/attachment_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::composer {

namespace {

constexpr const char* kAttachmentsTarget = "quillarbor_lib::commands::attachments";
constexpr std::string_view kIgnoreLine = ".quillarbor/";

std::string attachment_os_text(int error_number) { return IoError::from_errno(error_number).display(); }

std::string attachment_folder_text(const std::string& project_path) {
  return (std::filesystem::path(project_path) / ".quillarbor" / "attachments").string();
}

// The project folder itself (a link to it is the user's own choice).
Result<fs::UniqueFd, std::string> open_project_folder(const std::string& project_path) {
  fs::UniqueFd fd(::open(project_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(attachment_os_text(errno));
  return fd;
}

// The project folder, created with its missing parents first: the attachment
// folder is made with every folder above it, as far as they are missing.
Result<fs::UniqueFd, std::string> open_or_create_project_folder(const std::string& project_path) {
  std::error_code error;
  std::filesystem::create_directories(project_path, error);
  if (error) return fail(attachment_os_text(error.value()));
  return open_project_folder(project_path);
}

// `name` below `parent`, created when missing; a link there is refused.
Result<fs::UniqueFd, std::string> open_or_create_attachment_folder(int parent, const char* name) {
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return fail(attachment_os_text(errno));
  auto opened = fs::open_beneath(parent, name, O_RDONLY | O_DIRECTORY);
  if (!opened.has_value()) return fail(opened.error().io.display());
  return std::move(*opened);
}

// The part after the last "/" or "\", a trailing separator ignored; none for
// an empty name or one ending in "..".
std::optional<std::string> last_filename_component(const std::string& filename) {
  std::string_view rest = filename;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  auto cut = rest.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

bool has_ignore_line(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_white_space(line) == kIgnoreLine) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// `name` in `dir` is a file that is neither a folder nor a link.
bool is_plain_file_at(int dir, const char* name) {
  struct stat info {};
  return ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
}

// Age of `modified` at `now` strictly above `limit_seconds`; a time in the
// future is never old.
bool is_older_than(const timespec& now, const timespec& modified, std::uint64_t limit_seconds) {
  std::int64_t age_seconds = static_cast<std::int64_t>(now.tv_sec) - modified.tv_sec;
  long age_nanoseconds = now.tv_nsec - modified.tv_nsec;
  if (age_nanoseconds < 0) {
    --age_seconds;
    age_nanoseconds += 1'000'000'000;
  }
  if (age_seconds < 0) return false;
  const auto age = static_cast<std::uint64_t>(age_seconds);
  return age > limit_seconds || (age == limit_seconds && age_nanoseconds > 0);
}

}  // namespace

Result<AttachmentRecord, std::string> save_attachment_file(const std::string& project_path, std::string_view bytes,
                                                           const std::string& filename) {
  if (bytes.size() > kMaxAttachmentBytes) {
    return fail(fmt::format("Image too large: {} bytes (max {} bytes)", bytes.size(), kMaxAttachmentBytes));
  }
  QZ_TRY(auto project, open_or_create_project_folder(project_path));
  QZ_TRY(auto quillarbor, open_or_create_attachment_folder(project.get(), ".quillarbor"));
  QZ_TRY(auto folder, open_or_create_attachment_folder(quillarbor.get(), "attachments"));
  auto name = last_filename_component(filename);
  if (!name) return fail(std::string("Invalid filename"));
  if (!is_valid_utf8(*name)) return fail(std::string("Non-UTF8 filename"));
  if (name->find("..") != std::string::npos || name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return fail(std::string("Filename contains invalid characters"));
  }
  auto written = fs::write_file_atomically_at(folder.get(), *name, bytes, std::nullopt);
  if (!written.has_value()) return fail(written.error().io.display());
  ensure_attachments_gitignored(project_path);
  return AttachmentRecord{
      .file_path = to_valid_utf8((std::filesystem::path(attachment_folder_text(project_path)) / *name).string()),
      .file_name = *name,
      .file_size = bytes.size()};
}

void ensure_attachments_gitignored(const std::string& project_path) {
  auto project = open_project_folder(project_path);
  if (!project.has_value()) {
    QZ_LOG_WARN(kAttachmentsTarget, "Failed to create .gitignore: {}", project.error());
    return;
  }
  const int dir = project->get();
  auto opened = fs::open_beneath(dir, ".gitignore", O_RDONLY);
  if (!opened.has_value()) {
    if (opened.error().os_code() != ENOENT) return;  // there but unreadable (a link, a folder)
    auto created = fs::write_file_atomically_at(dir, ".gitignore", fmt::format("{}\n", kIgnoreLine), std::nullopt);
    if (!created.has_value()) {
      QZ_LOG_WARN(kAttachmentsTarget, "Failed to create .gitignore: {}", created.error().io.display());
    }
    return;
  }
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  auto text = fs::read_all(opened->get());
  if (!text.has_value() || !is_valid_utf8(*text)) return;
  if (has_ignore_line(*text)) return;
  std::string updated = *text;
  if (updated.empty() || updated.back() != '\n') updated += '\n';
  updated += fmt::format("{}\n", kIgnoreLine);
  auto written = fs::write_file_atomically_at(dir, ".gitignore", updated, info.st_mode & 07777);
  if (!written.has_value()) {
    QZ_LOG_WARN(kAttachmentsTarget, "Failed to update .gitignore: {}", written.error().io.display());
  }
}

Result<std::uint32_t, std::string> remove_old_attachments(const std::string& project_path,
                                                          std::uint64_t max_age_days) {
  fs::UniqueFd project(::open(project_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A file where a folder of the path should be means no attachment folder
  // either.
  if (!project) {
    if (errno == ENOENT || errno == ENOTDIR) return std::uint32_t{0};
    return fail(attachment_os_text(errno));
  }
  auto quillarbor = fs::open_beneath(project.get(), ".quillarbor", O_RDONLY | O_DIRECTORY);
  if (!quillarbor.has_value()) {
    if (quillarbor.error().os_code() == ENOENT || is_plain_file_at(project.get(), ".quillarbor")) {
      return std::uint32_t{0};
    }
    return fail(quillarbor.error().io.display());
  }
  auto opened = fs::open_beneath(quillarbor->get(), "attachments", O_RDONLY | O_DIRECTORY);
  if (!opened.has_value()) {
    if (opened.error().os_code() == ENOENT) return std::uint32_t{0};
    return fail(opened.error().io.display());
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A day count too large for seconds in 64 bits removes nothing.
  constexpr std::uint64_t kSecondsPerDay = 86'400;
  const bool limit_fits = max_age_days <= UINT64_MAX / kSecondsPerDay;
  const std::uint64_t limit_seconds = limit_fits ? max_age_days * kSecondsPerDay : 0;

  // fdopendir owns the descriptor it is given: hand it a copy.
  const int listing_fd = ::fcntl(opened->get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return fail(attachment_os_text(errno));
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error_number = errno;
    ::close(listing_fd);
    return fail(attachment_os_text(error_number));
  }
  std::vector<std::string> old_names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(opened->get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (limit_fits && is_older_than(now, info.st_mtim, limit_seconds)) old_names.emplace_back(name);
  }
  ::closedir(listing);

  // Every old entry is handled and counted, also one that cannot be removed
  // as a file (a folder, a file in use): the answer is what the clean-up
  // went through, not what disappeared.
  std::uint32_t handled = 0;
  for (const auto& name : old_names) {
    (void)::unlinkat(opened->get(), name.c_str(), 0);
    ++handled;
  }
  return handled;
}

}  // namespace qz::composer
