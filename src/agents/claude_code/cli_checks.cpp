/*
 * Judges whether an installed Claude Code CLI is recent enough and signed in, and writes the
 * answers into a status record that detection has already filled. The version check belongs before
 * the handshake: the handshake acts only on an Unknown verdict and may replace it with Outdated,
 * which a later version check would overwrite. The sign-in probe depends on neither and needs just
 * the binary path. Child processes and the registry lookup run through rt::run_blocking while the
 * coroutine waits, so the status, cache and environment passed by reference must outlive the call.
 */
#include "agents/claude_code/cli_checks.hpp"

#include <fmt/format.h>

#include <mutex>

#include "agents/claude_code/cli_cache.hpp"
#include "agents/cli_install.hpp"
#include "agents/npm_dist_tag.hpp"
#include "agents/process/probe_child.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::agents::claude_code {

namespace cli_checks_detail {

struct AuthStatusResponse {
  bool logged_in = false;
};

}  // namespace cli_checks_detail
}  // namespace qz::agents::claude_code

namespace qz::json {
template <>
struct RecordTraits<agents::claude_code::cli_checks_detail::AuthStatusResponse> {
  using R = agents::claude_code::cli_checks_detail::AuthStatusResponse;
  static constexpr std::string_view name = "AuthStatusResponse";
  // The CLI's own key is camel case, unlike the snake-case keys of ClaudeCliStatus.
  static constexpr auto fields = std::make_tuple(field("loggedIn", &R::logged_in));
};
}  // namespace qz::json

