/*
 * Finds log files by path or glob and matches only the part of each that lies past its stored byte
 * offset. read_file_source expands each glob through expand_glob, which walks folders with
 * GlobWalk when the pattern has a wildcard, then merges the results, reads each file and passes
 * the text to match_log_text. Every file found leaves one watermark, and the caller must hand
 * these back as `previous` for the next read to continue where this one ended.
 */
#include "monitor/file_source.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include <fmt/core.h>

#include "core/unicode_case.hpp"
#include "monitor/quoted_text.hpp"
#include "monitor/utf8_text.hpp"
#include "utils/path_glob.hpp"

namespace qz::monitor {
namespace {

namespace stdfs = std::filesystem;

// Both limits apply to the walk of a single glob, so a source with several globs can exceed them
// in total.
constexpr std::size_t kMaxFilesPerGlob = 500;
constexpr std::size_t kMaxDirectoriesPerGlob = 2000;

std::vector<std::string> split_components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('/', start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

bool has_wildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

// Code points of a UTF-8 text, so '?' stands for one character.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    out.push_back(text.substr(i, next - i));
    i = next;
  }
  return out;
}

// Greedy matching that returns only to the latest star. For "a*bc" against "abbc", the star first
// takes nothing, "b" matches, "c" fails on the second "b", so the star takes one "b" and the rest
// then matches.
bool wildcard_match(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == "?" || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == "*") {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Lets the latest star take one more character and retries what follows it. Earlier stars
      // need no retry, as the latest one can absorb whatever they would have.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == "*") ++p;
  return p == pattern.size();
}

// The whole relative path against the pattern: "**" spans any number of
// components, every other component matches one by match_glob_component.
bool match_glob_path(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  const std::vector<std::string_view> pattern_parts(pattern.begin(), pattern.end());
  const std::vector<std::string_view> path_parts(path.begin(), path.end());
  return utils::glob_segments_match(pattern_parts, path_parts, match_glob_component);
}

// Follows links, so a file named by a plain path may be a symbolic link, whereas the glob walk
// passes links over.
bool is_regular_file_following_links(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// One walk below a fixed base folder. `pattern` holds the components from the first wildcard on
// and is compared with paths relative to that base. `pattern` and `warnings` are references and
// must outlive the walk.
struct GlobWalk {
  const std::vector<std::string>& pattern;
  std::string base_text;
  bool has_double_star = false;
  std::size_t directories = 0;
  bool directory_warned = false;
  bool file_limit_hit = false;
  std::vector<stdfs::path> files;
  std::vector<std::string>& warnings;

  // Depth first with an explicit stack, entries of a folder in name order.
  void run(const stdfs::path& base) {
    struct Frame {
      std::vector<stdfs::path> entries;
      std::size_t next = 0;
      std::vector<std::string> relative;
    };
    std::vector<Frame> stack;
    auto enter = [&](const stdfs::path& dir, std::vector<std::string> relative) {
      // The count rises before the folder is opened, so unreadable folders use up the limit too.
      // Folders already on the stack are still finished after it is reached.
      if (++directories > kMaxDirectoriesPerGlob) {
        if (!directory_warned) {
          warnings.push_back(
              fmt::format("glob walk stopped after {} directories under {}", kMaxDirectoriesPerGlob, base_text));
          directory_warned = true;
        }
        return;
      }
      std::error_code error;
      Frame frame{.entries = {}, .next = 0, .relative = std::move(relative)};
      for (stdfs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        frame.entries.push_back(it->path());
      }
      // A listing that fails partway drops the whole folder, including the entries already
      // gathered.
      if (error) return;
      // Sorting makes the files kept under the limit independent of the order in which the file
      // system lists them.
      std::sort(frame.entries.begin(), frame.entries.end(), [](const stdfs::path& a, const stdfs::path& b) {
        return a.filename().native() < b.filename().native();
      });
      stack.push_back(std::move(frame));
    };
    enter(base, {});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.entries.size()) {
        stack.pop_back();
        continue;
      }
      // Tested after finished frames are popped, so a walk that ends with exactly 500 files and no
      // entries left gives no warning.
      if (files.size() >= kMaxFilesPerGlob) {
        warnings.push_back(
            fmt::format("glob matched more than {} files under {}; extra files ignored", kMaxFilesPerGlob, base_text));
        return;
      }
      // The entry is copied and `next` advanced before enter can push a frame, since growing the
      // stack may move its frames and leave `top` dangling.
      const stdfs::path entry = top.entries[top.next++];
      struct stat info {};
      // Skipping links keeps a linked folder from leading the walk into a loop or out of the base.
      if (::lstat(entry.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
      std::vector<std::string> relative = top.relative;
      relative.push_back(entry.filename().string());
      if (S_ISDIR(info.st_mode)) {
        bool descend = has_double_star;
        if (!descend && relative.size() < pattern.size()) {
          descend = true;
          for (std::size_t i = 0; i < relative.size() && descend; ++i) {
            descend = match_glob_component(pattern[i], relative[i]);
          }
        }
        if (descend) enter(entry, std::move(relative));
      } else if (S_ISREG(info.st_mode) && match_glob_path(pattern, relative)) {
        files.push_back(entry);
      }
    }
  }
};

std::vector<stdfs::path> expand_glob(const stdfs::path& root, std::string glob, std::vector<std::string>& warnings) {
  // Backslashes become separators, so they cannot escape a wildcard.
  std::replace(glob.begin(), glob.end(), '\\', '/');
  const auto components = split_components(glob);
  const auto wildcard = std::find_if(components.begin(), components.end(), has_wildcard);
  const bool absolute = !glob.empty() && glob.front() == '/';
  if (wildcard == components.end()) {
    const stdfs::path file = absolute ? stdfs::path(glob) : root / glob;
    if (is_regular_file_following_links(file)) return {file};
    return {};
  }
  std::string base_text;
  for (auto it = components.begin(); it != wildcard; ++it) {
    if (it != components.begin()) base_text += '/';
    base_text += *it;
  }
  stdfs::path base =
      absolute ? stdfs::path(base_text.empty() ? "/" : base_text) : (base_text.empty() ? root : root / base_text);
  std::error_code error;
  if (!stdfs::is_directory(base, error)) return {};
  const std::vector<std::string> pattern(wildcard, components.end());
  GlobWalk walk{.pattern = pattern,
                .base_text = base.string(),
                .has_double_star = std::find(pattern.begin(), pattern.end(), "**") != pattern.end(),
                .files = {},
                .warnings = warnings};
  walk.run(base);
  return std::move(walk.files);
}

}  // namespace

bool match_glob_component(std::string_view pattern, std::string_view name) {
  return wildcard_match(characters(to_unicode_lower(pattern)), characters(to_unicode_lower(name)));
}

FileSourceRead read_file_source(const FileSourceConfig& config, const std::vector<FileWatermark>& previous,
                                EventAggregator& aggregator) {
  FileSourceRead result;
  const ErrorPatternSet patterns = compile_error_patterns(config.error_patterns);
  result.warnings = patterns.warnings;
  std::map<std::string, std::int64_t> offsets;
  for (const auto& [path, offset] : previous) offsets[path] = offset;

  std::vector<stdfs::path> files;
  for (const auto& glob : config.globs) {
    auto found = expand_glob(config.root, glob, result.warnings);
    if (found.empty()) result.warnings.push_back(fmt::format("glob {} matched no files", quoted_value(glob)));
    files.insert(files.end(), found.begin(), found.end());
  }
  // Overlapping globs can name the same file, and without this its lines would be matched and
  // counted twice. Sorting must come first, as unique removes only neighbours.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  for (const auto& file : files) {
    const std::string key = file.string();
    const auto known = offsets.find(key);
    const std::int64_t before = known == offsets.end() ? 0 : known->second;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      result.warnings.push_back(fmt::format("{}: unreadable ({})", key, std::strerror(errno)));
      result.watermarks.emplace_back(key, before);
      continue;
    }
    ++result.units_read;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A watermark beyond the current size means the file shrank, so reading restarts at 0: with a
    // watermark of 900 and a size of 200, all 200 bytes are read.
    const std::uint64_t start = before >= 0 && static_cast<std::uint64_t>(before) <= size ? before : 0;
    if (size <= start) {
      result.watermarks.emplace_back(key, static_cast<std::int64_t>(size));
      continue;
    }
    std::uint64_t read_start = start;
    bool skipped = false;
    if (size - start > config.max_bytes_per_scan) {
      // Keeps the newest bytes. With size 100000, start 10000 and a limit of 65536, reading begins
      // at 34464 and 24464 bytes are skipped.
      read_start = size - config.max_bytes_per_scan;
      result.warnings.push_back(fmt::format("{}: skipped {} bytes (max_bytes_per_scan = {})", key, read_start - start,
                                            config.max_bytes_per_scan));
      result.incomplete = true;
      skipped = true;
    }
    std::string bytes(size - read_start, '\0');
    std::ifstream stream(file, std::ios::binary);
    if (stream) stream.seekg(static_cast<std::streamoff>(read_start));
    if (stream) stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reaching the end early is accepted, because the file may have shrunk since the stat. Other
    // failures keep `start` as the watermark, so the same bytes are tried again.
    if (!stream && !stream.eof()) {
      result.warnings.push_back(fmt::format("{}: read failed ({})", key, std::strerror(errno)));
      result.watermarks.emplace_back(key, static_cast<std::int64_t>(start));
      continue;
    }
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    std::string text = to_valid_utf8(bytes);
    std::string_view body = text;
    if (read_start == 0) {
      while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    } else if (skipped) {
      // A skip can land inside a line, so text up to the first newline is dropped. If there is no
      // newline, nothing is matched.
      const std::size_t newline = body.find('\n');
      body = newline == std::string_view::npos ? std::string_view() : body.substr(newline + 1);
    }
    result.events_matched += match_log_text(body, patterns, config.context_lines, key, aggregator, &result.warnings);
    // Uses the size from the stat, which also bounded the read, so bytes appended since then are
    // left for the next scan.
    result.watermarks.emplace_back(key, static_cast<std::int64_t>(size));
  }
  return result;
}

}  // namespace qz::monitor
