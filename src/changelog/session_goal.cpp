/*
 * Asks the changelog's text model for two things: a short title for what a session works toward,
 * and a plain-text recap of a conversation. Both roads load the settings, stop early when no key
 * is set, redact the text, await one request and record its outcome before returning an error. The
 * title road then cleans the answer and checks its words against the prompts, refusing a title it
 * cannot trace back to them; the recap road trims the answer and refuses an empty one.
 */
#include "changelog/session_goal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>

#include "changelog/changelog_entry.hpp"
#include "changelog/headline_tokens.hpp"
#include "changelog/limits.hpp"
#include "changelog/provider_choice.hpp"
#include "changelog/text_model_call.hpp"
#include "changelog/turn_summary.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "model_client/provider_calls.hpp"
#include "settings/settings_store.hpp"
#include "utils/redaction.hpp"

namespace qz::changelog {
namespace session_goal_detail {

// The demand to reuse the user's own words goes with goal_is_grounded, which refuses titles that
// bring in others; loosening one without the other changes how often titles are rejected.
constexpr std::string_view kGoalPrompt =
    R"PROMPT(You title a coding session by its cumulative goal. Given the user's prompts so far, reply with a 3-6 word title describing what the session is working toward OVERALL (the accumulated intent, not just the latest message). Stay in the user's language and be extractive: use only meaningful words, product names, and technologies that occur in the user's prompts; minor grammatical inflections are allowed. NEVER infer or add an editor, framework, language, runtime, database, operating system, storage technology, project type, or objective that the user did not explicitly mention. If uncertain, reuse words from the first prompt. Use sentence case, preserving the spelling of explicit proper names. Output ONLY the title — no quotes, no trailing punctuation, no preamble or explanation.)PROMPT";
constexpr std::string_view kRecapPrompt =
    R"PROMPT(You are summarizing a coding-assistant conversation so the work can continue in a FRESH context window (the previous context was lost to a failed compaction).

Write a concise but complete recap as plain text (NOT JSON, NOT markdown headings). Cover:
- The overall goal / task being worked on.
- Key decisions, constraints, and conclusions reached.
- The current state: what is done, what is in progress, and the immediate next step.
- Any important file paths, function/component names, or commands that matter for continuing.

Be specific and information-dense. Omit pleasantries and filler. Aim for at most ~400 words. Start directly with the recap.)PROMPT";

// Small English and Romanian words a title may use freely; they neither fail the grounding check
// nor count towards it. The array size is written out, so it has to be raised with each added
// word.
constexpr std::array<std::string_view, 35> kStopWords = {
    "a",   "o",       "an",  "as",      "at",  "by",   "in",   "of",   "on",   "or",     "to",     "ai",
    "al",  "cu",      "de",  "la",      "pe",  "si",   "un",   "and",  "for",  "the",    "via",    "ale",
    "din", "\u00een", "lui", "\u0219i", "una", "from", "into", "with", "prin", "pentru", "without"};

// Counts code points, not bytes, by leaving out UTF-8 continuation bytes (10xxxxxx): "și" is three
// bytes but two characters.
std::size_t character_count(std::string_view word) {
  return static_cast<std::size_t>(std::ranges::count_if(word, [](char c) { return (c & 0xC0) != 0x80; }));
}

struct ModelAccess {
  ChangelogProviderChoice choice;
  std::map<std::string, settings::ModelPricing> pricing;
};

// The provider, model and key as stored (untrimmed); none when the key is
// missing or blank.
std::optional<ModelAccess> model_access(settings::AppSettings settings) {
  const auto key = settings.api_keys.find(settings.changelog_provider);
  if (key == settings.api_keys.end() || is_blank(key->second)) return std::nullopt;
  return ModelAccess{{settings.changelog_provider,
                      resolve_changelog_model(settings.changelog_provider, settings.changelog_model), key->second},
                     std::move(settings.model_pricing)};
}

// A failed outcome is recorded with zero tokens and its error text. Trouble writing the record is
// only logged, so it does not change what the caller answers.
void record(storage::Database& database, const ModelAccess& access, std::string_view session_id,
            const model_client::ProviderResult& outcome, std::string_view failure_text) {
  auto recorded =
      record_changelog_request(database, access.pricing,
                               {.provider = access.choice.provider,
                                .model = access.choice.model,
                                .session_id = session_id,
                                .input_tokens = outcome ? outcome->input_tokens : 0,
                                .output_tokens = outcome ? outcome->output_tokens : 0,
                                .error = outcome ? std::nullopt : std::optional<std::string_view>(outcome.error())});
  if (!recorded) QZ_LOG_ERROR(kChangelogLogTarget, "{}: {}", failure_text, recorded.error());
}

}  // namespace session_goal_detail

std::string build_goal_prompt_list(const std::vector<std::string>& prompts) {
  std::string text;
  for (std::size_t i = 0; i < std::min(kGoalListedPrompts, prompts.size()); ++i) {
    const auto trimmed = trim_white_space(prompts[i]);
    if (trimmed.empty()) continue;
    text += fmt::format("{}. {}\n", i + 1, truncate_at_word_boundary(trimmed, kGoalPromptCharacters));
  }
  if (prompts.size() > kGoalListedPrompts) {
    text += fmt::format("(+{} later prompts omitted)\n", prompts.size() - kGoalListedPrompts);
  }
  return text;
}

