/*
 * Lists, reads, saves and deletes the Markdown specs of a project. Listing and reading are plain
 * blocking functions; saving and deleting are coroutines that first await the mutation guard and
 * then do their file work on the blocking pool. Read, save and delete pass the filename through
 * validate_spec_filename before joining it to the spec folder, so it is a single path component.
 * After a save, with recall on, the same text is harvested into a vault note under the vault's
 * lock.
 */
#include "documentation/spec_writer/spec_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/text_lines.hpp"
#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "documentation/spec_writer/spec_to_note.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/fs/read_file.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "storage/database.hpp"

namespace qz::documentation {
namespace {

std::filesystem::path spec_folder(const std::string& project_path) {
  return std::filesystem::path(project_path) / "docs" / "specs";
}

Result<std::string, std::string> read_utf8(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text.has_value()) return fail(text.error().display());
  if (!is_valid_utf8(*text)) return fail(path.string() + ": stream did not contain valid UTF-8");
  return std::move(*text);
}

// The title is the first line that begins with "# " once trimmed, with repeated markers removed:
// "# # Plan" gives "Plan". A file that cannot be read or has no such line is still listed, under
// its filename: "auth-flow.md" gives "auth flow".
std::string listed_title(const std::filesystem::path& file, const std::string& filename) {
  if (auto text = read_utf8(file); text.has_value()) {
    for (const auto line : text_lines(*text)) {
      std::string_view trimmed = trim_white_space(line);
      if (!trimmed.starts_with("# ")) continue;
      while (trimmed.starts_with("# ")) trimmed.remove_prefix(2);
      return std::string(trimmed);
    }
  }
  std::string title = filename;
  while (title.ends_with(".md")) title.resize(title.size() - 3);
  std::replace(title.begin(), title.end(), '-', ' ');
  return title;
}

SpecDocumentInfo listed_entry(const std::filesystem::path& folder, const std::string& filename) {
  SpecDocumentInfo info{
      .filename = filename, .title = {}, .modified_at = {}, .size_bytes = 0, .path = (folder / filename).string()};
  struct stat metadata {};
  // If stat fails the entry stays, with size 0 and no time; a time before the epoch is left empty
  // too.
  if (::stat(info.path.c_str(), &metadata) == 0) {
    info.size_bytes = static_cast<std::uint64_t>(metadata.st_size);
    if (metadata.st_mtim.tv_sec >= 0) {
      const time::TimePoint modified{std::chrono::seconds(metadata.st_mtim.tv_sec)};
      info.modified_at = time::rfc3339(modified, time::Fraction::kSeconds, time::Offset::kNumericOffset);
    }
  }
  info.title = listed_title(folder / filename, filename);
  return info;
}

Result<std::string, std::string> write_spec(const std::string& project_path, const std::string& filename,
                                            const std::string& content, bool overwrite) {
  QZ_TRY_VOID(validate_spec_filename(filename));
  // The spec folder is made with every missing parent, the project folder
  // included.
  std::error_code made;
  std::filesystem::create_directories(project_path, made);
  // Resolved after the folders are made, so that a new project folder exists by then.
  auto root = resolved_project_root(project_path);
  if (made || !root.has_value()) {
    return fail("Failed to create docs/specs/: " + (made ? made.message() : root.error()));
  }
  auto folder = ensure_contained_folder(*root, {"docs", "specs"});
  if (!folder.has_value()) return fail("Failed to create docs/specs/: " + folder.error());
  const std::filesystem::path target = spec_folder(project_path) / filename;
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link also counts as an existing file.
  if (!overwrite && std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found &&
      !error) {
    return fail("File already exists: " + filename);
  }
  // Writes through the folder that ensure_contained_folder answered; target serves the existence
  // check, the log and the answer.
  auto written = replace_project_file(*root, *folder / filename, content);
  if (!written.has_value()) return fail("Failed to write spec: " + written.error());
  QZ_LOG_INFO(kSpecWriterLogTarget, "Saved spec document: {}", target.string());
  return target.string();
}

}  // namespace

Result<void, std::string> validate_spec_filename(const std::string& filename) {
  // The explicit length 3 keeps the NUL in the search set; read as a C string, the literal would
  // end before its first character.
  if (filename.empty() || filename.find_first_of(std::string_view("\0/\\", 3)) != std::string::npos ||
      filename == "." || filename == "..") {
    return fail(std::string("Invalid spec filename"));
  }
  const std::size_t dot = filename.rfind('.');
  // The extension is what follows the last dot, compared with case: "a.b.md" passes, while "a.MD",
  // "md" and ".md", whose dot is at 0, are refused.
  if (dot == std::string::npos || dot == 0 || filename.substr(dot + 1) != "md") {
    return fail(std::string("Spec filename must be a single Markdown filename"));
  }
  return {};
}

