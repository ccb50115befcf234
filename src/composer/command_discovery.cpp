/*
 * Gathers slash commands from Markdown files on disk and joins them with the built-in tables in
 * one sorted list. A scan walks one folder, reads each candidate as UTF-8 text and hands it to
 * `file_entry`, which parses the front matter and either returns a record or drops the file. The
 * scans of one call pass the same set of taken names along, so the order in which folders are
 * scanned decides which file keeps a contested name. Sorting comes last and affects only the order
 * shown, not which entries survive.
 */
#include "composer/command_discovery.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "composer/front_matter.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::composer {
namespace command_discovery_detail {

// `unique_ptr` skips its deleter for a null pointer, so `closedir` is called only on a folder that
// was opened.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit` with each entry name of `folder` in listing order ("." and
// ".." left out). A folder that cannot be opened has no entries; a read
// error ends the listing.
template <class Visit>
void list_folder(const std::filesystem::path& folder, Visit visit) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return;
    // The view points into the entry that `readdir` returned, which the next `readdir` on this
    // folder may overwrite. A visitor has to copy whatever it keeps beyond its own call.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(name);
  }
}

// The file's text when it can be read and is UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// A name from the file system as an entry name: "unknown" when not UTF-8.
std::string fallback_name(std::string_view name) {
  // Names that are not UTF-8 all become "unknown", so with a shared set of taken names only the
  // first such file without a `name` field is kept.
  return is_valid_utf8(name) ? std::string(name) : std::string("unknown");
}

// Copies the value because `find` points into the map of `front`, which ends with the caller. A
// missing key gives no value, while a key with nothing after the colon gives an empty string.
std::optional<std::string> copied_field(const CommandFrontMatter& front, const std::string& key) {
  const std::string* value = front.find(key);
  return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

// The steps both scans share once a file is read: the name, the hidden and
// taken checks (in that order, so a hidden entry takes no name), the record.
std::optional<SlashCommand> file_entry(const std::filesystem::path& file, std::string_view file_text,
                                       std::string_view fallback, std::string_view description_prefix,
                                       TakenCommandNames& taken) {
  const CommandFrontMatter front = parse_front_matter(file_text);
  const std::string* named = front.find("name");
  std::string name = named != nullptr ? *named : fallback_name(fallback);
  // Only the exact text "false" hides an entry. The parser has already removed surrounding quotes,
  // so `"false"` hides it too, but "False" or "no" does not.
  if (const std::string* invocable = front.find("user-invocable"); invocable != nullptr && *invocable == "false") {
    return std::nullopt;
  }
  if (taken.contains(name)) return std::nullopt;
  taken.insert(name);
  const std::string* description = front.find("description");
  // `name` is copied, not moved, because the description built next may need it: "deploy.md"
  // without front matter gets the name "deploy" and the description "Custom command: deploy".
  SlashCommand entry{.name = name,
                     .description = description != nullptr ? *description : std::string(description_prefix) + name,
                     .category = std::string(kSkillCategory),
                     .source_path = to_valid_utf8(file.native()),
                     .argument_hint = copied_field(front, "argument-hint"),
                     .model = copied_field(front, "model"),
                     .user_invocable = true};
  return entry;
}

}  // namespace command_discovery_detail

std::vector<SlashCommand> scan_command_directory(const std::filesystem::path& folder, TakenCommandNames& taken) {
  using namespace command_discovery_detail;
  std::vector<SlashCommand> found;
  list_folder(folder, [&](std::string_view name) {
    const std::filesystem::path file = folder / name;
    // The comparison is case-sensitive, so "notes.MD" is passed over. A file called just ".md" is
    // too, since a leading dot starts a stem and not an extension.
    if (file.extension() != ".md") return;
    auto text = read_utf8_file(file);
    if (!text) return;
    // The stem is a temporary path that lives until this call returns, which is long enough
    // because `file_entry` copies the fallback name.
    auto entry = file_entry(file, *text, file.stem().native(), "Custom command: ", taken);
    if (entry) found.push_back(std::move(*entry));
  });
  return found;
}

std::vector<SlashCommand> scan_skill_directory(const std::filesystem::path& folder, TakenCommandNames& taken) {
  using namespace command_discovery_detail;
  std::vector<SlashCommand> found;
  list_folder(folder, [&](std::string_view name) {
    const std::filesystem::path skill_folder = folder / name;
    struct stat info {};
    // `stat` follows links, so a link to a skill folder counts as a folder here.
    if (::stat(skill_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    const std::filesystem::path file = skill_folder / "SKILL.md";
    if (::stat(file.c_str(), &info) != 0) return;
    auto text = read_utf8_file(file);
    if (!text) return;
    // The fallback is the folder's name, since the file is called SKILL.md in every skill:
    // "review/SKILL.md" without a `name` becomes "review".
    auto entry = file_entry(file, *text, name, "Skill: ", taken);
    if (entry) found.push_back(std::move(*entry));
  });
  return found;
}

std::vector<SlashCommand> discover_slash_commands(const std::filesystem::path& project, const std::filesystem::path& home,
                                                  const std::optional<std::string>& agent_id) {
  using namespace command_discovery_detail;
  const bool codex = agent_id.has_value() && *agent_id == "codex";
  std::vector<SlashCommand> list;
  TakenCommandNames taken;
  auto append = [&list](std::vector<SlashCommand> found) {
    std::move(found.begin(), found.end(), std::back_inserter(list));
  };
  if (codex) {
    append(scan_command_directory(project / ".codex" / "prompts", taken));
    append(scan_command_directory(home / ".codex" / "prompts", taken));
  } else {
    for (const std::filesystem::path& root : {project, home}) {
      append(scan_command_directory(root / ".claude" / "commands", taken));
      append(scan_skill_directory(root / ".claude" / "skills", taken));
    }
  }
  append(builtin_commands());
  append(codex ? codex_cli_commands() : claude_cli_commands());
  // Being stable, the sort leaves entries of equal rank and name in the order they were appended,
  // so a file-based one stays ahead of a built-in one.
  std::stable_sort(list.begin(), list.end(), [](const SlashCommand& a, const SlashCommand& b) {
    const int rank_a = category_rank(a.category);
    const int rank_b = category_rank(b.category);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a.name < b.name;
  });
  return list;
}

}  // namespace qz::composer
