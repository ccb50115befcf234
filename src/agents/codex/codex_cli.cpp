/*
 * Finds the `codex` executable, runs it to read its version and asks it whether the user is signed
 * in. Finding only searches directories; the version and login questions each start a child
 * process with a time limit. A successful version probe is kept in one process-wide, lock-guarded
 * slot together with the file's stamp, and recent_codex_version answers from that slot while it
 * still fits, probing anew otherwise.
 */
#include "agents/codex/codex_cli.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "agents/process/probe_child.hpp"
#include "core/log/log.hpp"
#include "core/sync/guarded.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::agents::codex {

namespace codex_cli_detail {

bool is_word_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An empty part fails, which rejects words such as "1." and "1..2".
bool is_tail_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !is_ascii_digit(c) && c != '+' && c != '-') return false;
  }
  return true;
}

std::optional<std::string> version_token_of_word(std::string_view word) {
  while (word.starts_with('v')) word.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto dot = word.find('.', at);
    parts.push_back(word.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  // A word without a dot, such as "codex-cli", has one part and is no version; ".5" has an empty
  // first part.
  if (parts.size() < 2 || parts[0].empty()) return std::nullopt;
  for (char c : parts[0]) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  // Parts after the third are neither checked nor kept.
  const std::size_t used = std::min<std::size_t>(parts.size(), 3);
  for (std::size_t i = 1; i < used; ++i) {
    if (!is_tail_part(parts[i])) return std::nullopt;
  }
  std::string token(parts[0]);
  for (std::size_t i = 1; i < used; ++i) {
    token.push_back('.');
    token.append(parts[i]);
  }
  return token;
}

bool is_file_present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The last successful version probe: which file, seen how, answered what.
struct RememberedVersion {
  std::string path;
  // Part of the match because the probe is run with this search path, so an answer under another
  // one does not count.
  std::string search_path;
  fs::FileStamp stamp;
  // Steady clock, so that a change of the system time neither prolongs nor shortens the memory.
  std::chrono::steady_clock::time_point taken;
  CodexCliInfo info;
};

constexpr std::chrono::seconds kVersionMemoryAge{60};

// Allocated once and deliberately not destroyed, so a thread still probing while the process exits
// finds the slot alive. It holds a single probe: one for another path replaces it.
sync::Guarded<std::optional<RememberedVersion>>& remembered_version() {
  static auto* memory = new sync::Guarded<std::optional<RememberedVersion>>();
  return *memory;
}

}  // namespace codex_cli_detail

std::optional<std::string> extract_version_token(std::string_view text) {
  using codex_cli_detail::is_word_break;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_word_break(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_word_break(text[end])) ++end;
    if (end > i) {
      if (auto token = codex_cli_detail::version_token_of_word(text.substr(i, end - i))) return token;
    }
    // Continues at the break that ended the word. Trailing white space leaves an empty word, which
    // is skipped, and the loop ends.
    i = end;
  }
  return std::nullopt;
}

std::optional<CodexCliInfo> probe_codex_version(const std::string& path, const agents::CliEnvironment& env) {
  if (!codex_cli_detail::is_file_present(path)) return std::nullopt;
  // Stamped before the run: a file replaced while it ran no longer matches.
  const auto stamp = fs::stamp_target(path);
  const ProbeOutcome run = run_probe_child({{path, "--version"}, env.search_path, env.version_time_limit});
  // A failed run returns before the slot is written, so an earlier remembered answer stays, still
  // subject to its stamp and age.
  if (!run.succeeded()) return std::nullopt;
  CodexCliInfo info;
  info.installed = true;
  info.version = std::string(trim_white_space(to_valid_utf8(run.out)));
  // May be empty although the probe succeeded: `version` then holds the printed text and no word
  // of it looked like a version.
  info.parsed_version = extract_version_token(*info.version);
  info.binary_path = path;
  // Without a stamp there is nothing to compare a later file against, so the answer is returned
  // but not remembered.
  if (stamp) {
    *codex_cli_detail::remembered_version().lock() =
        codex_cli_detail::RememberedVersion{.path = path,
                                            .search_path = env.search_path,
                                            .stamp = *stamp,
                                            .taken = std::chrono::steady_clock::now(),
                                            .info = info};
  }
  return info;
}

