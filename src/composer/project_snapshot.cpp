/*
 * Builds a JSON summary of a project: recent changes, file tree, dependencies, routes, console
 * messages and the start of some key files. `gather_snapshot_text` drives it all, filling one
 * `ProjectSnapshot` from git output, folder walks and the console entries passed in. The key files
 * are picked last, since the choice draws on the changed files, routes and tree gathered before.
 * Most sources that fail simply leave their part empty, so a project without git or package.json
 * still gets a snapshot.
 */
#include "composer/project_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_runner.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::composer {

namespace project_snapshot_detail {

constexpr const char* kSnapshotTarget = "quillarbor_lib::commands::snapshot";
constexpr std::size_t kTreeLines = 50;
constexpr int kTreeDepth = 2;  // folders below the top that are listed
constexpr std::size_t kKeyFiles = 10;
constexpr std::size_t kKeyFileLines = 100;
constexpr std::size_t kConsoleMessageBytes = 200;
// The extra 3 bytes match the whole-number division in the log message: 32,003 / 4 is still 8,000,
// and 32,004 / 4 is the first to give 8,001.
constexpr std::size_t kBudgetBytes = 32'003;  // 8,000 tokens of 4 bytes

// Lines at "\n", one "\r" before it removed, no empty line after a final "\n".
std::vector<std::string_view> snapshot_lines(std::string_view text) {
  // The lines are views into `text`, so the text must outlive them. "a\r\n\nb" gives "a", "" and
  // "b": empty lines in the middle are kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t limit) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size() && i < limit; ++i) {
    if (i > 0) joined += '\n';
    joined.append(lines[i]);
  }
  return joined;
}

// Standard output of one git run in the project, whatever its exit; empty
// when git could not run.
std::string snapshot_git_output(const std::filesystem::path& project, std::vector<std::string> args) {
  auto ran = git::run_contained_git({.folder = project, .args = std::move(args)}, git::kGitReadLimit);
  if (!ran.has_value()) return {};
  return to_valid_utf8(ran->out);
}

std::int32_t parse_count(std::string_view field) {
  // `from_chars` does not accept a leading plus sign, so it is taken off first.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field has to be a number that fits. Anything else counts as 0, including "12x", an
  // overflow, and the "-" that git prints for binary files.
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) return 0;
  return value;
}

