/*
 * Finds out whether an orchestration run owns a session and turns a yes into the refusal text for
 * the generic lifecycle. The coroutine form moves the work to the blocking pool, the blocking form
 * adds the database read, and the read form combines that result with the in-memory registries.
 * Callers with a database result of their own enter at the last layer. A source that is asked and
 * reports a failure makes the whole answer an error, not a "not managed".
 */
#include "sessions/orchestration_ownership.hpp"

#include <fmt/format.h>

#include "agents/app_state.hpp"
#include "agents/events/managed_session_cancellation.hpp"
#include "agents/events/orchestration_session_owner.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::sessions {

boost::asio::awaitable<Result<bool, std::string>> is_orchestration_managed_session(agents::AppState& state,
                                                                                    std::string session_id) {
  // The closure owns the id, because the blocking form only views it on the pool thread. The state
  // is captured by reference and must outlive the job awaited below.
  auto check = [&state, session_id = std::move(session_id)]() {
    return is_orchestration_managed_session_blocking(state, session_id);
  };
  auto joined = co_await rt::run_blocking(std::move(check));
  if (!joined.has_value()) co_return fail("Managed session lookup task failed: " + joined.error().display());
  co_return std::move(*joined);
}

// Trimming serves the blank test only; the look-up itself gets the id as it was given.
bool reads_durable_orchestration_binding(const agents::AppState& state, std::string_view session_id) {
  return state.database && !trim_white_space(session_id).empty();
}

Result<bool, std::string> is_orchestration_managed_session_blocking(const agents::AppState& state,
                                                                    std::string_view session_id) {
  // Three cases are kept apart: empty when nothing was read, an error when the read failed, and
  // otherwise the database's answer.
  std::optional<Result<bool>> durable;
  if (reads_durable_orchestration_binding(state, session_id)) {
    durable = storage::find_managed_session_binding(*state.database, session_id);
  }
  return is_orchestration_managed_session_read(state, session_id, durable);
}

Result<bool, std::string> is_orchestration_managed_session_read(const agents::AppState& state,
                                                                std::string_view session_id,
                                                                const std::optional<Result<bool>>& durable) {
  const std::string_view trimmed = trim_white_space(session_id);
  if (durable) {
    if (!durable->has_value()) return fail(durable->error().display());
    // A durable yes settles the question, so the registries are not asked and their failure cannot
    // hide it. A durable no still leaves the decision to them.
    if (**durable) return true;
  }
  // Any standard spelling of a UUID (braces and the URN form too) names the
  // registry's canonical id; other text is never a managed session's.
  const bool registered = state.orchestration_sessions && agents::parse_orchestration_session_id(trimmed).has_value() &&
                          state.orchestration_sessions->is_native_managed(trimmed);
  // The review event registry is asked even when the session registry
  // already said yes: an unavailable registry is never read as "not owned".
  bool reviewing = false;
  // When this registry is absent, reviewing stays false and the session registry alone decides.
  if (state.managed_session_cancellation) {
    auto review = state.managed_session_cancellation->find_review_binding(std::string(session_id));
    if (!review.has_value()) return fail(std::move(review).error());
    reviewing = review->has_value();
  }
  return registered || reviewing;
}

// The verb has to be a past participle to fit the sentence: "deleted" gives "An
// orchestration-owned session cannot be deleted".
std::string orchestration_owned_short_refusal(std::string_view verb) {
  return fmt::format("An orchestration-owned session cannot be {}", verb);
}

std::string orchestration_owned_refusal(std::string_view verb) {
  return fmt::format(
      "An orchestration-owned session cannot be {} through the generic session lifecycle; manage or cancel its "
      "orchestration run instead",
      verb);
}

// The coroutine frame keeps only a view of the verb and reads it after the suspension, so its text
// must outlive the call, as a string literal does.
boost::asio::awaitable<Result<void, std::string>> refuse_orchestration_managed_session(agents::AppState& state,
                                                                                       std::string session_id,
                                                                                       std::string_view verb) {
  auto managed = co_await is_orchestration_managed_session(state, std::move(session_id));
  if (!managed.has_value()) co_return fail(std::move(managed).error());
  if (*managed) co_return fail(orchestration_owned_refusal(verb));
  co_return Result<void, std::string>{};
}

Result<void, std::string> refuse_orchestration_managed_session_blocking(const agents::AppState& state,
                                                                      std::string_view session_id,
                                                                      std::string_view verb) {
  // A failed check leaves here with its own text, so callers can tell it from the ownership
  // refusal.
  QZ_TRY(bool managed, is_orchestration_managed_session_blocking(state, session_id));
  if (managed) return fail(orchestration_owned_refusal(verb));
  return {};
}

// Does no database read itself, which lets the caller keep the look-up and its own changes in one
// transaction. Passing an empty durable means that only the registries decide.
Result<void, std::string> refuse_orchestration_managed_session_read(const agents::AppState& state,
                                                                    std::string_view session_id,
                                                                    const std::optional<Result<bool>>& durable,
                                                                    std::string_view verb) {
  QZ_TRY(bool managed, is_orchestration_managed_session_read(state, session_id, durable));
  if (managed) return fail(orchestration_owned_refusal(verb));
  return {};
}

}  // namespace qz::sessions
