/*
 * Decides whether a workspace path is excluded and for what reason, from a fixed table and then
 * from the user's globs. ExclusionRules::classify strips and splits the path, match_exclusion_glob
 * walks a pattern along the segments with match_segment comparing single ones, and a hit is added
 * to a tally guarded by a mutex, which counts() copies out. Matching works on text alone, so the
 * caller must say whether the path is a directory. is_safe_relative_path is an independent check
 * of a path's spelling.
 */
#include "project_context/workspace/exclusions.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::project_context {

namespace {

// Both views point to string literals, which is why classify can return a reason without copying
// it.
struct ExclusionRow {
  std::string_view pattern;
  std::string_view reason;
};

// Read from the top with the first match winning, so the order decides the reason when several
// rows fit: "secrets/x.png" is "secret" because that row stands before "*.png". A new row needs
// the array size raised with it.
constexpr std::array<ExclusionRow, 122> kExclusionTable{{
    {".git/", "vcs_internal"}, {".hg/", "vcs_internal"}, {".svn/", "vcs_internal"},
    {".env", "secret"}, {".env.*", "secret"}, {"*.env", "secret"}, {"*.pem", "secret"}, {"*.key", "secret"},
    {"*.p12", "secret"}, {"*.pfx", "secret"}, {"*.keystore", "secret"}, {"*.jks", "secret"}, {"id_rsa*", "secret"},
    {"id_dsa*", "secret"}, {"id_ecdsa*", "secret"}, {"id_ed25519*", "secret"}, {".npmrc", "secret"},
    {".netrc", "secret"}, {"_netrc", "secret"}, {".pypirc", "secret"}, {"credentials", "secret"},
    {"credentials.json", "secret"}, {"secrets/", "secret"}, {"credentials/", "secret"}, {".aws/", "secret"},
    {".ssh/", "secret"}, {".gnupg/", "secret"},
    {"node_modules/", "dependencies"}, {"vendor/", "dependencies"}, {"third_party/", "dependencies"},
    {".pnpm-store/", "dependencies"}, {".yarn/", "dependencies"}, {"bower_components/", "dependencies"},
    {"Pods/", "dependencies"}, {".venv/", "dependencies"}, {"venv/", "dependencies"},
    {"site-packages/", "dependencies"}, {".gradle/", "dependencies"}, {".bundle/", "dependencies"},
    {"target/", "build_output"}, {"dist/", "build_output"}, {"build/", "build_output"}, {"out/", "build_output"},
    {".next/", "build_output"}, {".nuxt/", "build_output"}, {".svelte-kit/", "build_output"},
    {"coverage/", "build_output"}, {"gen/", "build_output"},
    {".cache/", "cache"}, {".turbo/", "cache"}, {".parcel-cache/", "cache"}, {"__pycache__/", "cache"},
    {".pytest_cache/", "cache"}, {".mypy_cache/", "cache"}, {".ruff_cache/", "cache"}, {"tmp/", "cache"},
    {"*.tmp", "cache"}, {"*.log", "cache"}, {"*.pyc", "cache"},
    {".idea/", "ide_state"}, {".vscode/", "ide_state"}, {".fleet/", "ide_state"}, {"*.swp", "ide_state"},
    {".DS_Store", "ide_state"}, {"Thumbs.db", "ide_state"},
    {"project-context/v1/", "app_data"}, {"*.sqlite", "app_data"}, {"*.sqlite3", "app_data"},
    {"*.sqlite3-wal", "app_data"}, {"*.sqlite3-shm", "app_data"}, {"*.db", "app_data"},
    {"*.png", "binary_media"}, {"*.jpg", "binary_media"}, {"*.jpeg", "binary_media"}, {"*.gif", "binary_media"},
    {"*.bmp", "binary_media"}, {"*.tiff", "binary_media"}, {"*.webp", "binary_media"}, {"*.avif", "binary_media"},
    {"*.ico", "binary_media"}, {"*.icns", "binary_media"}, {"*.pdf", "binary_media"}, {"*.psd", "binary_media"},
    {"*.sketch", "binary_media"}, {"*.mp4", "binary_media"}, {"*.mov", "binary_media"}, {"*.avi", "binary_media"},
    {"*.webm", "binary_media"}, {"*.mp3", "binary_media"}, {"*.wav", "binary_media"}, {"*.flac", "binary_media"},
    {"*.woff", "binary_media"}, {"*.woff2", "binary_media"}, {"*.ttf", "binary_media"}, {"*.otf", "binary_media"},
    {"*.eot", "binary_media"}, {"*.zip", "binary_media"}, {"*.gz", "binary_media"}, {"*.bz2", "binary_media"},
    {"*.xz", "binary_media"}, {"*.tar", "binary_media"}, {"*.rar", "binary_media"}, {"*.7z", "binary_media"},
    {"*.jar", "binary_media"}, {"*.war", "binary_media"}, {"*.dmg", "binary_media"}, {"*.pkg", "binary_media"},
    {"*.msi", "binary_media"}, {"*.exe", "binary_media"}, {"*.dll", "binary_media"}, {"*.dylib", "binary_media"},
    {"*.so", "binary_media"}, {"*.a", "binary_media"}, {"*.o", "binary_media"}, {"*.obj", "binary_media"},
    {"*.class", "binary_media"}, {"*.wasm", "binary_media"}, {"*.bin", "binary_media"},
    {"*.min.js", "generated_vendor"}, {"*.min.css", "generated_vendor"}, {"*.map", "generated_vendor"},
    {"*.snap", "generated_vendor"},
}};

// Compared with a lowercased name, so entries must be lower case. Their lengths run from 9 to 14,
// and is_instruction_file relies on those bounds.
constexpr std::array<std::string_view, 7> kInstructionFiles = {"claude.md",     "agents.md",    "readme.md",
                                                               ".clinerules",   ".cursorrules", "quillarbor.md",
                                                               ".windsurfrules"};

// White space of any script, as a pasted glob or a watched name may carry it.
std::string_view trim_spaces(std::string_view text) { return trim_white_space(text); }

// Leading "./" and "/" and trailing "/" removed, repeatedly.
std::string_view strip_slashes(std::string_view text) {
  // Removing one prefix can uncover another, hence the loop: ".//./a" loses "./", then "/", then
  // "./" and ends as "a". A name such as ".env" is untouched, since its dot is not followed by a
  // slash.
  for (bool changed = true; changed;) {
    changed = false;
    if (text.starts_with("./")) {
      text.remove_prefix(2);
      changed = true;
    } else if (text.starts_with("/")) {
      text.remove_prefix(1);
      changed = true;
    }
  }
  while (text.ends_with("/")) text.remove_suffix(1);
  return text;
}

// The result has at least one element, even for an empty text, and "a//b" gives an empty segment
// in the middle. The views point into `text`.
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    segments.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// The code points of a segment (a stray byte stands for itself), so that "?"
// matches one character, not one byte.
std::vector<std::string_view> characters_of(std::string_view text) {
  std::vector<std::string_view> characters;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // A cut-off or malformed sequence falls back to one byte, so the loop keeps advancing and does
    // not step past the end.
    if (i + length > text.size() || !is_valid_utf8(text.substr(i, length))) length = 1;
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

bool match_segment(std::string_view pattern, std::string_view segment) {
  const bool has_star = pattern.find('*') != std::string_view::npos;
  const bool has_question = pattern.find('?') != std::string_view::npos;
  if (!has_star && !has_question) return pattern == segment;
  if (pattern == "*") return true;
  // A single star at either end needs only a suffix or prefix test: "*.pem" accepts "a.pem" and
  // also plain ".pem". A star in the middle or a "?" takes the general walk below.
  if (!has_question && std::count(pattern.begin(), pattern.end(), '*') == 1) {
    if (pattern.front() == '*') return segment.ends_with(pattern.substr(1));
    if (pattern.back() == '*') return segment.starts_with(pattern.substr(0, pattern.size() - 1));
  }
  const auto p = characters_of(pattern);
  const auto s = characters_of(segment);
  std::size_t pi = 0, si = 0;
  std::optional<std::size_t> star;
  std::size_t star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == "?" || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == "*") {
      // The star takes nothing at first; its place is remembered so that it can take more later.
      star = pi++;
      star_s = si;
    } else if (star) {
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "a*bc" on "abbc", "c" fails against the second "b"; the star then takes the first "b" and
      // the rest matches.
      pi = *star + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "*") ++pi;
  return pi == p.size();
}

bool is_instruction_file(std::string_view name) {
  // Spares most other names the copy and the lookup; an entry outside 9 to 14 bytes would need
  // these bounds changed.
  if (name.size() < 9 || name.size() > 14) return false;
  std::string lowered(name);
  // The cast is required because std::tolower is undefined for negative values, which bytes above
  // 127 may have as plain char.
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kInstructionFiles.begin(), kInstructionFiles.end(), lowered) != kInstructionFiles.end();
}

}  // namespace