// A regular file beneath `project`, reached without following any link.
std::optional<std::string> read_beneath(const std::filesystem::path& project, const std::string& relative) {
  fs::UniqueFd root(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  // The path may come from git output, so the kernel enforces the limits: absolute paths and ".."
  // that lead out of the project fail, as does a link in any part of the path. O_NOFOLLOW alone
  // would cover only the last part.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // Called through `syscall` with the structure's size, as the kernel interface expects. On a
  // kernel without `openat2` this gives -1 and the file counts as unreadable.
  fs::UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how)));
  if (!fd) return std::nullopt;
  struct stat info {};
  // Checks the descriptor already open, not the path again, so the file checked is the file read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto text = fs::read_all(fd.get());
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The names in a folder, in byte order, with whether each is a real folder
// (a link is never one).
std::vector<std::pair<std::string, bool>> list_folder(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, bool>> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Links are examined themselves, not their targets, so the recursive walks below cannot loop
    // through a link or leave the project by one. An entry that vanished since it was listed is
    // skipped.
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    names.emplace_back(std::move(name), S_ISDIR(info.st_mode));
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ascii_lower(std::string_view text) {
  // The conversion goes through `unsigned char` because `tolower` is undefined for negative
  // values, which bytes above 127 can be as plain `char`.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The words are matched anywhere in the path and without regard to case
// ("Dist/", ".github" and "distance.ts" are all left out), like the pattern
// match the tree listing has always been filtered with.
bool tree_line_excluded(std::string_view path) {
  const std::string lower = ascii_lower(path);
  for (std::string_view word : {"node_modules", ".git", "dist", ".next", "target"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

void walk_tree(const std::filesystem::path& folder, const std::string& prefix, int depth,
               std::vector<std::string>& paths) {
  for (const auto& [name, is_folder] : list_folder(folder)) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    paths.push_back(path);
    // The top folder is depth 0, so folders are opened down to depth 2 and the longest paths look
    // like "a/b/c". If "a/b/c" is a folder, it is listed but not opened.
    if (is_folder && depth < kTreeDepth) walk_tree(folder / name, path, depth + 1, paths);
  }
}

std::string file_tree(const std::filesystem::path& project) {
  std::vector<std::string> paths;
  walk_tree(project, "", 0, paths);
  // The walk's order is not the byte order of full paths: it gives "a", "a/b", "a.txt", while
  // sorted "a.txt" comes before "a/b" because "." is below "/".
  std::sort(paths.begin(), paths.end());
  std::string tree;
  std::size_t taken = 0;
  for (const auto& path : paths) {
    // Tested before the limit, so excluded paths use up none of the 50 lines.
    if (tree_line_excluded(path)) continue;
    if (taken == kTreeLines) break;
    if (taken++ > 0) tree += '\n';
    tree += path;
  }
  return tree;
}

void find_route_files(const std::filesystem::path& folder, const std::string& prefix,
                      std::vector<std::string>& routes) {
  static constexpr std::array<std::string_view, 8> kRouteNames = {
      "page.tsx", "page.ts", "page.jsx", "page.js", "route.tsx", "route.ts", "+page.svelte", "+page.ts"};
  static constexpr std::array<std::string_view, 5> kSkippedFolders = {".git", "dist", ".next", "target",
                                                                      "node_modules"};
  // Unlike the tree walk, this one has no depth limit, so a route file is found however deep it
  // lies.
  for (const auto& [name, is_folder] : list_folder(folder)) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (is_folder) {
      // Compares the whole folder name, case included, so "distance" is searched here although the
      // tree filter drops it. Skipping happens before the descent, which spares walking large
      // dependency folders.
      if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end()) continue;
      find_route_files(folder / name, path, routes);
    } else if (std::find(kRouteNames.begin(), kRouteNames.end(), name) != kRouteNames.end()) {
      routes.push_back(std::move(path));
    }
  }
}

std::vector<std::string> package_names(const std::filesystem::path& project) {
  std::vector<std::string> names;
  // Read through `read_beneath`, so a package.json that is a link is treated as absent.
  auto text = read_beneath(project, "package.json");
  if (!text) return names;
  auto parsed = json::parse(*text);
  if (!parsed.has_value() || !parsed->is_object()) return names;
  const auto* object = parsed->as_object();
  // The two sections are independent: one that is missing or not an object adds nothing and does
  // not stop the other. Only package names are kept, with "(dev) " marking the second section.
  if (const auto* dependencies = object->find("dependencies"); dependencies != nullptr && dependencies->is_object()) {
    for (const auto& [name, value] : *dependencies->as_object()) names.push_back(name);
  }
  if (const auto* dev = object->find("devDependencies"); dev != nullptr && dev->is_object()) {
    for (const auto& [name, value] : *dev->as_object()) names.push_back("(dev) " + name);
  }
  return names;
}

std::string cut_console_message(const std::string& message) {
  if (message.size() <= kConsoleMessageBytes) return message;
  // Moves back from byte 200 until the cut falls on the start of a UTF-8 character. With a 3-byte
  // character at bytes 198 to 200, `end` goes from 200 to 198 and the character is dropped whole.
  // The dots come on top of the limit.
  std::size_t end = kConsoleMessageBytes;
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  return message.substr(0, end) + "...";
}

bool is_key_tree_line(const std::string& line) {
  const std::string lower = ascii_lower(line);
  bool has_word = false;
  for (std::string_view word : {"layout", "page", "route", "index", "app", "main"}) {
    // A word may sit anywhere in the path, folders included, so "src/app/util.ts" qualifies
    // through "app" and "domain.js" through "main". The extension must end the line.
    has_word = has_word || lower.find(word) != std::string::npos;
  }
  bool has_extension = false;
  for (std::string_view extension : {".tsx", ".ts", ".jsx", ".js"}) {
    has_extension = has_extension || lower.ends_with(extension);
  }
  return has_word && has_extension;
}

}  // namespace project_snapshot_detail

using namespace project_snapshot_detail;

NumstatMap parse_numstat(std::string_view text) {
  NumstatMap counts;
  for (std::string_view line : snapshot_lines(text)) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
      auto tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    // Git prints the --stat summary in the same output. Its lines, such as "src/a.ts | 4 +++-",
    // hold no tabs and are dropped here, while "3\t1\tsrc/a.ts" is stored as 3 insertions and 1
    // deletion.
    if (fields.size() < 3) continue;
    counts.insert_or_assign(std::string(fields[2]), std::pair{parse_count(fields[0]), parse_count(fields[1])});
  }
  return counts;
}

