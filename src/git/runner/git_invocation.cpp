#include "git/runner/git_invocation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace qz::git {
namespace git_invocation_detail {

using Args = std::vector<std::string>;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

// Global options whose value is the next argument.
bool takes_separate_value(std::string_view option) {
  return is_one_of(option, {"-c", "-C", "--git-dir", "--work-tree", "--namespace", "--config-env", "--super-prefix"});
}

std::string_view word_after(const Args& args, std::size_t position) {
  return position + 1 < args.size() ? std::string_view(args[position + 1]) : std::string_view();
}

// "stash" alone, or with a subcommand that writes a stash from the work tree.
bool is_stash_push(const Args& args, std::size_t position) {
  const auto next = word_after(args, position);
  return next.empty() || next == "push" || next == "save" || next.starts_with('-');
}

// A commit that reads files from the work tree rather than the index alone.
bool commit_reads_work_tree(const Args& args, std::size_t position) {
  for (std::size_t i = position + 1; i < args.size(); ++i) {
    if (args[i] == "--") return i + 1 < args.size();
    if (is_one_of(args[i], {"-a", "--all", "-o", "--only", "-i", "--include"})) return true;
  }
  return false;
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Inherited variables that would point git at another repository, index,
// object store or configuration than the run's own, or at an external diff.
bool points_git_elsewhere(std::string_view name) {
  return is_one_of(name, {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                          "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_PREFIX", "GIT_SHALLOW_FILE",
                          "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXTERNAL_DIFF"}) ||
         name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
}

}  // namespace git_invocation_detail

std::optional<std::size_t> git_subcommand_position(const std::vector<std::string>& args) {
  using namespace git_invocation_detail;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with('-')) return i;
    if (takes_separate_value(args[i])) ++i;
  }
  return std::nullopt;
}

std::vector<std::string> git_invocation_args(const std::vector<std::string>& args, bool refreshes_index) {
  using namespace git_invocation_detail;
  // No pager even where a terminal would ask for one; a read never writes
  // the index back (git status would, to refresh it) unless asked to.
  Args shaped = {"--no-pager"};
  if (!refreshes_index) shaped.emplace_back("--no-optional-locks");
  const auto global_options = static_cast<std::ptrdiff_t>(shaped.size());
  shaped.insert(shaped.end(), args.begin(), args.end());
  const auto position = git_subcommand_position(args);
  if (!position) return shaped;
  std::size_t insert_at = 0;
  const std::string& subcommand = args[*position];
  if (is_one_of(subcommand, {"diff", "log", "show", "whatchanged"})) {
    insert_at = *position + 1;
  } else if (subcommand == "stash" && word_after(args, *position) == "show") {
    insert_at = *position + 2;
  } else {
    return shaped;
  }
  const auto where = shaped.begin() + global_options + static_cast<std::ptrdiff_t>(insert_at);
  shaped.insert(where, {"--no-ext-diff", "--no-textconv"});
  return shaped;
}

std::vector<GitConfigEntry> git_run_config(const GitCommand& command, const RepositoryConfigPrograms& programs,
                                           const std::filesystem::path& git) {
  using git_invocation_detail::shell_quoted;
  // No file-system monitor daemon, no detached maintenance: nothing git
  // starts may outlive the contained run.
  std::vector<GitConfigEntry> config = {
      {"core.fsmonitor", "false"}, {"gc.auto", "0"}, {"maintenance.auto", "false"}};
  if (command.repository_programs == RepositoryPrograms::kUsersWrite) return config;

  // No hook; no signature check in a listing (log and show would start the
  // signing program for every commit they print).
  config.insert(config.end(), {{"core.hooksPath", "/dev/null"}, {"log.showSignature", "false"}});
  if (!command.reaches_remote) config.insert(config.end(), {{"protocol.allow", "never"}, {"credential.helper", ""}});
  // A write of a user's checkout keeps the filters, so its files are what
  // the user's git would write and compare.
  if (command.repository_programs == RepositoryPrograms::kOff) {
    for (const auto& name : programs.filters) {
      config.insert(config.end(), {{"filter." + name + ".clean", ""},
                                   {"filter." + name + ".smudge", ""},
                                   {"filter." + name + ".process", ""},
                                   {"filter." + name + ".required", "false"}});
    }
  }
  // git's own three-way file merge, so a merge gives what it would without
  // the driver (conflicts marked as usual).
  for (const auto& name : programs.merge_drivers) {
    config.push_back({"merge." + name + ".driver", shell_quoted(git.string()) + " merge-file --marker-size=%L %A %O %B"});
  }
  // Signing and signature checks keep the user's policy but use git's own
  // default programs; a key command of the repository's leaves the core's
  // commits unsigned rather than start it.
  for (const auto& key : programs.signing_keys) {
    if (key == "gpg.ssh.defaultkeycommand") {
      config.insert(config.end(), {{"commit.gpgSign", "false"}, {"tag.gpgSign", "false"}, {"push.gpgSign", "false"}});
    } else {
      config.push_back({key, key == "gpg.x509.program" ? "gpgsm" : key == "gpg.ssh.program" ? "ssh-keygen" : "gpg"});
    }
  }
  return config;
}

