/*
 * Builds the two texts sent to the analyst model: a constant system prompt and a user message made
 * for one run. The message is put together from the run's stored config (task, agent labels,
 * tie-break policy), the event counts and a timeline of the latest events. Config and payloads are
 * stored JSON that may be broken or incomplete, so each lookup ends in a fallback value and
 * building the prompt has no failure result.
 */
#include "duo/analyst/analyst_prompt.hpp"

#include <map>
#include <utility>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::duo {

namespace {

// Sent as it stands, so an edit here changes what the model is told. The event words listed have
// to stay in step with the kinds stored in the event rows, because the timeline shows those kinds
// unchanged and count_duo_event_kinds matches them by exact spelling. The raw literal ends at the
// first closing parenthesis directly followed by a double quote, so the text itself must not
// contain that pair.
constexpr std::string_view kSystemPrompt = R"(# Role
You are the analyst for a "Duo-Coding" session inside an AI coding IDE. You are an independent, read-only observability analyst, not a coding agent: you never write, run or review code. Your only job is to turn the structured event log of a two-agent collaboration into a precise, evidence-based assessment that drives a live monitoring dashboard.

# The collaboration you are analyzing
Two agents work one task together.
- PRIMARY is the sole writer: it edits files and runs the build and tests.
- MENTOR (the "Duo") is a read-only reviewer: after each primary turn it inspects the changes independently, runs the build and tests itself and issues a verdict. On a blocking problem it does not edit code; it directs the primary to fix it, and a bounded back-and-forth dialogue may follow. Unresolved disagreements reach a tie-break (pause for a human, mentor wins, or primary wins).
The goal of the pairing is more work done, with fewer errors, faster: code that works and does what the user asked.

# Event vocabulary (what the log entries mean)
- turn: the primary completed a turn (may carry diff stats: lines added/removed, files).
- verdict: the mentor's structured judgment of a turn.
- agreement: the mentor accepted the primary's work (convergence).
- disagreement: the mentor raised a BLOCKING objection.
- concern: a non-blocking (advisory/nit) observation, logged but not acted on.
- dialogue: a back-and-forth exchange turn between the two agents.
- repair: the mentor directed the primary to fix something.
- drift: the mentor's mid-turn watcher flagged the primary going off-track (e.g. destructive command, deleting tests).
- escalation: non-convergence reached the tie-break.
- decision: a control event (run start, tie-break outcome, etc.).

# How to think
- Ground every claim in the given events. Keep what is observed apart from what is inferred, and prefer the observed.
- Do not compute or restate raw counts or totals: the dashboard already shows the exact numbers. Give judgement instead: momentum, health, quality trajectory, recurring root causes, mentor effectiveness, what to do next, what to watch.
- Calibrate confidence to the amount of evidence. Early in a run, with few events, scores are tentative and confidence is low. Never derive a trend from a single data point.
- Stay neutral and specific: no praise, no blame, no filler.
- When the evidence does not settle an enumerated field, use the literal value "unknown" where that field allows it, and say so.
- Scores run from 0 to 100: 0-39 poor or at risk, 40-69 mixed or acceptable, 70-100 strong. A brand-new run without reviews is "unknown" with low confidence, not a high score.

# Output format — STRICT
Return exactly one JSON object and nothing else: no Markdown, no code fences, no commentary before or after. Match this template exactly and use only the allowed enumerated values. Always include every field: use an empty array, an empty string, "unknown" where allowed, or a conservative score with low confidence; never omit a field. Keep every string under about 80 words. Lists hold at most 6 items.
{
  "schemaVersion": 1,
  "headline": "string — one line, <=100 chars, the single most important status",
  "narrative": "string — 2-4 plain-prose sentences telling the progress story",
  "phaseAssessment": {
    "currentFocus": "string — what the pair is working on right now",
    "momentum": "accelerating | steady | stalling | blocked",
    "momentumRationale": "string"
  },
  "collaborationHealth": {
    "score": 0,
    "trend": "improving | stable | declining",
    "summary": "string",
    "frictionPoints": ["string"]
  },
  "qualityAssessment": {
    "score": 0,
    "trajectory": "improving | flat | regressing",
    "strengths": ["string"],
    "risks": [{"severity": "high | medium | low", "description": "string", "evidence": "string"}]
  },
  "repairAnalysis": {
    "summary": "string",
    "rootCausePatterns": ["string — recurring causes behind the disagreements"],
    "mentorEffectiveness": "high | moderate | low",
    "mentorEffectivenessRationale": "string"
  },
  "improvementAnalysis": {
    "summary": "string",
    "delivered": ["string — concrete improvements the mentor caused"],
    "preventedIssues": ["string — problems the mentor stopped before they shipped"]
  },
  "decisions": [{"title": "string", "outcome": "primary | mentor | converged | pending", "summary": "string"}],
  "recommendations": [{"priority": "high | medium | low", "action": "string", "audience": "primary | mentor | user"}],
  "watchItems": ["string — early-warning signs to monitor next"],
  "confidence": 0
}
Enumerated values must be exactly as listed, in lower case. momentum, trend, trajectory, mentorEffectiveness and a decision's outcome may also be "unknown". confidence and every score are integers from 0 to 100.
Output the JSON object only.)";

// Null when `value` is not an object, lacks the key or holds something other than a string there,
// so callers need one check for all three. The pointer refers into `value` and must not outlive
// it.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const auto* object = value.as_object();
  if (object == nullptr) return nullptr;
  const auto* member = object->find(key);
  return member == nullptr ? nullptr : member->as_string();
}

