/*
 * Turns task data, counters and protocol errors into the messages sent to member sessions. The
 * message formatters build a body, some of them as a list of lines, and pass it through one helper
 * that sets the header line on top. The worker prompt has no such header, as it is the standing
 * text that teaches a member to recognise one. Block names and JSON field names are spelled out in
 * the wording, so a change to them has to agree with the code that reads the replies.
 */
#include "team/members/team_coordination_messages.hpp"

#include <fmt/format.h>

namespace qz::team {

namespace {

// Sequence 7 with topic "nudge" gives "[team #7 from:quillarbor re:nudge]", a line feed and then
// the body.
std::string with_header(std::uint64_t sequence, std::string_view topic, std::string_view body) {
  return format_team_header(sequence, kTeamSender, topic) + "\n" + std::string(body);
}

// The separator goes in front of every part but the first, so the text never ends with one; an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string format_team_header(std::uint64_t sequence, std::string_view sender, std::string_view topic) {
  return fmt::format("[team #{} from:{} re:{}]", sequence, sender, topic);
}

std::string format_progress_nudge(std::uint64_t sequence, std::string_view task_label) {
  return with_header(
      sequence, "nudge",
      fmt::format("Continue {} and report status (a team-report block) — the board shows no progress.", task_label));
}

std::string format_block_reask(std::uint64_t sequence, std::string_view info, const TeamProtocolError& error) {
  // The numbered fields let `info` appear twice from one argument. It is passed bare, since the
  // backticks come from the format text.
  return with_header(sequence, "conflict",
                     fmt::format("Your last reply's ```{0}``` block could not be used ({1}). Reply again with ONLY a "
                                 "corrected fenced {0} block.",
                                 info, team_protocol_error_text(error)));
}

std::string format_stale_assignment(std::uint64_t sequence, std::uint64_t reported, std::string_view task_id,
                                    std::uint64_t active) {
  // Both generations are shown so the member can see which one to copy: with 2 reported and 3
  // active, the text names 2 as stale and 3 as the lease.
  return with_header(sequence, "stale_assignment",
                     fmt::format("Your report carries stale assignmentGeneration {}. The active lease for {} is {}. "
                                 "Reply with ONLY a corrected ```team-report``` block using that exact generation.",
                                 reported, task_id, active));
}

std::string format_status_digest(std::uint64_t sequence, const std::vector<std::string>& lines) {
  // The caller's lines are copied so the closing request can be added; without any lines the body
  // is that request alone.
  std::vector<std::string> body = lines;
  body.emplace_back("Decide: verify / reassign / new plan / finish.");
  return with_header(sequence, "status", joined(body, "\n"));
}

std::string format_assignment(std::uint64_t sequence, const TeamTask& task, std::uint64_t generation) {
  // An empty file list does not mean free access: the member is told to claim paths before it
  // writes.
  const std::string owned = task.files.empty() ? "(none declared — claim paths via a need_paths report before writing)"
                                               : joined(task.files, ", ");
  // The generation appears in the heading and again as the value to copy into the report, which is
  // what ties a reply to this lease. An empty goal points to the title; both arms of that choice
  // are views, so no string is copied for it.
  const std::vector<std::string> body = {
      fmt::format("Assignment {} (generation {}): {}", task.label, generation, task.title),
      fmt::format("Goal: {}", task.goal.empty() ? std::string_view("see title") : std::string_view(task.goal)),
      fmt::format("You OWN these paths: {}", owned),
      fmt::format("Do not modify anything outside them; if you need another path, stop and report need_paths. Do not "
                  "run git write commands. End with a team-report block and copy `assignmentGeneration` exactly as "
                  "{}.",
                  generation),
  };
  return with_header(sequence, "assignment", joined(body, "\n"));
}

std::string format_verification_request(std::uint64_t sequence, std::uint64_t wave, std::string_view base_checkpoint,
                                        std::string_view fingerprint,
                                        const std::vector<std::pair<std::string, std::string>>& worker_summaries) {
  std::vector<std::string> body = {
      fmt::format("VERIFY WAVE {} AS ONE BOUNDED BARRIER.", wave + 1),
      fmt::format("Base checkpoint: {}", base_checkpoint),
      fmt::format("Exact diff fingerprint: {}", fingerprint),
      "Worker summaries:",
  };
  // With no summaries the "Worker summaries:" line stays, with nothing under it.
  for (const auto& [label, summary] : worker_summaries) body.push_back(fmt::format("- {}: {}", label, summary));
  body.push_back(fmt::format(
      "Inspect the combined `git diff {}` once and run the relevant quality gates once. Do not delegate, spawn agents, "
      "ask workers to cross-review, or repeat already-passing gates. Return exactly one evidence-backed fenced block:",
      base_checkpoint));
  // The fence lines are list entries of their own, so after joining the info string is directly
  // followed by a line feed, the form `extract_fenced_block` accepts.
  body.emplace_back("```team-verification");
  // Doubled braces are the format library's escape for literal ones, and the raw pieces join into
  // a single line of JSON. Wave and fingerprint are filled in so the verifier can copy them
  // unchanged.
  body.push_back(fmt::format(
      R"({{"wave":{},"fingerprint":"{}","status":"pass|fail","summary":"<=120 words","failedTasks":["T1"],)"
      R"("checks":[{{"name":"test/typecheck/review","passed":true,"evidence":"command/result or concrete diff )"
      R"(evidence"}}]}})",
      wave, fingerprint));
  body.emplace_back("```");
  return with_header(sequence, "verification", joined(body, "\n"));
}

std::string format_verification_reask(std::uint64_t sequence, const TeamProtocolError& error, std::uint64_t wave,
                                      std::string_view fingerprint) {
  // The wave is printed as passed, without the + 1 of the request's heading, so it agrees with the
  // number in the example block.
  return with_header(sequence, "verification_reask",
                     fmt::format("The verifier verdict was unusable ({}). Reply once more with ONLY a corrected "
                                 "```team-verification``` block for wave {} and fingerprint `{}`; retain concrete "
                                 "check evidence.",
                                 team_protocol_error_text(error), wave, fingerprint));
}

std::string format_worker_prompt(std::string_view member_name, std::string_view directory) {
  // Only the first entry goes through the formatter. The others are plain text, so the JSON
  // example has single braces here, and "#N" and the ellipses reach the member as written.
  const std::vector<std::string> lines = {
      fmt::format("You are {}, a WORKER member of a coordinated Quillarbor team working in {}.", member_name,
                  directory),
      "Team protocol (mandatory):",
      "- Messages whose first line looks like `[team #N from:… re:…]` are coordination messages from the team "
      "harness, not user prompts. Act on them directly.",
      "- You work ONLY on tasks assigned to you. Each assignment lists the path globs you OWN. Do not create, modify, "
      "or delete anything outside your owned paths; if you need another path, STOP writing and report status "
      "\"need_paths\" listing the paths.",
      "- Never run git write operations (commit, stash, checkout, reset, rebase, merge). The harness owns git "
      "checkpoints.",
      "- End EVERY reply with a fenced block:",
      "```team-report",
      R"({"taskId":"<assigned id>","assignmentGeneration":<generation from assignment>,)"
      R"("status":"done|progress|blocked|need_paths|question","summary":"<=80 words","filesTouched":["…"],)"
      R"("requests":[]})",
      "```",
      "- Keep summaries factual and terse. Do not repeat file contents in the summary.",
  };
  return joined(lines, "\n");
}

}  // namespace qz::team