std::vector<std::string> git_run_environment(const std::vector<GitConfigEntry>& config,
                                             const std::vector<std::string>& extra) {
  using namespace git_invocation_detail;
  std::vector<std::string> own = {"LC_ALL=C.UTF-8", "GIT_TERMINAL_PROMPT=0", "GIT_EDITOR=:", "GIT_SEQUENCE_EDITOR=:",
                                  "GIT_PAGER=cat"};
  if (!config.empty()) own.push_back(fmt::format("GIT_CONFIG_COUNT={}", config.size()));
  for (std::size_t i = 0; i < config.size(); ++i) {
    own.push_back(fmt::format("GIT_CONFIG_KEY_{}={}", i, config[i].key));
    own.push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", i, config[i].value));
  }
  own.insert(own.end(), extra.begin(), extra.end());
  // One entry a name, the last one given: a caller's GIT_INDEX_FILE wins.
  std::vector<std::string> chosen;
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    const bool seen = std::ranges::any_of(chosen, [&](const std::string& e) { return entry_name(e) == entry_name(*it); });
    if (!seen) chosen.push_back(*it);
  }
  std::ranges::reverse(chosen);

  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    const auto name = entry_name(inherited);
    if (points_git_elsewhere(name)) continue;
    if (std::ranges::any_of(chosen, [&](const std::string& e) { return entry_name(e) == name; })) continue;
    env.emplace_back(inherited);
  }
  env.insert(env.end(), chosen.begin(), chosen.end());
  return env;
}

std::optional<std::string> unfiltered_store_refusal(const GitCommand& command,
                                                    const RepositoryConfigPrograms& programs) {
  using namespace git_invocation_detail;
  if (command.repository_programs != RepositoryPrograms::kOff || programs.clean_filters.empty()) return std::nullopt;
  // A private index (a snapshot for a proof) is not what the user stages.
  if (std::ranges::any_of(command.env, [](const std::string& e) { return entry_name(e) == "GIT_INDEX_FILE"; })) {
    return std::nullopt;
  }
  const auto position = git_subcommand_position(command.args);
  if (!position) return std::nullopt;
  const std::string& subcommand = command.args[*position];
  const bool stores = subcommand == "add" || (subcommand == "stash" && is_stash_push(command.args, *position)) ||
                      (subcommand == "commit" && commit_reads_work_tree(command.args, *position));
  if (!stores) return std::nullopt;
  std::string names;
  for (const auto& name : programs.clean_filters) names += (names.empty() ? "filter." : ", filter.") + name;
  return fmt::format(
      "Quillarbor does not run the filter programs that this repository's own Git configuration names ({}), so it "
      "cannot store these files as Git would. Run this step with Git in a terminal, or define the filter in your "
      "global Git configuration.",
      names);
}

bool runs_hook_bearing_command(const std::vector<std::string>& args) {
  using namespace git_invocation_detail;
  const auto position = git_subcommand_position(args);
  if (!position) return false;
  const std::string& subcommand = args[*position];
  if (subcommand == "worktree") return word_after(args, *position) == "add";
  if (subcommand == "stash") return is_stash_push(args, *position) || is_one_of(word_after(args, *position), {"apply", "pop"});
  return is_one_of(subcommand,
                   {"am", "checkout", "cherry-pick", "commit", "merge", "pull", "push", "rebase", "revert", "switch"});
}

}  // namespace qz::git