void parse_name_status(std::string_view text, const NumstatMap& numstat, ProjectSnapshot& snapshot) {
  for (std::string_view line : snapshot_lines(text)) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view status = trim_white_space(line.substr(0, tab));
    std::string path(trim_white_space(line.substr(tab + 1)));
    // "modified" stands for every status other than the exact letters D and A. A path without an
    // entry in `numstat` keeps the default counts of `SnapshotFileChange`.
    SnapshotFileChange change{.path = path, .status = "modified"};
    if (auto found = numstat.find(path); found != numstat.end()) {
      change.insertions = found->second.first;
      change.deletions = found->second.second;
    }
    if (status == "D") {
      snapshot.deleted_files.push_back(path);
      change.status = "deleted";
    } else if (status == "A") {
      snapshot.new_files.push_back(path);
      change.status = "added";
    }
    snapshot.files_changed.push_back(std::move(change));
  }
}

std::vector<json::Value> collect_console_entries(const std::vector<preview::ConsoleLogEntry>& entries,
                                                 std::string_view level, std::size_t limit) {
  std::vector<json::Value> taken;
  // Walks from the end, so when more entries match than `limit` allows the last ones are kept, and
  // the result is in reverse order of the input.
  for (auto entry = entries.rbegin(); entry != entries.rend() && taken.size() < limit; ++entry) {
    if (entry->level != level) continue;
    json::Object object;
    object.insert_or_assign("level", json::Value(entry->level));
    object.insert_or_assign("ts", json::Value(entry->ts));
    object.insert_or_assign("msg", json::Value(cut_console_message(entry->msg)));
    object.insert_or_assign("url", json::Value(entry->url));
    taken.emplace_back(std::move(object));
  }
  return taken;
}

// Offers candidates in order of priority: changed files, then routes, then likely tree lines. A
// path already chosen is ignored and takes no second place. With a limit of 10 and 12 changed
// files, no route or tree line gets in.
std::vector<std::string> select_key_files(const ProjectSnapshot& snapshot, std::size_t limit) {
  std::vector<std::string> chosen;
  auto offer = [&](std::string candidate) {
    if (chosen.size() >= limit) return;
    if (std::find(chosen.begin(), chosen.end(), candidate) != chosen.end()) return;
    chosen.push_back(std::move(candidate));
  };
  for (const auto& change : snapshot.files_changed) offer(change.path);
  for (const auto& route : snapshot.route_list) offer(route);
  for (std::string_view line : snapshot_lines(snapshot.file_tree)) {
    std::string_view trimmed = trim_white_space(line);
    while (trimmed.starts_with("./")) trimmed.remove_prefix(2);
    std::string candidate(trimmed);
    if (is_key_tree_line(candidate)) offer(std::move(candidate));
  }
  return chosen;
}

Result<std::string, std::string> gather_snapshot_text(const std::filesystem::path& project,
                                                      const std::vector<preview::ConsoleLogEntry>& console) {
  ProjectSnapshot snapshot;
  // The line readers stay; unquoted, a non-ASCII name is one the key-file
  // read can open.
  const std::string name_status =
      snapshot_git_output(project, git::with_unquoted_paths({"diff", "--name-status", "HEAD~1"}));
  // Both diffs compare the commit before HEAD with the working tree, so they cover the last commit
  // together with uncommitted edits to tracked files. Without such a commit git writes no diff and
  // the change lists stay empty.
  const std::string numstat =
      snapshot_git_output(project, git::with_unquoted_paths({"diff", "--stat", "--numstat", "HEAD~1"}));
  // The counts are parsed first because each name-status line looks up its path in them.
  parse_name_status(name_status, parse_numstat(numstat), snapshot);
  snapshot.file_tree = file_tree(project);
  snapshot.package_json_deps = package_names(project);
  find_route_files(project, "", snapshot.route_list);
  snapshot.console_errors = collect_console_entries(console, "error", 20);
  snapshot.console_warnings = collect_console_entries(console, "warn", 10);

  std::vector<SnapshotFileContent> contents;
  // Taken by non-const reference so that the path can be moved into the content record.
  for (auto& path : select_key_files(snapshot, kKeyFiles)) {
    auto text = read_beneath(project, path);
    // A path that cannot be read, such as a deleted file, is passed over and not replaced, so
    // fewer than 10 contents may result.
    if (!text) continue;
    contents.push_back({.path = std::move(path), .content = join_lines(snapshot_lines(*text), kKeyFileLines)});
  }
  if (!contents.empty()) snapshot.file_contents = std::move(contents);

  std::string text = json::encode_text(snapshot);
  // Going over the budget is only logged; the text is returned whole.
  if (text.size() > kBudgetBytes) {
    QZ_LOG_WARN(kSnapshotTarget, "Project snapshot exceeds 8000 token budget: ~{} tokens", text.size() / 4);
  }
  return text;
}

}  // namespace qz::composer
