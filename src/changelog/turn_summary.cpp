/*
 * Turns a claimed capture into its final changelog entry, with help from a model when one is
 * available. The token is split and claimed first; then the settings decide whether a model is
 * asked at all. A usable answer is merged with facts rebuilt from the stored entry, and any other
 * outcome keeps the placeholder texts. Each return after the claim goes through a completion
 * attempt, which any new early return must keep up. The pricing and log row helpers also serve
 * record_changelog_request, which logs a request without completing a capture.
 */
#include "changelog/turn_summary.hpp"

#include <fmt/format.h>

#include "changelog/activity_summary.hpp"
#include "changelog/grounded_merge.hpp"
#include "changelog/store/changelog_captures.hpp"
#include "changelog/store/changelog_entries.hpp"
#include "changelog/summary_parser.hpp"
#include "changelog/turn_summary_request.hpp"
#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "model_client/provider_calls.hpp"
#include "settings/settings_store.hpp"
#include "storage/records/api_logs.hpp"

namespace qz::changelog {
namespace turn_summary_detail {

constexpr std::string_view kInvalidCapture = "Invalid or already-consumed changelog capture";

// Text that does not decode gives an empty list, so a damaged tool list costs the summary some
// context but does not stop it.
std::vector<std::string> tool_list_or_empty(std::string_view text) {
  auto parsed = json::decode_text<std::vector<std::string>>(text);
  return parsed ? std::move(*parsed) : std::vector<std::string>{};
}

// Identity and version come from the claim, the five texts from the entry. The version must be the
// claimed one, as the completion is a compare-and-set against it.
changelog::ChangelogSummaryCompletion completion_of(const changelog::ClaimedChangelogCapture& claim,
                                                 const ChangelogEntry& entry) {
  return {.capture_id = claim.id,
          .session_id = claim.session_id,
          .version = claim.version,
          .entry_id = claim.entry_id,
          .headline = entry.headline,
          .description = entry.description,
          .category = entry.category,
          .technical_details = entry.technical_details,
          .tools_summary = entry.tools_summary};
}

Result<void, std::string> complete_with(storage::Database& database, const changelog::ClaimedChangelogCapture& claim,
                                        const ChangelogEntry& entry) {
  auto completed = changelog::complete_changelog_summary(database, completion_of(claim, entry));
  if (!completed) return fail(completed.error().display());
  return {};
}

// Answers the placeholder only after the completion is stored; a database failure is returned in
// its place.
Result<ChangelogEntry, std::string> complete_with_placeholder(storage::Database& database,
                                                              const changelog::ClaimedChangelogCapture& claim,
                                                              ChangelogEntry placeholder) {
  QZ_TRY_VOID(complete_with(database, claim, placeholder));
  return placeholder;
}

// The turn as the activity summary sees it when rebuilt from the entry: no
// name-status entries, since no fresh snapshot is taken.
TurnActivity activity_from_entry(const ChangelogEntry& entry) {
  return {.commit_hash = entry.commit_hash,
          .changed_files = entry.files_changed,
          .name_status = {},
          .file_stats = entry.file_stats,
          .lines_added = entry.lines_added,
          .lines_removed = entry.lines_removed};
}

}  // namespace turn_summary_detail

std::optional<std::pair<std::string, std::string>> split_capture_token(std::string_view token) {
  // Splits at the first full stop and then refuses a second: "ab.cd" gives "ab" and "cd", while
  // "ab.cd.ef" leaves "cd.ef" as the nonce and is turned down.
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto id = token.substr(0, dot);
  const auto nonce = token.substr(dot + 1);
  if (id.empty() || nonce.empty() || nonce.find('.') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(id), std::string(nonce)};
}

double model_request_cost(const std::map<std::string, settings::ModelPricing>& pricing, std::string_view model,
                          std::uint32_t input_tokens, std::uint32_t output_tokens) {
  const auto price = pricing.find(std::string(model));
  // An unpriced model costs 0 here, which changelog_api_log records as a cost that is not known.
  if (price == pricing.end()) return 0.0;
  // One division at the end: dividing each count first leaves a rounding
  // error in the shown cost (0.010499999999999999 for 1,000 and 500 tokens
  // at 3 and 15 rather than 0.0105).
  return (static_cast<double>(input_tokens) * price->second.input +
          static_cast<double>(output_tokens) * price->second.output) /
         1'000'000.0;
}

namespace {

// The row views `id` and `stamp`.
storage::ApiLogRecord changelog_api_log(const std::map<std::string, settings::ModelPricing>& pricing,
                                        const ChangelogRequestRecord& record, std::string_view id,
                                        std::string_view stamp) {
  // With 1,000 input and 500 output tokens at 3 and 15 the cost is 10,500 / 1,000,000 = 0.0105 and
  // marked known. A failed request, logged with no tokens, comes to 0 and is marked unknown even
  // for a priced model.
  const double cost = model_request_cost(pricing, record.model, record.input_tokens, record.output_tokens);
  // The outcome follows from the presence of an error text alone. Latency, HTTP status and request
  // id stay empty because the request record does not carry them.
  return {.id = id,
          .timestamp = stamp,
          .provider = record.provider,
          .model = record.model,
          .correlation_id = record.session_id,
          .correlation_kind = "session",
          .feature = "unknown",
          .input_tokens = record.input_tokens,
          .output_tokens = record.output_tokens,
          .cost_usd = cost,
          .cost_usd_known = cost > 0.0,
          .pricing_source = std::nullopt,
          .outcome = record.error ? "error" : "ok",
          .billing = "api_key",
          .latency_ms = std::nullopt,
          .http_status = std::nullopt,
          .request_id = std::nullopt,
          .error_message = record.error};
}

std::string new_api_log_stamp() {
  return time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
}

}  // namespace

Result<void, std::string> record_changelog_request(storage::Database& database,
                                                   const std::map<std::string, settings::ModelPricing>& pricing,
                                                   const ChangelogRequestRecord& record) {
  // Both texts must outlive the insert, because the row only views them.
  const auto id = ids::new_uuid_v4();
  const auto stamp = new_api_log_stamp();
  auto inserted = storage::insert_api_log(database, changelog_api_log(pricing, record, id, stamp));
  if (!inserted) return fail(inserted.error().display());
  return {};
}

// The token, session id and path are taken by value so that they live in the coroutine frame
// across the await. The database is a reference, and the caller must keep it alive until the
// result arrives.
boost::asio::awaitable<Result<ChangelogEntry, std::string>> summarize_captured_turn(
    storage::Database& database, std::string capture_token, std::string session_id,
    std::filesystem::path settings_path) {
  using namespace turn_summary_detail;
  // A malformed token is refused before the database is touched, with the claim left as it was.
  const auto token = split_capture_token(capture_token);
  if (!token) co_return fail(std::string(kInvalidCapture));
  auto claimed = changelog::claim_changelog_summary(database, token->first, token->second, session_id);
  if (!claimed) co_return fail(claimed.error().display());
  const auto claim = std::move(*claimed);
  // Holds the texts written at capture time. They are the fallback for every failure below and the
  // source of the facts for the merge.
  auto placeholder = changelog_entry_from_row(claim.entry);

  auto settings = settings::load_app_settings(settings_path);
  if (!settings) {
    auto completed = complete_with_placeholder(database, claim, std::move(placeholder));
    // The warning says that the capture was preserved, so it is written only once the completion
    // has succeeded; otherwise the caller gets the database error.
    if (completed) {
      QZ_LOG_WARN(kChangelogLogTarget,
                  "Changelog settings unavailable for session {}; preserving deterministic capture: {}",
                  claim.session_id, settings.error());
    }
    co_return completed;
  }
  // No request is made here or without a provider choice, so neither path adds an api_logs row.
  if (!settings->changelog_enabled) co_return complete_with_placeholder(database, claim, std::move(placeholder));
  const auto choice = choose_changelog_provider(*settings);
  if (!choice) co_return complete_with_placeholder(database, claim, std::move(placeholder));

  const TurnSummaryInput input{.user_prompt = claim.user_prompt,
                               .assistant_summary = claim.assistant_summary,
                               .tools_used = tool_list_or_empty(claim.tools_used),
                               .session_mode = claim.session_mode,
                               .implementation_evidence = claim.implementation_evidence};
  // The only suspension point of this coroutine. The claim is already stored by now, so a second
  // call with the same token cannot start another request in the meantime.
  auto reply = co_await model_client::call_model_provider(choice->provider, choice->api_key, choice->model,
                                                          turn_summary_system_prompt(settings->changelog_prompt),
                                                          build_turn_summary_input(input), "off");
  // Folds both kinds of failure into one result: the provider's error when there is no reply, the
  // parser's when the reply is unusable. The code below can therefore read parsed.error() whenever
  // `answered` is false.
  Result<ChangelogSummary, std::string> parsed =
      reply ? parse_changelog_summary(reply->text) : Result<ChangelogSummary, std::string>(fail(reply.error()));
  const bool answered = reply.has_value() && parsed.has_value();
  // A copy, because the placeholder is still needed to rebuild the activity. Only the five texts
  // are replaced below; the counts, files and other fields stay as captured.
  auto final_entry = placeholder;
  if (answered) {
    const auto activity =
        build_activity_summary(activity_from_entry(placeholder), claim.attributable_commit_subject, claim.user_prompt);
    // The model's summary is not taken as it stands: the merge also gets the rebuilt facts, the
    // model's input and the verified flag.
    const auto merged = merge_grounded_summary(claim.session_id, *parsed, activity, input, claim.has_verified_changes);
    final_entry.headline = merged.headline;
    final_entry.description = merged.description;
    final_entry.category = merged.category;
    final_entry.technical_details = merged.technical_details;
    final_entry.tools_summary = merged.tools_summary;
  }
  // The request's row and the completion share one transaction: one flush
  // of the database log per summary instead of two.
  const auto log_id = ids::new_uuid_v4();
  const auto log_stamp = new_api_log_stamp();
  // A reply that could not be parsed is logged as an error with zero tokens, just like a request
  // that got no reply. The row views log_id and log_stamp, so both must outlive the store call.
  const auto log = changelog_api_log(
      settings->model_pricing,
      {.provider = choice->provider,
       .model = choice->model,
       .session_id = claim.session_id,
       .input_tokens = answered ? reply->input_tokens : 0,
       .output_tokens = answered ? reply->output_tokens : 0,
       .error = answered ? std::nullopt : std::optional<std::string_view>(parsed.error())},
      log_id, log_stamp);
  // Gives separate results for the log row and the completion. A failed log row is only reported,
  // while a failed completion becomes the caller's error.
  auto stored = changelog::complete_changelog_summary_logged(database, log, completion_of(claim, final_entry));
  if (!stored.log) QZ_LOG_ERROR(kChangelogLogTarget, "Failed to insert API log entry: {}", stored.log.error().display());
  if (!answered) {
    // Written before the completion is checked, so the provider's error reaches the log even when
    // the database fails as well.
    QZ_LOG_WARN(kChangelogLogTarget, "Changelog provider failed for session {}; preserving deterministic capture: {}",
                claim.session_id, parsed.error());
    if (!stored.completion) co_return fail(stored.completion.error().display());
    // Still equal to the placeholder, since no text was replaced without an answer.
    co_return final_entry;
  }
  if (!stored.completion) co_return fail(stored.completion.error().display());
  // Read back so that the caller gets the entry as the database now holds it and not the merged
  // copy.
  auto row = store::get_changelog_entry_row(database, claim.entry_id, claim.session_id);
  if (!row) co_return fail(row.error().display());
  co_return changelog_entry_from_row(std::move(*row));
}

}  // namespace qz::changelog
