/*
 * Reads the opening lines of files named relative to a project, keeping the reads inside its
 * folder. An unresolvable, outside, unreadable or non-UTF-8 file yields the same not-found entry,
 * so one bad path does not spoil the rest.
 */
#include "documentation/spec_writer/project_excerpts.hpp"

#include <filesystem>
#include <system_error>

#include "core/log/log.hpp"
#include "core/text_lines.hpp"
#include "core/utf8.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::documentation {
namespace {

ProjectFileExcerpt not_found(const std::string& requested) {
  return ProjectFileExcerpt{
      .path = requested, .found = false, .content = std::nullopt, .total_lines = 0, .truncated = false};
}

ProjectFileExcerpt excerpt_of(const std::string& project_path, const std::string& requested, std::uint64_t limit) {
  std::error_code error;
  const auto root = std::filesystem::canonical(project_path, error);
  if (error) return not_found(requested);
  // An absolute request replaces the project path in this join, and canonical resolves links and
  // "..". The containment test below therefore has to compare the resolved paths, not the
  // requested text.
  const auto target = std::filesystem::canonical(std::filesystem::path(project_path) / requested, error);
  if (error) return not_found(requested);
  if (!path_is_contained(root, target)) {
    QZ_LOG_WARN(kSpecWriterLogTarget, "read_project_files: path traversal blocked for {}", requested);
    return not_found(requested);
  }
  auto text = fs::read_file(target);
  if (!text.has_value() || !is_valid_utf8(*text)) return not_found(requested);
  const auto lines = text_lines(*text);
  std::string content;
  for (std::size_t i = 0; i < lines.size() && i < limit; ++i) {
    if (i > 0) content += '\n';
    content += lines[i];
  }
  // The line total covers the whole file: five lines with a limit of three give three lines of
  // content, a total of 5 and truncated set.
  return ProjectFileExcerpt{.path = requested,
                            .found = true,
                            .content = std::move(content),
                            .total_lines = lines.size(),
                            .truncated = lines.size() > limit};
}

}  // namespace

std::vector<ProjectFileExcerpt> read_project_files(const std::string& project_path,
                                                   const std::vector<std::string>& file_paths,
                                                   std::optional<std::uint64_t> max_lines) {
  const std::uint64_t limit = max_lines.value_or(kExcerptDefaultLines);
  std::vector<ProjectFileExcerpt> excerpts;
  // Entries keep the request order; paths beyond the file limit get no entry at all, not even a
  // not-found one.
  for (std::size_t i = 0; i < file_paths.size() && i < kExcerptFileLimit; ++i) {
    excerpts.push_back(excerpt_of(project_path, file_paths[i], limit));
  }
  return excerpts;
}

}  // namespace qz::documentation