namespace qz::agents::claude_code {

namespace cli_checks_detail {

constexpr const char* kHandshakeTarget = "quillarbor_lib::agents::claude_code::cli_handshake_probe";
constexpr const char* kAuthProbeTarget = "quillarbor_lib::agents::claude_code::auth_probe";

// Shared by the two cases that fall below the minimum within the same major version: an older
// minor, and a patch outside the window. The arguments are the installed, minimum and latest
// versions, in that order.
std::string reason_outdated_below_minimum(const SemanticVersion& i, const SemanticVersion& m, const SemanticVersion& l) {
  return fmt::format("Detected v{}, minimum supported is v{} (latest v{}).", i.text(), m.text(), l.text());
}

// The first three lines of a failure's details joined by single blanks: the
// reason stays one short sentence however much the CLI printed.
std::string first_detail_lines(std::string_view text) {
  constexpr int kShownLines = 3;
  std::string out;
  for (int shown = 0; shown < kShownLines && !text.empty(); ++shown) {
    const auto nl = text.find('\n');
    // Without a line feed nl is npos, and substr then takes all the remaining text. For example,
    // "a\r\nb\nc\nd" ends up as "a b c".
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (shown > 0) out.push_back(' ');
    out.append(line);
    // The last line has been added. Going on would compute npos + 1, which wraps to 0, removes
    // nothing and appends the same line again.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace cli_checks_detail

void judge_claude_version(ClaudeCliStatus& status, const SemanticVersion& i, const std::optional<SemanticVersion>& latest) {
  using cli_checks_detail::reason_outdated_below_minimum;
  if (!latest) {
    // Dereferenced without a check, so kOfflineMinimumVersion has to remain a string that
    // parse_semantic_version accepts.
    const SemanticVersion minimum = *parse_semantic_version(kOfflineMinimumVersion);
    // Clears a value from an earlier check, which would otherwise contradict a reason saying that
    // the latest release could not be confirmed.
    status.latest_version.reset();
    status.min_supported_version = minimum.text();
    if (i < minimum) {
      status.support = cli_support::Outdated{fmt::format(
          "Detected v{}; minimum verified version is v{}. (Could not reach the npm registry to confirm latest.)",
          i.text(), minimum.text())};
    } else {
      // Meeting the offline minimum does not prove support. The verdict stays Unknown, which is
      // what allows probe_claude_cli_handshake to run.
      status.support = cli_support::Unknown{
          "Could not reach the npm registry to verify the latest CLI version. Proceeding optimistically \xE2\x80\x94 "
          "stream-json will be probed at session start."};
    }
    return;
  }
  const SemanticVersion& l = *latest;
  // Clamped at 0 because the unsigned subtraction would wrap: latest 2.1.120 gives 2.1.110, while
  // 2.1.4 gives 2.1.0. Whatever the last two members of the latest version hold is not carried
  // over to the minimum.
  SemanticVersion m{l.major, l.minor, l.patch >= kSupportedPatchWindow ? l.patch - kSupportedPatchWindow : 0, {}, {}};
  status.latest_version = l.text();
  status.min_supported_version = m.text();
  if (i.major < l.major) {
    status.support = cli_support::Outdated{fmt::format("Detected v{}, but the supported major release is v{}.x. Latest is v{}.",
                                                       i.text(), l.major, l.text())};
  } else if (i.major > l.major) {
    status.support = cli_support::Unknown{fmt::format(
        "Detected v{}, which is newer than the latest known release v{}. Proceeding optimistically.", i.text(), l.text())};
  } else if (i.minor < l.minor) {
    // An older minor is outdated whatever its patch number: with latest 2.1.3, version 2.0.200 is
    // still refused.
    status.support = cli_support::Outdated{reason_outdated_below_minimum(i, m, l)};
  } else if (i.minor > l.minor) {
    status.support = cli_support::Unknown{fmt::format(
        "Detected v{}, which is ahead of the latest known release v{}. Proceeding optimistically.", i.text(), l.text())};
  } else if (i < m) {
    status.support = cli_support::Outdated{reason_outdated_below_minimum(i, m, l)};
  } else {
    // Only the lower bound is tested here, so a patch ahead of the latest known one also counts as
    // supported, such as 2.1.125 against 2.1.120.
    status.support = cli_support::Supported{};
  }
}

// A failed lookup and an unreadable version give the same empty result, and both send the caller
// to the offline minimum.
std::optional<SemanticVersion> fetch_latest_claude_version(const CliEnvironment& env) {
  const NpmDistTag latest = lookup_npm_dist_tag(env, kClaudeCodePackage, "latest");
  if (latest.kind != NpmDistTag::Kind::kFound) return std::nullopt;
  return parse_semantic_version(latest.version);
}

boost::asio::awaitable<void> check_claude_cli_version(ClaudeCliStatus& status, ClaudeCliCache& cache,
                                                      const CliEnvironment& env) {
  // Settled before the cache or the network is touched, as there is no version to compare.
  if (!status.installed) {
    status.support = cli_support::NotInstalled{};
    co_return;
  }
  // The newest release is looked up (and kept) even for a version that does
  // not parse: the next check, of a CLI that reports a readable one, then
  // finds it in the cache.
  std::optional<SemanticVersion> latest;
  auto read_cache = cache.latest_version_younger_than(std::chrono::seconds(kLatestVersionCacheSeconds),
                                                      std::chrono::steady_clock::now());
  // The cache keeps text, so it is parsed again here. A missing, stale or unreadable entry leaves
  // latest empty and leads to a fetch.
  if (auto cached = co_await std::move(read_cache)) latest = parse_semantic_version(*cached);
  if (!latest) {
    auto fetch = [&env] { return fetch_latest_claude_version(env); };
    auto fetched = co_await rt::run_blocking(std::move(fetch));
    // The outer check asks whether the blocking job ran, the inner one whether it found a version.
    // Neither failure is stored, so the next check tries the registry again.
    if (fetched.has_value() && fetched->has_value()) {
      latest = **fetched;
      // The clock is read after the fetch, so the age counts from the answer's arrival and not
      // from the start of the request.
      auto remember = cache.remember_latest_version({latest->text(), std::chrono::steady_clock::now()});
      co_await std::move(remember);
    }
  }
  const std::optional<SemanticVersion> installed =
      status.parsed_version ? parse_semantic_version(*status.parsed_version) : std::nullopt;
  if (!installed) {
    // Returns without judging, so latest_version and min_supported_version keep their earlier
    // values. The Unknown verdict still lets the handshake probe run.
    status.support = cli_support::Unknown{
        "Could not parse the installed CLI version. Stream-json compatibility will be probed at session start."};
    co_return;
  }
  judge_claude_version(status, *installed, latest);
}

boost::asio::awaitable<void> probe_claude_cli_handshake(ClaudeCliStatus& status, const CliEnvironment& env) {
  // Supported, Outdated and NotInstalled are final, so no child is started for them.
  if (!std::holds_alternative<cli_support::Unknown>(status.support) || !status.binary_path) co_return;
  // The path is copied into the job, but env is only borrowed and must stay alive until the job
  // has ended.
  auto run = [path = *status.binary_path, &env] {
    return run_probe_child({.argv = {path, "--help"},
                            .path_env = env.search_path,
                            .time_limit = env.probe_time_limit,
                            .registered_as = OwnedProcessKind::kClaudeHandshakeProbe});
  };
  auto joined = co_await rt::run_blocking(std::move(run));
  // A job that could not be run is recast as a failed wait, so the switch below handles it with
  // the job's error text as the details.
  const ProbeOutcome outcome = joined.has_value()
                                   ? std::move(*joined)
                                   : ProbeOutcome{ProbeOutcome::Kind::kWaitFailed, -1, {}, {}, joined.error().display()};
  using cli_checks_detail::kHandshakeTarget;
  // Trouble with registering or releasing the process is only logged; the outcome of the probe
  // still decides the verdict.
  if (outcome.registration_error) {
    QZ_LOG_WARN(kHandshakeTarget, "[claude handshake] could not register help probe PID {} for crash recovery: {}",
                outcome.pid, *outcome.registration_error);
  }
  if (outcome.release_error) {
    QZ_LOG_WARN(kHandshakeTarget, "[claude handshake] reaped PID {} but could not release process registration: {}",
                outcome.pid, *outcome.release_error);
  }
  constexpr std::string_view kPrefix =
      "The installed CLI failed to print --help. This typically means it is too old or broken. Details: ";
  // Every kind except kExited returns from here, so the exit code and the output are examined only
  // for a child that exited.
  switch (outcome.kind) {
    case ProbeOutcome::Kind::kTimedOut:
      status.support = cli_support::Outdated{
          "The installed CLI did not respond to `--help` within 5 seconds. This typically means it is too old or "
          "broken."};
      co_return;
    case ProbeOutcome::Kind::kSpawnFailed:
      status.support =
          cli_support::Outdated{std::string(kPrefix) + cli_checks_detail::first_detail_lines("spawn failed: " + outcome.error)};
      co_return;
    case ProbeOutcome::Kind::kWaitFailed:
      status.support =
          cli_support::Outdated{std::string(kPrefix) + cli_checks_detail::first_detail_lines("wait failed: " + outcome.error)};
      co_return;
    case ProbeOutcome::Kind::kExited:
      break;
  }
  if (outcome.exit_code != 0) {
    status.support = cli_support::Outdated{std::string(kPrefix) + cli_checks_detail::first_detail_lines(outcome.err)};
    co_return;
  }
  // Help text may arrive on either stream. The line feed between them prevents a token from being
  // formed across the join.
  const std::string combined = outcome.out + "\n" + outcome.err;
  std::string missing;
  // Collects every absent token so that one reason names them all: help that mentions only
  // --output-format yields "stream-json, --input-format". When nothing is missing the verdict
  // stays Unknown and is not raised to Supported.
  for (std::string_view token : {"stream-json", "--input-format", "--output-format"}) {
    if (combined.find(token) != std::string::npos) continue;
    if (!missing.empty()) missing += ", ";
    missing += token;
  }
  if (!missing.empty()) {
    status.support = cli_support::Outdated{fmt::format(
        "The installed CLI does not advertise the stream-json protocol that Quillarbor requires (missing: {}). This "
        "typically means the CLI is too old.",
        missing)};
  }
}

Result<AuthAnswer, std::string> interpret_auth_status_output(bool exited_successfully, std::string_view output) {
  // The CLI answers with one object; an array of the same values is no answer.
  auto response = json::decode_text<cli_checks_detail::AuthStatusResponse>(
      output, {.record_forms = json::RecordForms::kObjectsOnly});
  if (!response.has_value()) return fail(std::string("`claude auth status --json` returned invalid JSON"));
  // After exit code 0 the answer is taken as it stands. After a failing exit, loggedIn false still
  // means not signed in, but true contradicts the exit code and becomes an error.
  if (exited_successfully) return response->logged_in ? AuthAnswer::kSignedIn : AuthAnswer::kNotSignedIn;
  if (response->logged_in) {
    return fail(std::string("`claude auth status --json` reported a login but exited unsuccessfully"));
  }
  return AuthAnswer::kNotSignedIn;
}

// The path is taken by value so that the coroutine owns it across suspension, while env remains
// the caller's to keep alive.
boost::asio::awaitable<Result<AuthAnswer, std::string>> run_claude_auth_status(std::string path,
                                                                               const CliEnvironment& env) {
  auto run = [path = std::move(path), &env] {
    return run_probe_child({.argv = {path, "auth", "status", "--json"},
                            .path_env = env.search_path,
                            .time_limit = env.probe_time_limit,
                            .registered_as = OwnedProcessKind::kClaudeAuthProbe});
  };
  auto joined = co_await rt::run_blocking(std::move(run));
  if (!joined.has_value()) co_return fail(joined.error().display());
  const ProbeOutcome& outcome = *joined;
  using cli_checks_detail::kAuthProbeTarget;
  if (outcome.registration_error) {
    QZ_LOG_WARN(kAuthProbeTarget, "[claude auth probe] could not register PID {} for crash recovery: {}", outcome.pid,
                *outcome.registration_error);
  }
  if (outcome.release_error) {
    QZ_LOG_WARN(kAuthProbeTarget, "[claude auth probe] reaped PID {} but could not release registration: {}",
                outcome.pid, *outcome.release_error);
  }
  switch (outcome.kind) {
    case ProbeOutcome::Kind::kSpawnFailed:
    case ProbeOutcome::Kind::kWaitFailed:
      co_return fail(outcome.error);
    case ProbeOutcome::Kind::kTimedOut:
      co_return fail(std::string("`claude auth status --json` did not exit within 5s"));
    case ProbeOutcome::Kind::kExited:
      break;
  }
  // Only standard output is parsed, so messages on the error stream cannot spoil the JSON.
  co_return interpret_auth_status_output(outcome.exit_code == 0, outcome.out);
}

boost::asio::awaitable<void> probe_claude_auth_status(ClaudeCliStatus& status, const CliEnvironment& env) {
  if (!status.binary_path) {
    status.authenticated = false;
    co_return;
  }
  auto answer = co_await run_claude_auth_status(*status.binary_path, env);
  // An error and a plain "not signed in" both become false here; run_claude_auth_status keeps them
  // apart.
  status.authenticated = answer.has_value() && *answer == AuthAnswer::kSignedIn;
}

}  // namespace qz::agents::claude_code
