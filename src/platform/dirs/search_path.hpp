#pragma once
// The search path that every child process of the application receives as
// its PATH, and against which program names are resolved before starting
// them: the inherited PATH followed by the usual per-user tool folders, kept
// only when absolute and an existing directory, without repeats (exact byte
// comparison, so /a and /a/ are both kept).
//
// Computed once and cached for the life of the process; `compute_augmented_path`
// recomputes it (for callers that must see tools installed since) and
// replaces the cached text. Both are callable from any thread; the cache lock
// is never held while computing, so two first callers may both compute and
// the last to finish stays cached.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::platform {

// What the search path is built from; read from the environment by
// compute_augmented_path.
struct SearchPathSources {
  std::optional<std::string> inherited_path;  // $PATH
  std::optional<std::filesystem::path> home;  // $HOME
  // The bin folder of the active nvm node, when there is one.
  std::optional<std::filesystem::path> nvm_node_bin;
};

// The tool folders offered after the inherited entries, in order:
// ~/.npm-global/bin, ~/.grok/bin, ~/.local/bin, ~/.cargo/bin, ~/.bun/bin,
// ~/.local/share/pnpm, ~/.volta/bin, ~/go/bin, /usr/local/bin, then the nvm
// node's bin folder.
[[nodiscard]] std::vector<std::filesystem::path> search_path_tool_folders(const SearchPathSources& sources);

// The merged, filtered list joined with ":". An entry that itself contains
// ":" cannot be written into a PATH and is left out. An empty list gives "".
[[nodiscard]] std::string build_search_path(const SearchPathSources& sources);

// The nvm node in use: $NVM_BIN when set; otherwise the installed version
// that nvm's default alias names under $NVM_DIR (default ~/.nvm): the exact
// version, or the newest installed one the alias is a prefix of ("20" ->
// v20.x.y).
[[nodiscard]] std::optional<std::filesystem::path> active_nvm_node_bin(const std::optional<std::filesystem::path>& home);

// The first `name` in the ":"-separated folders of `path_list` that is a
// regular file this process may execute; empty entries are skipped.
[[nodiscard]] std::optional<std::filesystem::path> find_on_search_path(std::string_view name,
                                                                      std::string_view path_list);

// The cached search path (computed on first use).
[[nodiscard]] std::string augmented_path();

// Builds the search path afresh from the environment and caches it.
std::string compute_augmented_path();

// This process's environment as "NAME=value" entries, its PATH replaced by
// augmented_path(): what a child started with an explicit environment gets.
[[nodiscard]] std::vector<std::string> environment_with_augmented_path();

}  // namespace qz::platform
