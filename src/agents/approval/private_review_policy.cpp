/*
 * Decides whether a private review session may make one tool call, giving nothing to allow it or
 * the text of the refusal. Read and Bash each have their own check, and other tools are refused.
 * Both checks gather the path fields of the tool's JSON input, turn each into a file path and
 * compare its resolved form with the resolved snapshot root; Bash must further be a Git command of
 * a fixed form on revisions recorded in the binding. No result is kept between calls.
 */
#include "agents/approval/private_review_policy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/url_dot_segments.hpp"
#include "core/white_space.hpp"

namespace qz::approval_server {

namespace {

namespace fs = std::filesystem;

// Matched exactly, at any depth of the input. kDirectoryKeys is a subset, so in check_bash a
// directory field has to meet both the test for locations and the stricter one for directories.
constexpr std::array<std::string_view, 14> kPathKeys = {"dir",  "cwd",      "uri",       "path",      "file",
                                                        "root", "paths",    "files",     "filePath",  "location",
                                                        "file_path", "directory", "locations", "directories"};
constexpr std::array<std::string_view, 4> kDirectoryKeys = {"directory", "root", "cwd", "dir"};

std::string confined_read_text(std::string_view location) {
  return fmt::format("Private review can read only a regular file inside its frozen snapshot: {}", location);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Compares whole components, with "\" counted as a separator: "src\.GIT/config" splits into "src",
// ".GIT" and "config" and matches at the second, while ".gitignore" does not match.
bool has_git_component(std::string_view text) {
  const auto normalised = with_forward_slashes(text);
  std::string_view rest = normalised;
  for (;;) {
    const auto slash = rest.find('/');
    if (ascii_iequals(rest.substr(0, slash), ".git")) return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

bool has_parent_component(const fs::path& path) {
  return std::ranges::any_of(path, [](const fs::path& part) { return part == ".."; });
}

// Compares component by component: with the root /snap/a the path /snap/a/x.c is inside and
// /snap/ab is not, and the root itself counts as inside. It resolves neither links nor "..", so
// both arguments have to be canonical already.
bool starts_with_components(const fs::path& candidate, const fs::path& root) {
  auto [root_end, candidate_end] = std::ranges::mismatch(root, candidate);
  return root_end == root.end();
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

// Candidates are compared in canonical form, so the root needs the same: a link in the recorded
// path would otherwise make files inside look outside. Fails when the directory does not exist.
Result<fs::path, std::string> canonical_snapshot_root(const ReviewEventBinding& binding) {
  std::error_code error;
  auto root = fs::canonical(binding.snapshot_root, error);
  if (error) return fail(fmt::format("Private review snapshot is unavailable: {}", os_error_text(error)));
  return root;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with its "%XX" escapes decoded; a "%" that starts no escape stays.
std::string percent_decoded(std::string_view text) {
  // One pass whose output is not looked at again: "%2541" gives "%41", not "A". An escape cut
  // short by the end of the text, as in "a%2", is copied as it is.
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

enum class FileUrlHost : std::uint8_t { kLocal, kOther, kInvalid };

// A file URL's host as URL parsing reads it: empty or "localhost" (escapes
// decoded, any case) is this machine; a bracketed address or a name without
// a forbidden character is another machine; anything else does not parse.
FileUrlHost file_url_host(std::string_view host) {
  if (host.empty()) return FileUrlHost::kLocal;
  // location_path refuses a bracketed host either way, [::1] too; this test chooses between the
  // "not a local file" and the "not a valid file URL" message, and looks at the characters and for
  // a colon, not at the address grammar.
  if (host.front() == '[') {
    const auto address = host.substr(1, host.size() >= 2 ? host.size() - 2 : 0);
    const bool bracketed = host.size() > 2 && host.back() == ']' && address.find(':') != std::string_view::npos &&
                           address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
    return bracketed ? FileUrlHost::kOther : FileUrlHost::kInvalid;
  }
  // Decoded before the tests, so "%6cocalhost" is local (6 * 16 + 12 is "l"), and a "%" left after
  // decoding makes the host invalid.
  const std::string name = percent_decoded(host);
  constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || kForbidden.find(c) != std::string_view::npos) return FileUrlHost::kInvalid;
  }
  return ascii_iequals(name, "localhost") ? FileUrlHost::kLocal : FileUrlHost::kOther;
}

// A location as a path: "file:" locations are URLs of local files, read as
// URLs are: "\" counts as "/", dot segments are resolved within the URL, and
// a "%" that starts no escape stays as it is.
Result<fs::path, std::string> location_path(std::string_view location) {
  if (!location.starts_with("file:")) return fs::path(std::string(location));
  std::string url(location.substr(5));
  std::ranges::replace(url, '\\', '/');
  if (auto end = url.find_first_of("?#"); end != std::string::npos) url.resize(end);
  std::string_view rest = url;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    switch (file_url_host(rest.substr(0, slash))) {
      case FileUrlHost::kLocal:
        break;
      case FileUrlHost::kOther:
        return fail(fmt::format("Private review location is not a local file: {}", location));
      case FileUrlHost::kInvalid:
        return fail(fmt::format("Private review location is not a valid file URL: {}", location));
    }
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  const std::string resolved = remove_url_dot_segments(rest.empty() ? std::string_view("/") : rest);
  // An escaped slash is no separator until this step, so ".." can still appear: the segment
  // "..%2Fx" becomes "../x". The test for parent components therefore has to run on the returned
  // path, not on the location.
  const std::string decoded = percent_decoded(resolved);
  // System calls end a path at a NUL, so they would see a shorter name than the one checked.
  if (decoded.find('\0') != std::string::npos) {
    return fail(fmt::format("Private review location is not a valid file URL: {}", location));
  }
  return fs::path(decoded);
}

// Relative paths start at the snapshot root, not at the working directory of this process.
fs::path candidate_path(const fs::path& path, const fs::path& root) {
  return path.is_absolute() ? path : root / path;
}

// Path and directory fields of a tool input.
class FieldWalk {
 public:
  FieldWalk(std::span<const std::string_view> keys) : keys_(keys) {}

  // Searches for the listed keys and hands their values to contribute(), which calls back for
  // objects. A string under another key is not collected. With kPathKeys,
  // {"edits":[{"path":"a.c"}],"paths":["b.c",{"file":"c.c"}]} yields a.c, b.c and c.c.
  Result<void, std::string> walk(const json::Value& value) {
    if (const auto* array = value.as_array()) {
      for (const auto& element : *array) QZ_TRY_VOID(walk(element));
    } else if (const auto* object = value.as_object()) {
      for (const auto& [key, member] : *object) {
        if (std::ranges::find(keys_, key) != keys_.end()) {
          QZ_TRY_VOID(contribute(key, member));
        } else {
          QZ_TRY_VOID(walk(member));
        }
      }
    }
    return {};
  }

  std::vector<std::string> found;

 private:
  // Null and blank text count as an absent field, while a number or boolean fails the whole
  // collection instead of being passed over. Array elements are taken under the same key; an
  // object needs a listed key of its own inside.
  Result<void, std::string> contribute(const std::string& key, const json::Value& value) {
    if (const auto* text = value.as_string()) {
      if (!is_blank(*text)) found.push_back(*text);
    } else if (const auto* array = value.as_array()) {
      for (const auto& element : *array) QZ_TRY_VOID(contribute(key, element));
    } else if (value.is_object()) {
      QZ_TRY_VOID(walk(value));
    } else if (!value.is_null()) {
      return fail(fmt::format("Private review path field `{}` has an invalid shape", key));
    }
    return {};
  }

  std::span<const std::string_view> keys_;
};

Result<std::vector<std::string>, std::string> collect_fields(const json::Value* input,
                                                             std::span<const std::string_view> keys) {
  FieldWalk walk(keys);
  if (input != nullptr) QZ_TRY_VOID(walk.walk(*input));
  return std::move(walk.found);
}

enum class Inside { kInside, kOutside };

// An error means that the question could not be answered (no snapshot root, or an unusable URL). A
// location that does not exist is kOutside, because canonical() cannot resolve it. Directories can
// be kInside, unlike in check_read.
Result<Inside, std::string> location_inside_snapshot(std::string_view location, const ReviewEventBinding& binding) {
  if (has_git_component(location)) return Inside::kOutside;
  QZ_TRY(auto root, canonical_snapshot_root(binding));
  QZ_TRY(auto path, location_path(location));
  // Tested before canonical() resolves it away: "src/../a.c" is refused although it would end
  // inside the snapshot.
  if (has_parent_component(path)) return Inside::kOutside;
  std::error_code error;
  const auto canonical = fs::canonical(candidate_path(path, root), error);
  if (error) return Inside::kOutside;
  return starts_with_components(canonical, root) ? Inside::kInside : Inside::kOutside;
}

std::optional<std::string> check_read(const json::Value* input, const ReviewEventBinding& binding) {
  if (auto root = canonical_snapshot_root(binding); !root) return root.error();
  auto paths = collect_fields(input, kPathKeys);
  if (!paths) return paths.error();
  if (paths->empty()) return std::string("Private review Read requires an explicit confined path");
  for (const auto& location : *paths) {
    if (has_git_component(location)) return confined_read_text(location);
    auto root = canonical_snapshot_root(binding);
    if (!root) return root.error();
    auto path = location_path(location);
    if (!path) return path.error();
    if (has_parent_component(*path)) return confined_read_text(location);
    const auto candidate = candidate_path(*path, *root);
    struct stat info {};
    // lstat() does not follow a link in the last component, so a link is refused even when its
    // target is a file of the snapshot; links in the directories above are resolved by canonical()
    // below and judged by where they lead.
    if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return confined_read_text(location);
    std::error_code error;
    const auto canonical = fs::canonical(candidate, error);
    if (error || !starts_with_components(canonical, *root)) return confined_read_text(location);
  }
  return std::nullopt;
}

// command_text joins the elements with single blanks and no quoting, so an element that could be
// split or quoted differently after joining is refused. "a b" fails in the second loop, where
// trimming the blank leaves nothing.
bool is_command_element(const std::string& element) {
  constexpr std::string_view kForbidden = "!$%&'()*;<>?[\\]^{|}~\"`";
  if (element.empty()) return false;
  for (char c : element) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte == 0x7F || kForbidden.find(c) != std::string_view::npos) return false;
  }
  // Multi-byte white space and C1 controls.
  auto text = std::string_view(element);
  // Steps one UTF-8 character at a time by its lead byte; a character that trimming changes is
  // white space. The bytes C2 80 have length 2 and are refused by the last test, while C3 A9
  // passes.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0xF0) length = 4; else if (byte >= 0xE0) length = 3; else if (byte >= 0xC0) length = 2;
    const auto piece = text.substr(i, length);
    if (piece != trim_white_space(piece) || piece.empty()) return false;
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> command_text(const json::Value* input) {
  if (input == nullptr || !input->is_object()) return std::nullopt;
  const json::Value* command = input->find("command");
  // rawInput is consulted only when the top level has no "command" at all; a top-level one of a
  // wrong type gives nothing, which check_bash reports as a missing command.
  if (command == nullptr) {
    const json::Value* raw = input->find("rawInput");
    if (raw != nullptr) command = raw->find("command");
  }
  if (command == nullptr) return std::nullopt;
  if (const auto* text = command->as_string()) return *text;
  const auto* array = command->as_array();
  if (array == nullptr || array->empty()) return std::nullopt;
  std::string joined;
  for (const auto& element : *array) {
    const auto* text = element.as_string();
    if (text == nullptr || !is_command_element(*text)) return std::nullopt;
    if (!joined.empty()) joined += ' ';
    joined += *text;
  }
  return joined;
}

bool is_full_object_id(std::string_view word) {
  if (word.size() != 40 && word.size() != 64) return false;
  return std::ranges::all_of(word, [](char c) { return hex_digit(c) >= 0; });
}

// Gives a revision of the binding or fails, so that check_git_command can compare roles
// afterwards. "HEAD" stands for the source revision. Branch names, abbreviated ids and forms such
// as "HEAD~1" fail, as does an id in another letter case than the recorded one.
Result<std::string, std::string> resolve_revision(std::string_view word, const ReviewEventBinding& binding) {
  if (word == "HEAD") return binding.source_revision;
  if (is_full_object_id(word)) {
    for (const auto* recorded : {&binding.source_revision, &binding.target_revision, &binding.merge_base_revision}) {
      if (word == *recorded) return *recorded;
    }
  }
  return fail(fmt::format("Git revision `{}` is outside the review scope", word));
}

// Judges the text alone, without a look at the disk. Empty is refused, and with it the selector
// "HEAD:", whose path part is empty; so are a drive prefix such as "C:" and ".." anywhere, even
// within a name like "a..b".
bool is_confined_filter(std::string_view filter) {
  if (filter.empty()) return false;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    const auto byte = static_cast<unsigned char>(filter[i]);
    if (byte <= 0x1F || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < filter.size() && static_cast<unsigned char>(filter[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(filter[i + 1]) <= 0x9F) {
      return false;
    }
  }
  const auto normalised = with_forward_slashes(filter);
  if (normalised.starts_with('/') || normalised.starts_with('~')) return false;
  if (normalised.size() >= 2 && ((normalised[0] >= 'a' && normalised[0] <= 'z') ||
                                 (normalised[0] >= 'A' && normalised[0] <= 'Z')) && normalised[1] == ':') {
    return false;
  }
  if (has_git_component(normalised)) return false;
  return normalised.find("..") == std::string::npos;
}

// The words after a revision or selector: nothing, or "--" and path filters.
std::optional<std::string> check_path_filters(std::span<const std::string> rest, std::string_view subcommand) {
  if (rest.empty()) return std::nullopt;
  // Without `--` Git could take the word for an option or a revision: "--output=x" after the two
  // revisions of a diff stops here. A lone `--` passes.
  if (rest.front() != "--") return fmt::format("Private review git {} path filters require `--`", subcommand);
  for (const auto& filter : rest.subspan(1)) {
    if (!is_confined_filter(filter)) return fmt::format("Git path `{}` escapes the frozen snapshot", filter);
  }
  return std::nullopt;
}

// Both options, in this order: they keep Git from running external diff drivers and text
// conversion commands that a configuration may name.
bool has_diff_options(std::span<const std::string> words) {
  return words.size() >= 2 && words[0] == "--no-ext-diff" && words[1] == "--no-textconv";
}

std::optional<std::string> check_git_command(std::string_view command, const ReviewEventBinding& binding) {
  auto split = split_review_command(command);
  if (!split) return split.error();
  // A view into `split`, which has to outlive it.
  const std::span<const std::string> words = *split;
  if (words.empty() || words[0] != "git") return std::string("Private review shell access is limited to Git inspection");
  // The positions are fixed, so another global option in between is refused. With literal
  // pathspecs a filter such as ":/x", which is_confined_filter accepts, is a plain name to Git and
  // not a pattern with a special meaning.
  if (words.size() < 4 || words[1] != "--no-pager" || words[2] != "--no-replace-objects" ||
      words[3] != "--literal-pathspecs") {
    return std::string("Private review Git commands require --no-pager --no-replace-objects --literal-pathspecs");
  }
  if (words.size() < 5) return std::string("Private review Git command is missing a subcommand");
  const std::string& subcommand = words[4];
  auto rest = words.subspan(5);
  if (subcommand == "ls-tree") {
    // For "ls-tree -r HEAD -- src" the "-r" is dropped, "HEAD" is resolved and "-- src" goes to
    // the filter check.
    if (!rest.empty() && rest.front() == "-r") rest = rest.subspan(1);
    if (rest.empty()) return std::string("Private review git ls-tree requires one revision");
    if (auto revision = resolve_revision(rest.front(), binding); !revision) return revision.error();
    return check_path_filters(rest.subspan(1), "ls-tree");
  }
  if (subcommand == "show") {
    if (!has_diff_options(rest)) return std::string("Private review git show requires --no-ext-diff --no-textconv");
    rest = rest.subspan(2);
    if (rest.empty()) return std::string("Private review git show requires one object selector");
    const std::string_view selector = rest.front();
    // Split at the first colon: "HEAD:src/a.c" gives "HEAD" and "src/a.c". Without a colon, npos
    // makes the whole selector the revision.
    const auto colon = selector.find(':');
    if (auto revision = resolve_revision(selector.substr(0, colon), binding); !revision) return revision.error();
    if (colon != std::string_view::npos) {
      const auto path = selector.substr(colon + 1);
      if (!is_confined_filter(path)) return fmt::format("Git object path `{}` escapes the frozen snapshot", path);
    }
    return check_path_filters(rest.subspan(1), "show");
  }
  if (subcommand == "diff") {
    if (!has_diff_options(rest)) return std::string("Private review git diff requires --no-ext-diff --no-textconv");
    rest = rest.subspan(2);
    if (rest.size() < 2) return std::string("Private review git diff requires two revisions");
    auto from = resolve_revision(rest[0], binding);
    if (!from) return from.error();
    auto to = resolve_revision(rest[1], binding);
    if (!to) return to.error();
    // Compares the resolved ids, so "HEAD" works as the second revision. Source-to-target order is
    // refused, unless both are the same commit.
    const bool from_allowed = *from == binding.target_revision || *from == binding.merge_base_revision;
    if (!from_allowed || *to != binding.source_revision) {
      return std::string("Private review git diff is limited to target-to-source or merge-base-to-source");
    }
    return check_path_filters(rest.subspan(2), "diff");
  }
  return fmt::format("Git subcommand `{}` is not available to private review", subcommand);
}

std::optional<std::string> check_bash(const json::Value* input, const ReviewEventBinding& binding,
                                      std::optional<std::string_view> cwd) {
  auto root = canonical_snapshot_root(binding);
  if (!root) return root.error();
  auto paths = collect_fields(input, kPathKeys);
  if (!paths) return paths.error();
  auto directories = collect_fields(input, kDirectoryKeys);
  if (!directories) return directories.error();
  for (const auto& location : *paths) {
    auto inside = location_inside_snapshot(location, binding);
    if (!inside) return inside.error();
    if (*inside == Inside::kOutside) {
      return fmt::format("Private review Git metadata escapes its frozen snapshot: {}", location);
    }
  }
  if (cwd) directories->emplace_back(*cwd);
  for (const auto& directory : *directories) {
    auto inside = location_inside_snapshot(directory, binding);
    if (!inside) return inside.error();
    auto path = location_path(directory);
    if (!path) return path.error();
    std::error_code error;
    const auto canonical = fs::canonical(candidate_path(*path, *root), error);
    // Being inside is not enough here. With the root /snap, "." resolves to /snap and passes,
    // "src" resolves to /snap/src and is refused, and "src/.." is refused by the inside test
    // though it resolves to the root. Git reads path filters relative to its working directory.
    if (*inside == Inside::kOutside || error || canonical != *root) {
      return fmt::format("Private review Git cwd must equal its frozen snapshot root: {}", directory);
    }
  }
  auto command = command_text(input);
  if (!command) return std::string("Private review Git command is missing");
  return check_git_command(*command, binding);
}

}  // namespace

std::optional<std::string> check_private_review_tool(std::string_view tool_name, const json::Value* tool_input,
                                                     const ReviewEventBinding& binding,
                                                     std::optional<std::string_view> cwd) {
  if (tool_input != nullptr) {
    if (const auto* kind_value = tool_input->find("kind"); kind_value != nullptr && kind_value->is_string()) {
      const auto& kind = *kind_value->as_string();
      // An input that states its kind as text has to agree with the tool name: "Read" with
      // "execute" is refused before its paths are looked at.
      const bool matches = (tool_name == "Read" && kind == "read") || (tool_name == "Bash" && kind == "execute");
      if (!matches) return std::string("ACP tool kind does not match a private review capability");
    }
  }
  if (tool_name == "Read") return check_read(tool_input, binding);
  if (tool_name == "Bash") return check_bash(tool_input, binding, cwd);
  return fmt::format("Tool `{}` is outside the private review read-only capability", tool_name);
}

Result<std::optional<ReviewEventBinding>, std::string> find_review_event_binding(agents::ReviewEventRegistry& registry,
                                                                                 const std::string& session_id) {
  QZ_TRY(auto entry, registry.find(session_id));
  // No entry is a normal answer, not an error: the registry knows no review for this session.
  if (!entry) return std::optional<ReviewEventBinding>();
  return std::optional<ReviewEventBinding>(ReviewEventBinding{.snapshot_root = entry->context.snapshot_path,
                                                              .source_revision = entry->context.source_sha,
                                                              .target_revision = entry->context.target_sha,
                                                              .merge_base_revision = entry->context.merge_base_sha});
}

}  // namespace qz::approval_server
