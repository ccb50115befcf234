/*
 * Turns the ranked candidates into the final list of notes, letting a language model decide on
 * those that are not landmines. select_recall_notes drives the rest: it splits the candidates by
 * rank, builds one request, awaits the client up to two times, and has the reply decoded and
 * merged. The JSON traits tie the keys and labels of the reply to the C++ types, so they have to
 * agree with the wording of the system prompt. Note keys are the link throughout: they go out as
 * ids in the user text and are matched against the optional candidates when they come back.
 */
#include "recall/enricher/note_selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "recall/model_answer_fence.hpp"

namespace qz::recall {

// Exists only to decode the outer object of the reply; parse_selection_reply hands on the list
// inside it.
struct SelectionReplyEnvelope {
  std::vector<SelectionReplyItem> selected;
};

}  // namespace qz::recall

// These spellings serve both directions: they are read from the model's reply and returned by
// recall_authority_label. They repeat the labels listed in the system prompt, so a label has to
// change in both places. The specialization must stand before the first use of the codec for this
// type.
template <>
struct qz::json::EnumTraits<qz::recall::RecallAuthority> {
  using A = qz::recall::RecallAuthority;
  static constexpr auto names = std::to_array<EnumName<A>>({{A::kConstraint, "constraint"},
                                                            {A::kLandmine, "landmine"},
                                                            {A::kWhereToLook, "where-to-look"},
                                                            {A::kPriorArt, "prior-art"},
                                                            {A::kFreshness, "freshness"}});
};

template <>
struct qz::json::RecordTraits<qz::recall::SelectionReplyItem> {
  using R = qz::recall::SelectionReplyItem;
  static constexpr std::string_view name = "LlmSelectionItem";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("authority", &R::authority), field("reason", &R::reason));
};

template <>
struct qz::json::RecordTraits<qz::recall::SelectionReplyEnvelope> {
  using R = qz::recall::SelectionReplyEnvelope;
  static constexpr std::string_view name = "LlmSelectionEnvelope";
  static constexpr auto fields = std::make_tuple(field("selected", &R::selected));
};

namespace qz::recall {
namespace {

constexpr std::string_view kSelectTarget = "quillarbor_lib::recall::enricher::select";

// Landmines on a path of the prompt and always-on landmines.
bool is_landmine_rank(std::uint8_t rank) { return rank <= 1; }

// Depends on the numbering of the Reason enum in the gathering step. Rank 3 with the detail
// "cache" gives: matched term "cache". Rank 4 and anything above it fall to the default, the
// backlink text, whose detail is the key of the note linked to.
std::string selection_reason_text(const RecallCandidate& candidate) {
  switch (candidate.reason_rank) {
    case 0:
      return fmt::format("landmine on {}", candidate.reason_detail);
    case 1:
      return "always-on landmine";
    case 2:
      return fmt::format("touches {}", candidate.reason_detail);
    case 3:
      return fmt::format("matched term \"{}\"", candidate.reason_detail);
    default:
      return fmt::format("linked from [[{}]]", candidate.reason_detail);
  }
}

}  // namespace

std::string_view recall_authority_label(RecallAuthority authority) {
  return json::EnumCodec<RecallAuthority>::name_of(authority);
}

void RecallModelUsage::add(std::uint32_t input, std::uint32_t output, double cost) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Saturates instead of wrapping. The comparison subtracts first because the sum itself could
  // overflow: with 4294967290 tokens counted and 10 more coming, 10 exceeds the remaining 5 and
  // the total stays at 4294967295.
  input_tokens = input > kMax - input_tokens ? kMax : input_tokens + input;
  output_tokens = output > kMax - output_tokens ? kMax : output_tokens + output;
  cost_usd += cost;
}

