/*
 * Builds the PATH given to child processes, caches its text and looks programs up in such a list.
 * compute_augmented_path gathers the environment into SearchPathSources, with the nvm folder found
 * by active_nvm_node_bin, and build_search_path filters and joins the entries. augmented_path
 * serves the cached text and computes it only when there is none. The cache is shared between
 * threads and is read and written under its mutex.
 */
#include "platform/dirs/search_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <tuple>

#include "platform/fs/read_file.hpp"

extern char** environ;

namespace qz::platform {
namespace {

struct SearchPathCache {
  std::mutex mutex;
  std::optional<std::string> text;
};

SearchPathCache& search_path_cache() {
  static auto* cache = new SearchPathCache();  // leaked: used by threads still running at exit
  return *cache;
}

// stat follows links, so a link to a folder counts; a path that cannot be examined counts as no
// directory.
bool search_path_is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An empty value counts as unset. Relative values pass, so a caller that needs an absolute path
// must check for it.
std::optional<std::filesystem::path> search_path_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// "v20.11.1" -> {20, 11, 1}; nullopt for anything else.
std::optional<std::tuple<int, int, int>> parse_node_version(std::string_view name) {
  if (!name.starts_with('v')) return std::nullopt;
  name.remove_prefix(1);
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), parts[i]);
    // A number too large for int is reported as an error, so such a name is refused, not misread.
    if (error != std::errc() || end == name.data()) return std::nullopt;
    name.remove_prefix(static_cast<std::size_t>(end - name.data()));
    if (i < 2) {
      if (!name.starts_with('.')) return std::nullopt;
      name.remove_prefix(1);
    }
  }
  // Leftover text disqualifies the name: "v20.11.1-rc1" still holds "-rc1" here.
  if (!name.empty()) return std::nullopt;
  return std::tuple{parts[0], parts[1], parts[2]};
}

std::string trim_nvm_alias(std::string text) {
  auto not_space = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  // base() points just past the last character to keep, so only the trailing blanks are erased.
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  return text;
}

}  // namespace

std::vector<std::filesystem::path> search_path_tool_folders(const SearchPathSources& sources) {
  std::vector<std::filesystem::path> folders;
  if (sources.home) {
    const auto& home = *sources.home;
    // npm's own prefix first, then Grok's installer, the user's local
    // programs, Cargo, Bun, pnpm's home and Volta.
    folders.push_back(home / ".npm-global" / "bin");
    folders.push_back(home / ".grok" / "bin");
    folders.push_back(home / ".local" / "bin");
    folders.push_back(home / ".cargo" / "bin");
    folders.push_back(home / ".bun" / "bin");
    folders.push_back(home / ".local" / "share" / "pnpm");
    folders.push_back(home / ".volta" / "bin");
    folders.push_back(home / "go" / "bin");
  }
  folders.emplace_back("/usr/local/bin");
  if (sources.nvm_node_bin) folders.push_back(*sources.nvm_node_bin);
  return folders;
}

std::string build_search_path(const SearchPathSources& sources) {
  std::vector<std::string> kept;
  // The first occurrence keeps its place, so a tool folder already in the inherited PATH does not
  // move. The disk is asked last, only for entries that passed the text checks.
  auto offer = [&kept](const std::string& candidate) {
    // This also drops empty entries, which a shell would read as the current directory.
    if (candidate.empty() || candidate.front() != '/') return;
    if (candidate.find(':') != std::string::npos) return;
    if (std::find(kept.begin(), kept.end(), candidate) != kept.end()) return;
    if (!search_path_is_directory(candidate)) return;
    kept.push_back(candidate);
  };
  if (sources.inherited_path) {
    std::string_view rest = *sources.inherited_path;
    for (;;) {
      auto colon = rest.find(':');
      // Without a colon, substr takes all that is left, so the last entry needs no special case:
      // "/a::/b" offers "/a", "" and "/b".
      offer(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& folder : search_path_tool_folders(sources)) offer(folder.string());

  std::string joined;
  for (const auto& entry : kept) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

std::optional<std::filesystem::path> active_nvm_node_bin(const std::optional<std::filesystem::path>& home) {
  // Returned without looking at the disk; build_search_path later drops it unless it is an
  // absolute, existing directory.
  if (auto bin = search_path_env("NVM_BIN")) return bin;
  auto nvm_dir = search_path_env("NVM_DIR");
  if (!nvm_dir && home) nvm_dir = *home / ".nvm";
  if (!nvm_dir) return std::nullopt;

  auto alias_file = fs::read_file(*nvm_dir / "alias" / "default", {.max_bytes = 4096});
  if (!alias_file.has_value()) return std::nullopt;
  std::string alias = alias_file->substr(0, alias_file->find('\n'));
  alias = trim_nvm_alias(std::move(alias));
  if (alias.empty()) return std::nullopt;
  // Version folders start with "v", so the alias "20" becomes "v20" before it is compared.
  if (!alias.starts_with('v')) alias.insert(alias.begin(), 'v');

  auto versions = *nvm_dir / "versions" / "node";
  if (search_path_is_directory((versions / alias).string())) return versions / alias / "bin";

  // A partial version ("v20", "v20.11") means the newest installed match.
  std::optional<std::tuple<int, int, int>> best;
  std::string best_name;
  std::error_code error;
  // With the error_code overloads a missing versions folder ends the loop instead of throwing, and
  // `best` stays empty.
  for (std::filesystem::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // The added dot makes the alias match whole numbers: "v2" does not select v20.11.1.
    if (!name.starts_with(alias + ".")) continue;
    auto version = parse_node_version(name);
    // Tuples compare number by number, so v20.11.0 beats v20.9.0, which a text comparison would
    // order the other way.
    if (version && (!best || *version > *best)) {
      best = version;
      best_name = name;
    }
  }
  if (!best) return std::nullopt;
  return versions / best_name / "bin";
}

std::string augmented_path() {
  {
    // The lock must be released before compute_augmented_path runs, since that locks the same
    // non-recursive mutex.
    auto& cache = search_path_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.text) return *cache.text;
  }
  return compute_augmented_path();
}

std::string compute_augmented_path() {
  SearchPathSources sources;
  if (const char* path = std::getenv("PATH"); path != nullptr) sources.inherited_path = path;
  sources.home = search_path_env("HOME");
  // Dropped before the nvm lookup and the tool folders use it, so neither is built from a path
  // relative to the working directory.
  if (sources.home && !sources.home->is_absolute()) sources.home.reset();
  sources.nvm_node_bin = active_nvm_node_bin(sources.home);
  std::string result = build_search_path(sources);

  auto& cache = search_path_cache();
  std::lock_guard lock(cache.mutex);
  cache.text = result;
  return result;
}

}  // namespace qz::platform

namespace qz::platform {

// An absolute `name` replaces the folder in the join, so it is tested as it stands for each
// non-empty entry.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view path_list) {
  while (true) {
    const auto colon = path_list.find(':');
    const std::string_view dir = path_list.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code error;
      // The file type is checked too because access with X_OK also succeeds on a folder that may
      // be entered.
      if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::vector<std::string> environment_with_augmented_path() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The comparison includes "=", so a variable such as PATHEXT is kept.
    if (std::strncmp(*entry, "PATH=", 5) != 0) env.emplace_back(*entry);
  }
  // Added even when the process had no PATH, so the child gets exactly one.
  env.push_back("PATH=" + augmented_path());
  return env;
}

}  // namespace qz::platform
