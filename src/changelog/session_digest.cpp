/*
 * Keeps a running digest per session and brings it up to date with a text model. The stored row
 * holds the digest text and the last turn it covers, and that turn decides which changelog entries
 * count as new. New entries are cut into rounds: each sends the digest so far with the next steps,
 * stores the rendered answer and hands it to the following round. Since a round is stored before
 * the next begins, a later failure loses nothing already folded.
 */
#include "changelog/session_digest.hpp"

#include <algorithm>
#include <ranges>
#include <vector>

#include "changelog/changelog_entry.hpp"
#include "changelog/digest_prompt.hpp"
#include "changelog/digest_render.hpp"
#include "changelog/provider_choice.hpp"
#include "changelog/store/changelog_entries.hpp"
#include "changelog/text_model_call.hpp"
#include "changelog/turn_summary.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "sessions/store/session_goal_summary.hpp"
#include "settings/settings_store.hpp"

namespace qz::changelog {

changelog::SessionDigest rerender_stored_digest(changelog::SessionDigest row) {
  row.digest = render_session_digest(row.digest);
  return row;
}

Result<std::optional<changelog::SessionDigest>, std::string> get_stored_session_digest(storage::Database& database,
                                                                                     std::string_view session_id) {
  auto row = changelog::get_session_digest_row(database, session_id);
  if (!row) return fail(row.error().display());
  if (!row->has_value()) return std::optional<changelog::SessionDigest>();
  return std::optional<changelog::SessionDigest>(rerender_stored_digest(std::move(**row)));
}

boost::asio::awaitable<Result<changelog::SessionDigest, std::string>> generate_session_digest(
    storage::Database& database, std::string session_id, std::filesystem::path settings_path) {
  QZ_CO_TRY(auto settings, settings::load_app_settings(settings_path));
  if (!settings.changelog_enabled) co_return fail(std::string("Changelog is disabled"));
  const auto choice = choose_changelog_provider(settings);
  if (!choice) co_return fail(std::string("NO_API_KEY"));

  QZ_CO_TRY(auto stored, get_stored_session_digest(database, session_id));
  auto rows = store::list_changelog_entries(database, session_id);
  if (!rows) co_return fail(rows.error().display());
  // With nothing stored the mark is -1, so an entry of turn 0 still counts as new; with a stored
  // mark of 5, turns 6 and up are taken.
  const std::int32_t folded_turn = stored ? stored->last_turn_index : -1;
  std::vector<ChangelogEntry> steps;
  // The order built here matters: a stored round marks everything up to its highest turn as
  // covered, so steps must run from older to newer turns, or a call that stops between rounds
  // would leave lower turns out.
  for (auto& row : *rows | std::views::reverse) {
    if (row.turn_index > folded_turn) steps.push_back(changelog_entry_from_row(std::move(row)));
  }
  if (steps.empty()) {
    if (stored) co_return std::move(*stored);
    co_return fail(std::string("NO_ENTRIES"));
  }

  // The goal only helps the prompt: a failed read counts as no goal and does not stop the digest.
  auto goal = sessions::get_session_goal_summary(database, session_id).value_or(std::nullopt);
  changelog::SessionDigest current = stored.value_or(changelog::SessionDigest{session_id, "", "", -1});
  std::optional<std::string> previous = stored ? std::optional<std::string>(stored->digest) : std::nullopt;
  std::optional<std::string> error;
  bool progress = false;
  std::size_t folded = 0;
  for (std::size_t round_number = 0; round_number < kDigestRoundsPerCall && folded < steps.size(); ++round_number) {
    const auto size = std::min(kDigestRoundSteps, steps.size() - folded);
    const std::vector<ChangelogEntry> round(steps.begin() + static_cast<std::ptrdiff_t>(folded),
                                            steps.begin() + static_cast<std::ptrdiff_t>(folded + size));
    // Counted before the prompt is built, so the prompt gets the number of steps left after this
    // round: 130 new steps in rounds of 60 give 70, 10 and 0.
    folded += size;
    const auto top = std::ranges::max(round, {}, &ChangelogEntry::turn_index).turn_index;
    auto reply =
        co_await call_changelog_text_model(*choice, std::string(digest_system_prompt()),
                                           build_digest_update_prompt(goal, previous, round, steps.size() - folded));
    // Failed requests are recorded too, with zero tokens and the error text; a record that cannot
    // be written is logged and the digest goes on.
    auto recorded =
        record_changelog_request(database, settings.model_pricing,
                                 {.provider = choice->provider,
                                  .model = choice->model,
                                  .session_id = session_id,
                                  .input_tokens = reply ? reply->input_tokens : 0,
                                  .output_tokens = reply ? reply->output_tokens : 0,
                                  .error = reply ? std::nullopt : std::optional<std::string_view>(reply.error())});
    if (!recorded) {
      QZ_LOG_ERROR(kChangelogLogTarget, "Failed to insert API log entry for session digest: {}", recorded.error());
    }
    if (!reply) {
      error = reply.error();
      break;
    }
    auto digest = render_session_digest(reply->text);
    if (digest.empty()) {
      error = "Digest provider returned an empty summary";
      break;
    }
    const auto stamp = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
    auto written = changelog::upsert_session_digest(database, session_id, digest, stamp, top);
    if (!written) co_return fail(written.error().display());
    current = {session_id, digest, stamp, top};
    previous = std::move(digest);
    progress = true;
  }
  if (!previous) co_return fail(error.value_or("NO_ENTRIES"));
  // An error is reported when no round succeeded, even if an older digest is stored. If round 1 is
  // stored and round 2 fails, the call succeeds with round 1's digest and the next call takes up
  // the rest.
  if (!progress && error) co_return fail(std::move(*error));
  current.digest = previous.value_or("");
  co_return current;
}

}  // namespace qz::changelog