std::optional<CodexCliInfo> recent_codex_version(const std::string& path, const agents::CliEnvironment& env) {
  // The file is stamped afresh on each call, so a replaced binary misses the slot even within the
  // minute. The lock lives only inside this block; it has to be released before the fall-through,
  // because probe_codex_version locks the same slot to store its answer.
  if (auto stamp = fs::stamp_target(path)) {
    auto memory = codex_cli_detail::remembered_version().lock();
    if (*memory && (*memory)->path == path && (*memory)->search_path == env.search_path && (*memory)->stamp == *stamp &&
        std::chrono::steady_clock::now() - (*memory)->taken <= codex_cli_detail::kVersionMemoryAge) {
      return (*memory)->info;
    }
  }
  return probe_codex_version(path, env);
}

std::optional<std::string> find_codex_cli(const agents::CliEnvironment& env) {
  auto found = agents::find_on_path("codex", env.process_path);
  if (!found) found = agents::find_on_path("codex", env.search_path);
  if (!found) {
    // Only an absolute prefix is used; a relative one would make the result depend on the current
    // directory.
    if (const char* prefix = std::getenv("NPM_CONFIG_PREFIX"); prefix != nullptr && *prefix == '/') {
      found = agents::find_on_path("codex", std::string(prefix) + "/bin");
    }
  }
  if (!found) return std::nullopt;
  return to_valid_utf8(found->string());
}

CodexCliInfo locate_codex_cli(const agents::CliEnvironment& env) {
  const auto path = find_codex_cli(env);
  if (!path) return {};
  auto probed = probe_codex_version(*path, env);
  // A candidate that fails its probe gives the default record, without even its path, just as if
  // none had been found.
  return probed ? std::move(*probed) : CodexCliInfo{};
}

namespace codex_auth_probe_detail {

constexpr std::string_view kAuthProbeTarget = "quillarbor_lib::agents::codex::auth_probe";

// Whole seconds print as such, the rest in milliseconds: 5000 gives "5s", 1500 gives "1500ms".
std::string short_duration(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

}  // namespace codex_auth_probe_detail

Result<bool, std::string> probe_codex_login_status(const std::string& path, const agents::CliEnvironment& env) {
  using namespace codex_auth_probe_detail;
  // Only the exit code counts; what the CLI prints is read and dropped.
  ProbeOptions options{.argv = {path, "login", "status"},
                       .time_limit = env.probe_time_limit,
                       .registered_as = OwnedProcessKind::kCodexAuthProbe};
  // With an empty search path the option keeps its default instead of handing the child an empty
  // PATH.
  if (!env.search_path.empty()) options.path_env = env.search_path;
  const ProbeOutcome run = run_probe_child(options);
  // Registration and release errors are logged and change nothing below; the answer depends on how
  // the child ended.
  if (run.registration_error) {
    QZ_LOG_WARN(kAuthProbeTarget, "[codex auth probe] could not register PID {} for crash recovery: {}", run.pid,
                *run.registration_error);
  }
  if (run.release_error) {
    QZ_LOG_WARN(kAuthProbeTarget, "[codex auth probe] reaped PID {} but could not release process registration: {}",
                run.pid, *run.release_error);
  }
  // The exit code is read only after a normal exit. The other kinds fail, so the caller can tell
  // "could not ask" from "not signed in".
  switch (run.kind) {
    case ProbeOutcome::Kind::kSpawnFailed:
    case ProbeOutcome::Kind::kWaitFailed:
      return fail(run.error);
    case ProbeOutcome::Kind::kTimedOut:
      return fail(fmt::format("`codex login status` did not exit within {}", short_duration(env.probe_time_limit)));
    case ProbeOutcome::Kind::kExited:
      break;
  }
  // A non-zero exit is a valid answer of false, not an error.
  return run.exit_code == 0;
}

}  // namespace qz::agents::codex