std::string_view selection_system_prompt() {
  // The view refers to a string literal, so it stays valid for the whole run and callers may keep
  // it without copying.
  static constexpr std::string_view kPrompt =
      R"prompt(You are the Dozuvi Enricher's selection step for a coding assistant. Given a user's prompt and a set of candidate memory notes, return the notes that are plausibly relevant to the user's task — anything touching the files, modules, APIs, or concepts the task involves. Lean toward surfacing a useful note rather than dropping it; only drop notes that are clearly unrelated to the task.

For each note you select, assign one of these authority labels:
- "constraint" — a rule the assistant must obey (architectural decision, naming convention, code-style mandate).
- "landmine" — a known pitfall the assistant will hit if it does not stop and check first.
- "where-to-look" — a pointer to a file, table, or API the assistant must read live before writing code.
- "prior-art" — historical context or a similar prior decision that informs but does not constrain.
- "freshness" — a note whose source paths have not been touched in a while; surface it cautiously.

Return strict JSON of this form, no markdown, no commentary:

{"selected": [{"id": "<note-id>", "authority": "<bucket>", "reason": "<one short sentence>"}, ...]}

Notes marked MANDATORY in the candidate list are already included; do not return them again. If you have nothing to add to the mandatory set, return {"selected": []}.)prompt";
  return kPrompt;
}

// Mandatory notes appear by key alone, and their section is left out when there are none. Each
// candidate takes two lines, the second indented and holding its reason. The id printed is the
// note_key, the same string merge_selection_reply looks up later, so the two must not drift apart.
std::string build_selection_user_text(std::string_view prompt, const std::vector<RecallSelection>& mandatory,
                                      const std::vector<RecallCandidate>& optional) {
  std::string text = "USER PROMPT:\n";
  text.append(prompt);
  text.append("\n\n");
  if (!mandatory.empty()) {
    text.append("MANDATORY (already selected, do not return):\n");
    for (const auto& selection : mandatory) text.append(fmt::format("- {}\n", selection.note_key));
    text.append("\n");
  }
  text.append("CANDIDATES (pick the relevant ones):\n");
  for (const auto& candidate : optional) {
    text.append(fmt::format("- id={} type={} trust={} title=\"{}\"\n  {}\n", candidate.note_key,
                            candidate.note_type, candidate.trust, candidate.title,
                            selection_reason_text(candidate)));
  }
  return text;
}

Result<std::vector<SelectionReplyItem>, std::string> parse_selection_reply(std::string_view reply) {
  const std::string_view body = without_code_fence(reply);
  auto envelope = json::decode_text<SelectionReplyEnvelope>(body);
  if (!envelope) {
    // The answer is echoed into log lines: at most its first 200 bytes.
    std::string shown(utf8_prefix(body, 200));
    // A shorter copy means the body was cut, so the ellipsis appears only then; a body of up to
    // 200 bytes is shown whole.
    if (shown.size() < body.size()) shown += "…";
    return fail(fmt::format("json parse: {} (got: {})", envelope.error().display(), shown));
  }
  return std::move(envelope->selected);
}

// With a mandatory, b and c optional, and a reply naming c, x, b, c, the result is a, c, b, c: x
// was never offered, and the order and the repetition of the reply are kept.
std::vector<RecallSelection> merge_selection_reply(std::vector<RecallSelection> mandatory,
                                                   const std::vector<SelectionReplyItem>& items,
                                                   const std::vector<RecallCandidate>& optional) {
  std::unordered_set<std::string> chosen;
  // Has to run before mandatory is moved into the result below, as the keys are read from it.
  for (const auto& selection : mandatory) chosen.insert(selection.note_key);
  std::unordered_set<std::string> offered;
  for (const auto& candidate : optional) offered.insert(candidate.note_key);
  std::vector<RecallSelection> selections = std::move(mandatory);
  // Only what was selected before the model answered is skipped: an id the
  // model repeats is kept as often as it was given.
  for (const auto& item : items) {
    // An id the model made up would otherwise enter the brief without a note behind it. A
    // mandatory id that the model returns against its instructions usually ends here too, since it
    // is not among the optional ones.
    if (!offered.contains(item.id)) {
      QZ_LOG_DEBUG(kSelectTarget, "[recall.select] LLM returned unknown id \"{}\"; dropping", item.id);
      continue;
    }
    // Reached only by a key that stands in both lists. Candidates are unique by row id, while this
    // comparison goes by note key.
    if (chosen.contains(item.id)) continue;
    selections.push_back({.note_key = item.id, .reason = item.reason, .authority = item.authority});
  }
  return selections;
}

