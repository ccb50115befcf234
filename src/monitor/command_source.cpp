/*
 * Runs a configured local program once and turns its standard output into error events.
 * run_command_source finds the program, fills in the since placeholder, runs it under a time limit
 * and a stream cap, then hands the output to match_log_text, which reports into the caller's
 * aggregator. Any outcome other than exit code 0 returns a failure text before the aggregator is
 * used.
 */
#include "monitor/command_source.hpp"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "monitor/fingerprint.hpp"
#include "monitor/quoted_text.hpp"
#include "monitor/utf8_text.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"

namespace qz::monitor {
namespace {

// The search resumes after the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Keeps the last ten lines (with 12 lines, joining starts at index 2) and then at most 500
// characters of the joined text. A final newline adds no empty line, because the loop ends once
// `start` reaches the size.
std::string stderr_tail(std::string_view err) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < err.size();) {
    // The minimum turns "not found" into the end of the text, so a last line without a newline is
    // still taken.
    const std::size_t end = std::min(err.find('\n', start), err.size());
    std::string_view line = err.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string joined;
  for (std::size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " | ";
    joined += lines[i];
  }
  joined.resize(cut_characters(joined, 500).size());
  return joined.empty() ? "(no stderr)" : joined;
}

// Seconds past what a millisecond count can hold saturate: the run then
// simply has no practical limit.
std::chrono::milliseconds timeout_duration(std::uint64_t seconds) {
  // Dividing the maximum by 1000 first keeps the multiplication below from overflowing.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(seconds, kMax)) * 1000);
}

}  // namespace

std::string timeout_text(std::uint64_t seconds) {
  if (seconds == 0) return "0ns";
  return fmt::format("{}s", seconds);
}

Result<CommandSourceRead, std::string> run_command_source(const CommandSourceConfig& config, std::string_view since,
                                                          std::string_view now, EventAggregator& aggregator) {
  const std::string since_text = since.empty() ? std::string(kEpochSince) : std::string(since);
  const std::string program = quoted_value(config.program);
  std::vector<std::string> argv;
  // A program containing a slash is used as the path it is. A bare name that the search does not
  // find is passed on unchanged, which leaves the outcome to the spawn.
  if (config.program.find('/') == std::string::npos) {
    const auto found = platform::find_on_search_path(config.program, platform::augmented_path());
    argv.push_back(found.has_value() ? found->string() : config.program);
  } else {
    argv.push_back(config.program);
  }
  for (const auto& arg : config.args) argv.push_back(replace_all(arg, "{since}", since_text));

  process::ContainedSpawnOptions options;
  options.argv = std::move(argv);
  const auto run =
      process::run_contained_capture(options, timeout_duration(config.timeout_secs), {}, kCommandStreamCap);
  using Kind = process::CapturedRun::Kind;
  switch (run.kind) {
    case Kind::kSpawnFailed:
      return fail(fmt::format("exec: spawn {} failed: {}", program, run.error));
    case Kind::kWaitFailed:
    case Kind::kContainmentFailed:
      return fail(fmt::format("exec: wait on {} failed: {}", program, run.error));
    case Kind::kTimedOut:
      return fail(
          fmt::format("exec: {} timed out after {} and was killed", program, timeout_text(config.timeout_secs)));
    case Kind::kExited:
      break;
  }
  // A signal death reads as the shell writes it: 128 + the signal.
  const int code = run.status.signal != 0 ? 128 + run.status.signal : run.status.code;
  if (code != 0) return fail(fmt::format("exec: {} exited with {}: {}", program, code, stderr_tail(run.err)));

  CommandSourceRead read;
  const ErrorPatternSet patterns = compile_error_patterns(config.error_patterns);
  read.warnings = patterns.warnings;
  if (run.out_truncated) {
    read.warnings.push_back(fmt::format("{}: output truncated at {} bytes", program, kCommandStreamCap));
  }
  read.events_matched = match_log_text(to_valid_utf8(run.out), patterns, config.context_lines,
                                       "command:" + config.program, aggregator, &read.warnings);
  // The caller's time goes back rather than one read here, since a time taken after the run would
  // leave out lines logged while the program was running.
  read.next_since = std::string(now);
  return read;
}

}  // namespace qz::monitor
