/*
 * Answers the small questions the project analysis asks of a folder and of its parsed manifest.
 * The file probes turn each failed call into false or nothing, so a missing entry and an
 * unreadable one look the same to the caller. The dependency probes share one path:
 * `member_object` finds a list in the manifest, and its null result for a missing or non-object
 * member passes on as "not listed".
 */
#include "scaffold/analysis_probes.hpp"

#include <sys/stat.h>

#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::scaffold::analysis {

namespace probe_detail {

// Manifests and notes are small; a larger file is not one of them.
constexpr std::size_t kMaxTextBytes = 8U << 20U;

const json::Object* member_object(const json::Value& manifest, std::string_view key) {
  const json::Value* member = manifest.find(key);
  return member == nullptr ? nullptr : member->as_object();
}

// A null list is accepted, so the result of `member_object` can be passed straight in. "^18.2.0"
// gives "18.2.0"; "latest" has no digit and gives nothing.
std::optional<std::string> version_in(const json::Object* list, std::string_view package) {
  if (list == nullptr) return std::nullopt;
  const json::Value* value = list->find(package);
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  const std::string& text = *value->as_string();
  const auto digit = text.find_first_of("0123456789");
  if (digit == std::string::npos) return std::nullopt;
  return text.substr(digit);
}

}  // namespace probe_detail

bool entry_exists(const Path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const Path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> read_text(const Path& path) {
  auto text = fs::read_file(path, {.max_bytes = probe_detail::kMaxTextBytes});
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The lines are views into `text`, so its storage must outlive them.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Only a line ended by a feed loses its carriage return: "a\r\nb\r" gives "a" and "b\r".
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

bool has_dependency(const json::Value& manifest, std::string_view package) {
  for (std::string_view list : {"dependencies", "devDependencies"}) {
    if (const json::Object* object = probe_detail::member_object(manifest, list);
        object != nullptr && object->contains(package)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> dependency_version(const json::Value& manifest, std::string_view package) {
  // A "dependencies" entry without a digit also falls through to "devDependencies".
  if (auto version = probe_detail::version_in(probe_detail::member_object(manifest, "dependencies"), package))
    return version;
  return probe_detail::version_in(probe_detail::member_object(manifest, "devDependencies"), package);
}

}  // namespace qz::scaffold::analysis