// Works like match_segment one level up, with "**" standing for any number of whole segments,
// including none. A pattern that is used up before the path still matches, so a glob that names a
// folder covers everything below it.
bool match_exclusion_glob(std::string_view pattern, const std::vector<std::string_view>& segments,
                          bool is_directory) {
  pattern = trim_spaces(pattern);
  if (pattern.empty() || segments.empty()) return false;
  // Both facts are read before strip_slashes removes the slashes that carry them.
  const bool directory_pattern = pattern.back() == '/';
  const bool anchored = pattern.starts_with("/") || pattern.starts_with("./");
  pattern = strip_slashes(pattern);
  if (pattern.empty()) return false;
  std::vector<std::string_view> parts = split_segments(pattern);
  if (!anchored && pattern.find('/') == std::string_view::npos) parts.insert(parts.begin(), "**");

  std::size_t pi = 0, si = 0;
  std::optional<std::size_t> star;  // the pattern index of the last "**"
  std::size_t star_si = 0;          // the path index it resumes from
  auto widen = [&] {
    // Fails when there is no "**" to extend or when it has already taken the whole path; this is
    // what ends the search.
    if (!star || star_si + 1 > segments.size()) return false;
    pi = *star + 1;
    si = ++star_si;
    return true;
  };
  while (true) {
    if (pi == parts.size()) {
      // Segments left over mean that the match is a folder above the path, which satisfies a
      // directory pattern as well. Otherwise the path itself was matched and must be a directory:
      // "build/" covers the file "build/a.o" but not a file named "build".
      if (si < segments.size() || !directory_pattern || is_directory) return true;
      if (!widen()) return false;
      continue;
    }
    if (parts[pi] == "**") {
      star = pi++;
      star_si = si;
      continue;
    }
    if (si < segments.size() && match_segment(parts[pi], segments[si])) {
      ++pi;
      ++si;
      continue;
    }
    // For "build/" on "src/build/x.o", "build" fails against "src", the "**" takes that segment,
    // "build" then matches, and the remaining "x.o" makes it a hit.
    if (!widen()) return false;
  }
}

