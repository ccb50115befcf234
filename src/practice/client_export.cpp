/*
 * Packs one client's folder into a ZIP file at a chosen path. The export finds the folder, opens
 * the destination, and hands both to a walker that descends the tree and adds each file under its
 * path relative to the client folder. The walker borrows the archive writer, which in turn writes
 * to the open file, so both must outlive the walk. Its first error stops the walk, yet the archive
 * is still finished before that error is returned.
 */
#include "practice/client_export.hpp"

#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/folder_names.hpp"
#include "practice/record_files.hpp"
#include "practice/vault_fiches.hpp"
#include "practice/zip_writer.hpp"

namespace qz::practice {
namespace {

// Applied at every depth, to files and folders alike: a `_templates` folder inside a case is
// skipped with all it holds.
bool left_out(const std::string& name) { return is_ignored_folder(name) || name == "client.json"; }

class FolderExport {
 public:
  // `base` stays the client folder through the whole recursion; entry names are measured from it.
  // `opened` is the one time stamped on every entry, in place of the files' own times.
  FolderExport(ZipWriter& writer, std::filesystem::path base, std::time_t opened)
      : writer_(writer), base_(std::move(base)), opened_(opened) {}

  StudioResult add_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return fail("Failed to read export folder: " + error.message());
    for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
      if (error) return fail("Failed to read export entry: " + error.message());
      const auto& path = it->path();
      if (left_out(path.filename().string())) continue;
      // Worked out from the text of the paths alone: with base "/c/Ana", the file
      // "/c/Ana/cases/x/a.pdf" becomes "cases/x/a.pdf".
      const auto relative = path.lexically_relative(base_);
      // Names starting with a dot were skipped above, so a leading ".." can only mean a path
      // outside the base.
      if (relative.empty() || relative.native().starts_with("..")) return fail(std::string("Failed to build zip path."));
      std::error_code probe;
      // A link to a folder is not followed: a link back up the tree would
      // walk for ever, and one out of the client folder would export what is
      // not the client's.
      if (std::filesystem::is_symlink(it->symlink_status(probe)) && std::filesystem::is_directory(path, probe)) continue;
      // A folder gets no entry of its own, so an empty one leaves no trace in the archive.
      if (std::filesystem::is_directory(path, probe)) {
        QZ_TRY_VOID(add_folder(path));
        continue;
      }
      if (is_special_file(path)) continue;
      QZ_TRY_VOID(add_file(path, to_valid_utf8(relative.generic_string())));
    }
    if (error) return fail("Failed to read export entry: " + error.message());
    return {};
  }

 private:
  StudioResult add_file(const std::filesystem::path& path, const std::string& entry_name) {
    // The whole file is held in memory while it is added.
    auto bytes = fs::read_file(path);
    if (!bytes) return fail("Failed to read file: " + bytes.error().io.display());
    auto added = writer_.add(entry_name, *bytes, ZipMethod::kDeflate, opened_);
    if (!added && added.error().at_header) return fail("Failed to add file to zip: " + added.error().text);
    if (!added) return fail("Failed to write zip file: " + added.error().text);
    return {};
  }

  ZipWriter& writer_;
  std::filesystem::path base_;
  std::time_t opened_;
};

// Uses the fiche's folder only if it is a directory on disk now; otherwise falls back to the
// folder of that name in the cabinet.
StudioValue<std::filesystem::path> find_client_folder(const std::string& root, const std::string& folder_name) {
  QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, folder_name));
  std::error_code error;
  if (fiche && !fiche->folder_path.empty() && std::filesystem::is_directory(fiche->folder_path, error)) {
    return std::filesystem::path(fiche->folder_path);
  }
  return std::filesystem::path(root) / folder_name;
}

}  // namespace

StudioValue<std::string> export_client_zip(const std::string& root, const std::string& folder_name,
                                           const std::string& dest_path) {
  // The name picks a client inside the cabinet; a path would pick any folder.
  if (!is_plain_folder_name(folder_name)) return fail(std::string("Folder name is invalid."));
  QZ_TRY(std::filesystem::path folder, find_client_folder(root, folder_name));
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return fail(std::string("Client folder was not found."));
  const std::filesystem::path destination(dest_path);
  // A bare name such as "ana.zip" has no parent to create and lands in the working directory.
  if (destination.has_parent_path()) {
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) return fail("Failed to create export folder: " + error.message());
  }
  // Truncates a file already at the destination, which is why the client folder is checked first.
  // Declared before the writer, the descriptor is destroyed after it.
  fs::UniqueFd file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return fail("Failed to create zip: " + IoError::from_errno(errno).display());
  auto writer = ZipWriter::open(file.get());
  if (!writer) return fail("Failed to create zip: " + writer.error());
  FolderExport walk(*writer, folder, std::time(nullptr));
  auto walked = walk.add_folder(folder);
  // The archive is closed over what was written even when the walk failed.
  auto finished = writer->finish();
  // The walk's error comes first, as a failure to finish may only follow from it.
  if (!walked) return fail(std::move(walked).error());
  if (!finished) return fail("Failed to finish zip: " + finished.error());
  return dest_path;
}

}  // namespace qz::practice