// The parameters are taken by value because a coroutine keeps its arguments in its frame across
// each co_await; references could outlive what the caller passed.
boost::asio::awaitable<Result<RecallSelectionOutcome, std::string>> select_recall_notes(
    std::string prompt, std::vector<RecallCandidate> candidates, std::string model, std::string thinking,
    RecallModelAccess access) {
  RecallSelectionOutcome outcome;
  std::vector<RecallCandidate> optional;
  // Splits the list and keeps the incoming order in both halves. Optional entries are moved out,
  // so candidates is not to be read after the loop.
  for (auto& candidate : candidates) {
    if (is_landmine_rank(candidate.reason_rank)) {
      outcome.selections.push_back(
          {.note_key = candidate.note_key,
           .reason = fmt::format("landmine on {} — must read before touching this path", candidate.reason_detail),
           .authority = RecallAuthority::kLandmine});
    } else {
      optional.push_back(std::move(candidate));
    }
  }
  // With nothing to choose from, no model call is made: the landmines alone, or an empty list, are
  // returned with zero usage, and a missing client does not matter.
  if (optional.empty()) co_return outcome;

  // Built once, so a retry sends the same text. The optional list is only read here, because the
  // merge needs it again after the reply.
  RecallSelectionRequest request{.provider = access.provider,
                                 .model = std::move(model),
                                 .system_text = std::string(selection_system_prompt()),
                                 .user_text = build_selection_user_text(prompt, outcome.selections, optional),
                                 .thinking = std::move(thinking)};
  // Needs no end condition: the first attempt returns or continues, and the second returns on each
  // path.
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == 2;
    // The preset failure stands when there is no client, so that case runs through the same two
    // attempts and comes back as an ordinary error.
    Result<RecallModelReply, std::string> reply = fail(std::string("no recall model client is configured"));
    if (access.client) {
      // The arguments are moved into the call, so each attempt works on copies and leaves the
      // originals intact for the next one.
      RecallSelectionRequest attempt_request = request;
      std::string api_key = access.api_key;
      auto pricing = access.pricing;
      reply = co_await access.client->complete(std::move(attempt_request), std::move(api_key), std::move(pricing));
    }
    if (!reply) {
      if (last) {
        QZ_LOG_WARN(kSelectTarget, "[recall.select] retry also failed ({}); orchestrator should fall back",
                    reply.error());
        co_return fail(std::move(reply).error());
      }
      QZ_LOG_WARN(kSelectTarget, "[recall.select] llm call failed ({}), retrying", reply.error());
      continue;
    }
    // Added before the text is parsed, so the tokens of a malformed first reply still count. If
    // the attempts take 1000 and 1200 input tokens and the second succeeds, the outcome reports
    // 2200, with the model name of the later reply.
    outcome.usage.add(reply->input_tokens, reply->output_tokens, reply->cost_usd);
    outcome.usage.model = reply->model;
    auto items = parse_selection_reply(reply->text);
    if (!items) {
      if (last) {
        QZ_LOG_WARN(kSelectTarget,
                    "[recall.select] retry also returned malformed JSON ({}); falling back to gather-only",
                    items.error());
        co_return fail(fmt::format("config error: smart-select failed after retry: {}", items.error()));
      }
      QZ_LOG_WARN(kSelectTarget, "[recall.select] malformed JSON from LLM ({}), retrying", items.error());
      continue;
    }
    // Reached at most once, as the function returns right after it; the mandatory selections are
    // still untouched by any failed attempt.
    outcome.selections = merge_selection_reply(std::move(outcome.selections), *items, optional);
    co_return outcome;
  }
}

}  // namespace qz::recall
