/*
 * Turns git's NUL-separated listings into records, in the order git wrote them, working on the
 * given text alone. The numstat parser moves its own cursor through the raw text because a rename
 * shows itself there by an empty path; the name-status parser splits the text first and then takes
 * one or two paths after each status.
 */
#include "git/history/diff_listing.hpp"

namespace qz::git {

std::vector<std::string> split_nul_fields(std::string_view output) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\0', start);
    // The last field may lack its closing NUL and then runs to the end of the text.
    if (end == std::string_view::npos) end = output.size();
    if (end > start) fields.emplace_back(output.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::vector<NumstatLine> parse_numstat_z(std::string_view output) {
  std::vector<NumstatLine> lines;
  std::size_t at = 0;
  const auto next_field = [&]() -> std::string_view {
    auto end = output.find('\0', at);
    if (end == std::string_view::npos) end = output.size();
    const auto field = output.substr(at, end - at);
    at = end + 1;
    return field;
  };
  while (at < output.size()) {
    const auto record = next_field();
    if (record.empty()) continue;
    // Only the first two tabs separate, so a path may hold tabs of its own.
    const auto first_tab = record.find('\t');
    const auto second_tab = first_tab == std::string_view::npos ? first_tab : record.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) continue;
    NumstatLine line{.added = std::string(record.substr(0, first_tab)),
                     .removed = std::string(record.substr(first_tab + 1, second_tab - first_tab - 1))};
    const auto path = record.substr(second_tab + 1);
    if (path.empty()) {
      // A rename or copy: the two paths follow as fields of their own.
      line.old_path = std::string(next_field());
      line.path = std::string(next_field());
    } else {
      line.path = std::string(path);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<NameStatusLine> parse_name_status_z(std::string_view output) {
  const auto fields = split_nul_fields(output);
  std::vector<NameStatusLine> lines;
  for (std::size_t i = 0; i < fields.size();) {
    NameStatusLine line{.status = fields[i++]};
    // Only the first letter is tested, since a score can follow it, as in "R100".
    const bool two_paths = line.status.starts_with('R') || line.status.starts_with('C');
    if (two_paths) {
      // A rename without both paths ends the parse: at i = 4 of 5 fields, 6 > 5.
      if (i + 2 > fields.size()) break;
      line.old_path = fields[i++];
    }
    if (i >= fields.size()) break;
    line.path = fields[i++];
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace qz::git