// Quotes go first, then runs of blanks become one, then end punctuation is dropped, and the cut to
// length comes last. An answer of "Fix  login flow." with its quotes loses them, then the double
// blank, then the full stop, and becomes: Fix login flow
std::string clean_generated_goal_title(std::string_view answer) {
  auto line = answer.substr(0, answer.find('\n'));
  if (answer.find('\n') != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  line = trim_white_space(line);
  while (!line.empty() && std::string_view("\"'`").find(line.front()) != std::string_view::npos) line.remove_prefix(1);
  while (!line.empty() && std::string_view("\"'`").find(line.back()) != std::string_view::npos) line.remove_suffix(1);
  auto joined = fmt::format("{}", fmt::join(split_white_space(line), " "));
  while (!joined.empty() && std::string_view("!,.?").find(joined.back()) != std::string_view::npos) joined.pop_back();
  return std::string(trim_white_space(truncate_at_word_boundary(joined, kGoalTitleCharacters)));
}

// Each title word outside the stop words must be found in the prompts, and at least one such word
// is required. For the prompt "fix the login page", the title "fix login" passes, "fix react
// login" fails at "react", and "for the" fails because it holds only stop words.
bool goal_is_grounded(std::string_view title, const std::vector<std::string>& prompts) {
  using namespace session_goal_detail;
  const auto title_words = text_words(title);
  if (title_words.empty()) return false;
  std::vector<std::string> prompt_words;
  for (const auto& prompt : prompts) std::ranges::move(text_words(prompt), std::back_inserter(prompt_words));
  if (prompt_words.empty()) return false;
  // The prompt words run together without gaps, so a title may join what the user wrote apart:
  // "change log" supports "changelog".
  std::string letters;
  for (const auto& word : prompt_words) letters += word;
  bool matched = false;
  for (const auto& word : title_words) {
    if (std::ranges::find(kStopWords, word) != kStopWords.end()) continue;
    // The looser search in the joined letters needs at least four characters, as shorter words
    // easily turn up there by chance: "page" is found in "pages", but "log" is not accepted on the
    // strength of "login".
    const bool found = std::ranges::find(prompt_words, word) != prompt_words.end() ||
                       (character_count(word) > 3 && letters.find(word) != std::string::npos);
    if (!found) return false;
    matched = true;
  }
  return matched;
}

boost::asio::awaitable<Result<std::string, std::string>> generate_session_goal(
    storage::Database& database, std::string session_id, std::vector<std::string> prompts,
    std::filesystem::path settings_path) {
  using namespace session_goal_detail;
  QZ_CO_TRY(auto settings, settings::load_app_settings(settings_path));
  auto access = model_access(std::move(settings));
  if (!access) co_return fail(std::string("NO_API_KEY"));
  // Redacted in place, so the list that is sent and the grounding check below use the same text.
  // The check reads the prompts in full, also those the list shortens or leaves out.
  for (auto& prompt : prompts) prompt = utils::redact_secrets_in_text(prompt);
  auto user_text = build_goal_prompt_list(prompts);
  if (is_blank(user_text)) co_return fail(std::string("NO_PROMPTS"));
  auto reply =
      co_await model_client::call_model_provider(access->choice.provider, access->choice.api_key, access->choice.model,
                                                 std::string(kGoalPrompt), std::move(user_text), "off");
  // Recorded before the error is looked at, so failed requests are logged too; a title refused
  // further down still counts as a successful request with its tokens.
  record(database, *access, session_id, reply, "Failed to insert API log entry for session goal");
  if (!reply) co_return fail(std::move(reply.error()));
  auto title = clean_generated_goal_title(reply->text);
  if (goal_is_grounded(title, prompts)) co_return title;
  QZ_LOG_WARN(kChangelogLogTarget, "Rejected ungrounded generated session goal for session {}: {}", session_id,
              debug_quote(title));
  co_return fail(std::string("UNGROUNDED_GOAL"));
}

boost::asio::awaitable<Result<std::string, std::string>> summarize_conversation_for_recap(
    storage::Database& database, std::string session_id, std::string transcript,
    std::filesystem::path settings_path) {
  using namespace session_goal_detail;
  QZ_CO_TRY(auto settings, settings::load_app_settings(settings_path));
  auto access = model_access(std::move(settings));
  if (!access) co_return fail(std::string("NO_API_KEY"));
  auto user_text = "Conversation transcript:\n\n" + utils::redact_secrets_in_text(transcript);
  auto reply = co_await call_changelog_text_model(access->choice, std::string(kRecapPrompt), std::move(user_text));
  if (reply) {
    reply->text = std::string(trim_white_space(reply->text));
    // A blank answer is turned into a failure before it is recorded, so its log row carries this
    // error and zero tokens.
    if (reply->text.empty()) reply = fail(std::string("recap summary was empty"));
  }
  record(database, *access, session_id, reply, "Failed to insert API log entry for recap");
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::move(reply->text);
}

}  // namespace qz::changelog