Result<std::vector<SpecDocumentInfo>, std::string> list_spec_documents(const std::string& project_path) {
  const std::filesystem::path folder = spec_folder(project_path);
  std::error_code error;
  (void)std::filesystem::status(folder, error);
  // A missing folder, or one whose status cannot be had, means no specs and is no error; a folder
  // that is there but cannot be opened is one.
  if (error || !std::filesystem::exists(folder, error)) return std::vector<SpecDocumentInfo>();
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return fail("Failed to read docs/specs/: " + error.message());
  std::vector<SpecDocumentInfo> listed;
  for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) break;
    std::string name = entry->path().filename().string();
    // An emptied name fails the ".md" test below, so names that are not UTF-8 are left out.
    if (!is_valid_utf8(name)) name.clear();
    if (!name.ends_with(".md")) continue;
    listed.push_back(listed_entry(folder, name));
  }
  // The times are text of one form and offset, so comparing them as strings orders them by time,
  // and empty ones go last. Equal times keep the order the folder gave.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const SpecDocumentInfo& a, const SpecDocumentInfo& b) { return a.modified_at > b.modified_at; });
  return listed;
}

Result<std::string, std::string> read_spec_document(const std::string& project_path, const std::string& filename) {
  QZ_TRY_VOID(validate_spec_filename(filename));
  auto text = read_utf8(spec_folder(project_path) / filename);
  if (!text.has_value()) return fail("Failed to read spec: " + text.error());
  return std::move(*text);
}

boost::asio::awaitable<Result<std::string, std::string>> save_spec_document(storage::Database& database,
                                                                            std::string project_path,
                                                                            std::string filename, std::string content,
                                                                            bool overwrite) {
  std::vector<std::string> repositories(1, project_path);
  // The guard lives in the coroutine frame to the end, so it also covers the harvest below.
  auto guard = co_await merge_integration::await_repository_mutation_guard(&database, std::move(repositories));
  if (!guard.has_value()) co_return fail(std::move(guard.error()));
  // Capturing by reference works because the parameters live in the coroutine frame, which waits
  // here until the work is done. The outer result tells of the blocking call itself, the inner one
  // of write_spec.
  auto saved = co_await rt::run_blocking([&] { return write_spec(project_path, filename, content, overwrite); });
  if (!saved.has_value()) co_return fail(saved.error().display());
  if (!saved->has_value()) co_return std::move(*saved);
  if (!spec_writer_recall_on()) co_return std::move(*saved);

  // Taken after the repository guard and held across the harvest, which writes the note file and
  // ingests it into the index.
  auto vault_lock = co_await recall::vault_mutex_for(recall::vault_folder_of(project_path)).lock();
  auto harvested =
      co_await rt::run_blocking([&] { return harvest_spec_to_note(database, project_path, filename, content); });
  // The spec is on disk by now, so a failed harvest is logged and the save still answers its path.
  if (!harvested.has_value()) {
    QZ_LOG_WARN(kSpecWriterLogTarget, "[recall.spec_to_note] harvest failed: {}", harvested.error().display());
  } else if (!harvested->has_value()) {
    QZ_LOG_WARN(kSpecWriterLogTarget, "[recall.spec_to_note] harvest failed: {}", harvested->error().display());
  } else {
    QZ_LOG_INFO(kSpecWriterLogTarget, "[recall.spec_to_note] {}", recall::debug_form(**harvested));
  }
  co_return std::move(*saved);
}

boost::asio::awaitable<Result<void, std::string>> delete_spec_document(storage::Database& database,
                                                                       std::string project_path, std::string filename) {
  std::vector<std::string> repositories(1, project_path);
  auto guard = co_await merge_integration::await_repository_mutation_guard(&database, std::move(repositories));
  if (!guard.has_value()) co_return fail(std::move(guard.error()));
  QZ_CO_TRY_VOID(validate_spec_filename(filename));
  auto removed = co_await rt::run_blocking([&]() -> Result<void, std::string> {
    // Only a file (or a link) goes: a folder named like a spec stays.
    const std::filesystem::path target = spec_folder(project_path) / filename;
    // A missing file is an error too, since unlink reports it.
    if (::unlink(target.c_str()) != 0) {
      return fail("Failed to delete spec: " + std::error_code(errno, std::generic_category()).message());
    }
    QZ_LOG_INFO(kSpecWriterLogTarget, "Deleted spec document: {}", filename);
    return {};
  });
  if (!removed.has_value()) co_return fail(removed.error().display());
  co_return std::move(*removed);
}

}  // namespace qz::documentation
