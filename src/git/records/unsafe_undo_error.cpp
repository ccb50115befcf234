/*
 * Builds the undo refusal and reads file names out of git status text, in the line form and in the
 * NUL-separated form. Both readers cut one entry at a time off the front of their view and keep
 * the text from its fourth byte on.
 */
#include "git/records/unsafe_undo_error.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::git {

GitOpError unsafe_undo_error(std::string_view message, std::vector<std::string> files) {
  return GitOpError{GitOpErrorKind::kUnsafeUndo, std::string(message), std::string(), std::move(files)};
}

std::vector<std::string> uncommitted_files_from_status(std::string_view porcelain) {
  std::vector<std::string> files;
  while (!porcelain.empty()) {
    const std::size_t end = porcelain.find('\n');
    const std::string_view line = porcelain.substr(0, end);
    porcelain = end == std::string_view::npos ? std::string_view() : porcelain.substr(end + 1);
    if (is_blank(line)) continue;
    const std::string_view path = line.size() > 3 ? line.substr(3) : std::string_view();
    files.emplace_back(trim_white_space(path));
  }
  return files;
}

std::vector<std::string> uncommitted_files_from_status_z(std::string_view porcelain) {
  std::vector<std::string> files;
  bool source_follows = false;
  while (!porcelain.empty()) {
    const std::size_t end = porcelain.find('\0');
    const std::string_view record = porcelain.substr(0, end);
    porcelain = end == std::string_view::npos ? std::string_view() : porcelain.substr(end + 1);
    if (source_follows) {
      source_follows = false;
      continue;
    }
    // Checked before the status columns are read, so record[0] and record[1] exist below.
    if (record.size() < 4) continue;
    // "R  new.txt" followed by "old.txt" sets the flag, so only new.txt is listed.
    source_follows = record[0] == 'R' || record[0] == 'C' || record[1] == 'R' || record[1] == 'C';
    files.push_back(to_valid_utf8(record.substr(3)));
  }
  return files;
}

}  // namespace qz::git