std::optional<std::string_view> ExclusionRules::classify(std::string_view path, bool is_directory) {
  path = strip_slashes(trim_spaces(path));
  if (path.empty()) return std::nullopt;
  const auto segments = split_segments(path);
  std::optional<std::string_view> reason;
  // Instruction files are subject to the secret rows alone, so neither the other rows nor a user
  // glob can hide them: "vendor/readme.md" stays visible, while "secrets/readme.md" is excluded.
  if (is_instruction_file(segments.back())) {
    for (const auto& row : kExclusionTable) {
      if (row.reason == "secret" && match_exclusion_glob(row.pattern, segments, is_directory)) {
        reason = row.reason;
        break;
      }
    }
  } else {
    for (const auto& row : kExclusionTable) {
      if (match_exclusion_glob(row.pattern, segments, is_directory)) {
        reason = row.reason;
        break;
      }
    }
    // User globs come last, so a path that the table also covers is counted under the table's
    // reason.
    if (!reason) {
      for (const auto& glob : user_globs_) {
        if (match_exclusion_glob(glob, segments, is_directory)) {
          reason = "user_glob";
          break;
        }
      }
    }
  }
  // Counts calls and not distinct paths: classifying one excluded path twice adds two.
  if (reason) record(*reason);
  return reason;
}

void ExclusionRules::record(std::string_view reason) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(reason);
  if (it == counts_.end()) {
    // The reason is copied into an owned key the first time it occurs; later hits only raise the
    // number.
    counts_.emplace(std::string(reason), 1);
  } else {
    ++it->second;
  }
}

std::vector<std::pair<std::string, std::uint64_t>> ExclusionRules::counts() const {
  std::lock_guard lock(mutex_);
  // The vector is built before the lock is released, so the numbers belong to one moment.
  return {counts_.begin(), counts_.end()};
}

std::vector<std::string> project_exclusion_globs(const settings::ProjectContextConfig& config,
                                                 std::string_view project_key) {
  // A project without an entry gets an empty list, and the lookup adds nothing to the
  // configuration.
  auto it = config.project_exclusion_globs.find(std::string(project_key));
  return it == config.project_exclusion_globs.end() ? std::vector<std::string>{} : it->second;
}

bool is_safe_relative_path(std::string_view path) {
  std::string text(trim_spaces(path));
  if (text.empty()) return false;
  // Backslashes are treated as separators, so the ".." in "a\..\b" is seen as a segment of its
  // own.
  std::replace(text.begin(), text.end(), '\\', '/');
  // A drive form is a colon as the second character, whatever the first one's bytes.
  const std::size_t first = decode_utf8_at(text, 0).length;
  // The bound covers a text of a single character, which has no second one to look at.
  if (text.front() == '/' || (first < text.size() && text[first] == ':')) return false;
  bool named = false;
  for (auto segment : split_segments(text)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return false;
    named = true;
  }
  // Text made up only of "." and empty segments, such as "./", names nothing and is refused, while
  // "a/./b" is accepted.
  return named;
}

}  // namespace qz::project_context
