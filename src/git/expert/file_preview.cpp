/*
 * Describes a file for preview or returns its bytes, working from a single opened descriptor in
 * both cases. describe_preview_file and read_preview_bytes each go through open_preview_file,
 * which checks the path text, opens the file, checks its type and then refuses anything located in
 * a refused folder. The description takes its size from fstat and its MIME type from the name
 * alone, so the content is read only when the bytes are asked for. No state is shared between the
 * two calls; each opens the file anew.
 */
#include "git/expert/file_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "core/io_error.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {
namespace file_preview_detail {

struct MimeRow {
  std::string_view extension;
  PreviewMimeType type;
};

// Extensions must be written in lower case, because preview_mime_type lower-cases the name's
// extension before comparing. The array size must equal the number of rows: a larger size would
// add blank rows, and a blank extension would match a name that ends in a dot, such as "notes.".
constexpr std::array<MimeRow, 35> kMimeRows = {{
    {"md", {"text/plain"}},           {"markdown", {"text/plain"}},      {"txt", {"text/plain"}},
    {"log", {"text/plain"}},          {"js", {"text/javascript"}},       {"mjs", {"text/javascript"}},
    {"cjs", {"text/javascript"}},     {"ts", {"text/typescript"}},       {"tsx", {"text/typescript"}},
    {"jsx", {"text/typescript"}},     {"py", {"text/x-python"}},         {"rs", {"text/x-rust"}},
    {"go", {"text/x-go"}},            {"rb", {"text/x-ruby"}},           {"sh", {"text/x-shellscript"}},
    {"zsh", {"text/x-shellscript"}},  {"bash", {"text/x-shellscript"}},  {"java", {"text/x-java"}},
    {"json", {"application/json"}},   {"html", {"text/html"}},           {"htm", {"text/html"}},
    {"css", {"text/css"}},            {"csv", {"text/csv"}},             {"xml", {"text/xml"}},
    {"yaml", {"text/yaml"}},          {"yml", {"text/yaml"}},            {"toml", {"text/toml"}},
    {"sql", {"text/sql"}},            {"pdf", {"application/pdf"}},      {"png", {"image/png", true}},
    {"jpg", {"image/jpeg", true}},    {"jpeg", {"image/jpeg", true}},    {"gif", {"image/gif", true}},
    {"webp", {"image/webp", true}},   {"svg", {"image/svg+xml", true}},
}};

// The file opened for the preview, with what fstat said of it.
struct OpenedPreviewFile {
  // Owns the descriptor, so the file stays open for as long as this struct lives and
  // read_preview_bytes reads the very file that was checked.
  fs::UniqueFd fd;
  std::uint64_t size = 0;
};

// Compares whole path components, not characters: "/data/app" contains "/data/app/key" and itself,
// but not "/data/application". Nothing is resolved here, so links and ".." must be gone from both
// paths beforehand.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
  return folder_end == folder.end();
}

// Where the opened descriptor really is: links along the way resolved, so
// a link elsewhere to a file of the application's folders is caught.
std::filesystem::path opened_location(int fd) {
  // On Linux this entry is a link to the path of the opened file, so the answer concerns the
  // descriptor itself and not whatever the name leads to by now.
  std::error_code error;
  auto location = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::filesystem::path() : location;
}

bool inside_refused_folder(int fd, const std::string& file_path, const RefusedPreviewFolders& refused) {
  const std::filesystem::path location = opened_location(fd);
  for (const auto& folder : refused) {
    std::error_code error;
    // The folder is resolved too, because the descriptor's location has no links left in it and
    // would not match a folder spelled through a link.
    const std::filesystem::path real_folder = std::filesystem::weakly_canonical(folder, error);
    if (error || real_folder.empty()) continue;
    // Without a readable location the file is judged by its own path.
    const std::filesystem::path judged =
        location.empty() ? std::filesystem::weakly_canonical(file_path, error) : location;
    if (is_within(judged, real_folder)) return true;
  }
  return false;
}

// The steps depend on their order: the type and the location are both asked of the descriptor, so
// the file has to be opened before it can be refused on either ground.
Result<OpenedPreviewFile, std::string> open_preview_file(const std::string& file_path,
                                                         const RefusedPreviewFolders& refused) {
  // A NUL inside the string would make open see a shorter path than the one checked and reported
  // here, and a relative path would depend on the process's working directory.
  if (file_path.empty() || file_path.find('\0') != std::string::npos ||
      !std::filesystem::path(file_path).is_absolute()) {
    return fail(std::string("File preview needs an absolute file path."));
  }
  fs::UniqueFd fd(::open(file_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail("File not found: " + file_path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(IoError::from_errno(errno).display());
  // A folder is described like a file and its read fails as the system's
  // read does; a FIFO or device could block the read, so it is refused.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return fail(std::string("Only regular files can be previewed."));
  }
  if (inside_refused_folder(fd.get(), file_path, refused)) {
    return fail(std::string("Files of the application's own folders cannot be previewed."));
  }
  return OpenedPreviewFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

// Gives an empty name when the path ends in a slash, "." or "..": "/a/b.txt" yields "b.txt", while
// "/a/" and "/a/.." yield nothing.
std::string last_component(const std::string& file_path) {
  const std::filesystem::path name = std::filesystem::path(file_path).filename();
  if (name == "." || name == "..") return {};
  return name.string();
}

}  // namespace file_preview_detail

// For "Photo.JPG" the last dot is at 5, "JPG" becomes "jpg" and the row for image/jpeg is returned
// with is_image set. "archive.tar.gz" is judged by "gz" alone, which has no row, so it gets the
// default type.
PreviewMimeType preview_mime_type(std::string_view file_name) {
  using namespace file_preview_detail;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {"application/octet-stream"};
  std::string extension(file_name.substr(dot + 1));
  for (char& c : extension) {
    // Only ASCII letters are changed, which keeps the result independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MimeRow& row : kMimeRows) {
    if (row.extension == extension) return row.type;
  }
  return {"application/octet-stream"};
}

// The size limit is not applied here, so a file too large for read_preview_bytes can still be
// described.
Result<FilePreviewInfo, std::string> describe_preview_file(const std::string& file_path,
                                                           const RefusedPreviewFolders& refused) {
  using namespace file_preview_detail;
  QZ_TRY(OpenedPreviewFile opened, open_preview_file(file_path, refused));
  std::string name = last_component(file_path);
  const PreviewMimeType type = preview_mime_type(name);
  return FilePreviewInfo{.file_path = file_path,
                         .file_name = std::move(name),
                         .file_size = opened.size,
                         .mime_type = std::string(type.mime_type),
                         .is_image = type.is_image};
}

Result<std::vector<std::uint8_t>, std::string> read_preview_bytes(const std::string& file_path,
                                                                  const RefusedPreviewFolders& refused) {
  using namespace file_preview_detail;
  QZ_TRY(OpenedPreviewFile opened, open_preview_file(file_path, refused));
  const std::string too_large = "File too large for preview";
  // Refuses by the size from fstat first, so a file already known to be too large is not read at
  // all.
  if (opened.size > kFilePreviewSizeLimit) return fail(too_large);
  // A file that grew since fstat is still held to the limit.
  auto content = fs::read_all(opened.fd.get(), kFilePreviewSizeLimit);
  if (!content) {
    // Gives the same text as the check above, so the caller sees one message whether the file was
    // too large when opened or passed the limit during the read.
    if (content.error().os_code() == EFBIG) return fail(too_large);
    return fail(content.error().display());
  }
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

}  // namespace qz::git