// The fallback replaces a missing or non-string member only; an empty string that is present is
// returned as it is.
std::string string_or(const json::Value& config, std::string_view key, std::string_view fallback) {
  const auto* text = string_member(config, key);
  return text == nullptr ? std::string(fallback) : *text;
}

}  // namespace

std::string_view duo_analyst_system_prompt() { return kSystemPrompt; }

// Text that does not parse becomes a JSON null. The lookups treat that as an object without
// members, so a broken config yields a prompt full of fallbacks instead of an error.
json::Value parse_duo_config(std::string_view config_json) {
  auto parsed = json::parse(config_json);
  return parsed ? std::move(*parsed) : json::Value(nullptr);
}

// Gives "agentId/model", or the id alone when the model is missing or empty: agentId "a1" with
// model "m2" reads "a1/m2". A config without this member reads "unknown".
std::string duo_agent_label(const json::Value& config, std::string_view member_key) {
  const json::Value* member = nullptr;
  if (const auto* object = config.as_object()) member = object->find(member_key);
  // A named null value, so that `side` can refer to something that lives until the end of the
  // function when the member is absent.
  const json::Value none(nullptr);
  const json::Value& side = member == nullptr ? none : *member;
  std::string label = string_or(side, "agentId", "unknown");
  if (const auto* model = string_member(side, "model"); model != nullptr && !model->empty()) {
    label += "/" + *model;
  }
  return label;
}

// Covers the whole run, while the timeline shows only its latest events, so in a long run these
// numbers can exceed what the timeline lists.
json::Value count_duo_event_kinds(const std::vector<duo::DuoEventRow>& events) {
  // The keys are views of the rows' own `kind` strings; `events` outlives this map, so they need
  // no copies.
  std::map<std::string_view, std::uint64_t> counts;
  for (const auto& event : events) ++counts[event.kind];
  // Output key first, stored kind second. Kinds without a row here, such as "verdict" and
  // "decision", are tallied above but not reported.
  constexpr std::pair<std::string_view, std::string_view> kCounted[] = {
      {"turns", "turn"},           {"agreements", "agreement"},  {"disagreements", "disagreement"},
      {"concerns", "concern"},     {"repairs", "repair"},        {"dialogueExchanges", "dialogue"},
      {"driftIncidents", "drift"}, {"escalations", "escalation"}};
  json::Object aggregates;
  for (const auto& [key, kind] : kCounted) {
    const auto found = counts.find(kind);
    // A kind that never occurred is written as 0 rather than left out, so the model sees the same
    // set of keys for each run. Two turns and a verdict give "turns" 2 and 0 for the rest.
    aggregates.insert_or_assign(std::string(key), json::Value(found == counts.end() ? 0U : found->second));
  }
  return json::Value(std::move(aggregates));
}

// Empty when the payload does not parse, is not an object or has no string "summary"; the timeline
// then shows the event without one. The text is returned as a copy because the parsed value ends
// with this call.
std::string duo_event_summary(std::string_view payload_json) {
  auto parsed = json::parse(payload_json);
  if (!parsed) return {};
  const auto* summary = string_member(*parsed, "summary");
  return summary == nullptr ? std::string() : *summary;
}

std::string render_duo_timeline(const std::vector<duo::DuoEventRow>& events) {
  // Keeps the last kTimelineEventLimit events and drops the oldest: three events over the limit
  // start the loop at index 3. The comparison comes first because the subtraction is unsigned and
  // would wrap for a short run.
  const std::size_t first = events.size() > kTimelineEventLimit ? events.size() - kTimelineEventLimit : 0;
  std::string timeline;
  for (std::size_t i = first; i < events.size(); ++i) {
    // Break lines between events only, so the timeline neither starts nor ends with an empty line
    // and no events give an empty string.
    if (i != first) timeline += '\n';
    timeline += events[i].kind + "/" + events[i].actor;
    if (auto summary = duo_event_summary(events[i].payload_json); !summary.empty()) timeline += ": " + summary;
  }
  return timeline;
}

// Expects `events` oldest first, since the timeline keeps their order and the message calls it
// chronological.
DuoAnalystPrompt build_duo_analyst_prompt(const duo::DuoRunRow& run,
                                          const std::vector<duo::DuoEventRow>& events) {
  // Parsed once and shared by the lookups below. When it is null, the message names "(task
  // unavailable)", two "unknown" agents and the policy "pause".
  const json::Value config = parse_duo_config(run.config_json);
  std::string message = "Analyze this Duo-Coding run and return the JSON report.\n\nTASK THE PAIR IS WORKING ON:\n";
  message += string_or(config, "task", "(task unavailable)");
  message += "\n\nPRIMARY agent: " + duo_agent_label(config, "primary");
  message += "\nMENTOR agent: " + duo_agent_label(config, "duo");
  message += "\nTie-break policy: " + string_or(config, "tieBreakPolicy", "pause");
  message += "\n\nDETERMINISTIC AGGREGATES (already correct — do not recompute, reason about them):\n";
  message += json::to_string(count_duo_event_kinds(events));
  message += "\n\nEVENT TIMELINE (chronological):\n";
  message += render_duo_timeline(events);
  message += "\n\nProduce the structured JSON report now.";
  return {.system_prompt = std::string(kSystemPrompt), .user_message = std::move(message)};
}

}  // namespace qz::duo
