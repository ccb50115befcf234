/*
 * Takes a started helper from its recovery authority to the live agents, or tears it down. The
 * agent is reached by checking its authority out of the table with the token, and a checkout that
 * is not emptied goes back when it leaves scope. An isolated helper is first locked read-only
 * where its agent needs that. Publication then checks id and process, takes the table locks,
 * checks again and moves the handle. Teardowns run by token, after the checkout and the table
 * locks are released.
 */
#include "documentation/spec_writer/spec_writer_publication.hpp"

#include <utility>

#include <fmt/format.h>

#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "agents/session_tables/process_recovery_authorities.hpp"
#include "core/log/log.hpp"
#include "sessions/session_core.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::documentation {

namespace spec_writer_publication_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::session";
constexpr const char* kExists = "A session with the requested id already exists";
constexpr const char* kExitedDuringStartup = "RoraRazivo process exited during startup";

// The helper torn down by its recovery token; the failure text is `error`,
// extended when the teardown could not be completed.
boost::asio::awaitable<std::string> teardown_after_failed_publication(std::string error, sessions::SessionCore& core,
                                                                      std::string token) {
  // A completed teardown leaves the reason as it was. A failed one gives, for example, "RoraRazivo
  // process exited during startup; exact RoraRazivo teardown remains recoverable: " and the
  // teardown's own text.
  auto torn_down = co_await core.run_abort_safe_recovery_teardown(std::move(token));
  if (torn_down) co_return error;
  co_return fmt::format("{}; exact RoraRazivo teardown remains recoverable: {}", error, torn_down.error());
}

// The ownership check of the publication; `which` names the check in the
// failure text ("ownership" or "publication ownership").
boost::asio::awaitable<std::optional<std::string>> refusal_if_managed(sessions::SessionCore& core,
                                                                     const std::string& session_id,
                                                                     std::string_view which) {
  std::string id = session_id;
  auto managed = co_await core.is_orchestration_managed_session(std::move(id));
  // A check that could not be made counts as a refusal. It comes back as a text, not as a failure,
  // so the caller tears the helper down just as it does for an id that is taken.
  if (!managed) co_return fmt::format("{}; {} check failed: {}", kExists, which, managed.error());
  if (*managed) co_return std::string(kExists);
  co_return std::nullopt;
}

// Whether the helper's process runs, asked through its recovery authority
// (which goes back into the table at once).
Result<bool, std::string> helper_running(sessions::SessionCore& core, const std::string& token) {
  // `checkout` holds the authority for this one question. If it is already checked out or gone,
  // `take` fails, and publication ends without a teardown.
  QZ_TRY(auto checkout, core.process_recovery_authorities().take(token));
  QZ_TRY(auto* agent, checkout.lease());
  return agent->is_running();
}

// The publication itself. Nothing: published. A text: refused, the helper
// to be torn down with that text. A failure: refused without a teardown.
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> publication_refusal(
    sessions::SessionCore& core, const StartedSpecWriter& helper) {
  using Refusal = std::optional<std::string>;
  const std::string& id = helper.session_id;
  const std::string& token = helper.recovery_token;

  // These first checks run without the table locks. The two that must hold at the moment of
  // publication, a free id in the live agents and a running process, are made under them further
  // down.
  if (auto refusal = co_await refusal_if_managed(core, id, "ownership")) co_return refusal;
  QZ_CO_TRY(bool running, helper_running(core, token));
  if (!running) {
    QZ_LOG_WARN(kLogTarget, "[create_rorarazivo_session] process exited during startup for {}", id);
    co_return Refusal(kExitedDuringStartup);
  }
  if (core.live_sessions().lock()->contains(id)) co_return Refusal(kExists);
  if (auto refusal = co_await refusal_if_managed(core, id, "publication ownership")) co_return refusal;

  // Lock order: the hidden writers before the live agents, with both held until the return. The
  // optional stays empty for a helper without a repository, which then never waits for the
  // writers' table.
  std::optional<agents::HiddenRepositoryWriters::Guard> writers;
  if (helper.repository_writer_path) writers.emplace(co_await core.hidden_repository_writers().lock());
  auto live = co_await core.live_agents().lock();
  if (live->contains(id)) co_return Refusal(kExists);
  QZ_CO_TRY(auto checkout, core.process_recovery_authorities().take(token));
  // With a token of another session the checkout returns to the table untouched, and the failure
  // asks for no teardown, since that would hit the other session's agent.
  if (checkout.owner_session_id() != id) {
    co_return fail(fmt::format("RoraRazivo recovery authority {} belongs to another session", token));
  }
  QZ_CO_TRY(auto* agent, checkout.lease());
  // Asked again under the locks, right before the agent is published.
  if (!agent->is_running()) co_return Refusal(kExitedDuringStartup);
  // The last step that can be refused. `take_lease` empties the checkout for good, and the writes
  // to both tables follow without a suspension point, so others using those locks see the agent
  // and its repository appear together.
  QZ_CO_TRY(auto handle, checkout.take_lease());
  (*live)[id] = std::move(handle);
  if (writers) (**writers)[id] = *helper.repository_writer_path;
  co_return Refusal();
  // Released in reverse order: the checkout (empty now), the live agents,
  // then the hidden writers.
}

}  // namespace spec_writer_publication_detail

boost::asio::awaitable<Result<void, SpecWriterFailure>> lock_isolated_helper_read_only(sessions::SessionCore& core,
                                                                                      const StartedSpecWriter& helper) {
  using Failure = SpecWriterFailure;
  // For the other agents success means that no lock was needed, not that one was applied.
  if (helper.agent_id != agents::AgentId::kCodex && helper.agent_id != agents::AgentId::kOpenCode) {
    co_return Result<void, Failure>{};
  }
  // Kept in a variable instead of returned at once: the teardown finds the helper by its token, so
  // the checkout must first go back into the table at the end of the block.
  std::optional<std::string> lock_failure;
  {
    auto checkout = core.process_recovery_authorities().take(helper.recovery_token);
    // Without the checkout or the lease the agent was not reached and nothing is known about its
    // process, so the sidecars must stay.
    if (!checkout) co_return fail(Failure{.text = checkout.error(), .sidecars_releasable = false});
    auto agent = checkout->lease();
    if (!agent) co_return fail(Failure{.text = agent.error(), .sidecars_releasable = false});
    if (helper.agent_id == agents::AgentId::kCodex) {
      settings::CodexSessionPolicy policy{.sandbox = settings::CodexSandboxMode::kReadOnly,
                                          .approval = settings::CodexApprovalPolicy::kNever,
                                          .network_access = false};
      auto locked = co_await (*agent)->set_codex_policy(policy);
      if (!locked) lock_failure = "Could not lock the Codex helper read-only: " + locked.error().display();
    } else {
      auto locked = co_await (*agent)->apply_mode(agents::PermissionMode::kPlan);
      if (!locked) lock_failure = "Could not lock the OpenCode helper read-only: " + locked.error().display();
    }
  }  // the checkout goes back into the table here
  if (!lock_failure) co_return Result<void, Failure>{};
  std::string token = helper.recovery_token;
  auto torn_down = co_await core.run_abort_safe_recovery_teardown(std::move(token));
  if (!torn_down) {
    co_return fail(Failure{.text = fmt::format("{}; exact RoraRazivo teardown and its security sidecars remain "
                                               "recoverable: {}",
                                               *lock_failure, torn_down.error()),
                           .sidecars_releasable = false});
  }
  // The teardown succeeded, so the helper is gone. The text is still the lock's failure, because
  // that is why the creation failed.
  co_return fail(Failure{.text = std::move(*lock_failure), .sidecars_releasable = true});
}

boost::asio::awaitable<Result<void, std::string>> publish_spec_writer(sessions::SessionCore& core,
                                                                      const StartedSpecWriter& helper) {
  // Three outcomes are told apart here. An error is passed on with the helper left registered, an
  // empty optional means published, and a text such as "RoraRazivo process exited during startup"
  // leads to a teardown before it is returned.
  auto outcome = co_await spec_writer_publication_detail::publication_refusal(core, helper);
  if (!outcome) co_return fail(std::move(outcome.error()));
  if (!*outcome) co_return Result<void, std::string>{};
  std::string reason = std::move(**outcome);
  std::string token = helper.recovery_token;
  std::string text =
      co_await spec_writer_publication_detail::teardown_after_failed_publication(std::move(reason), core,
                                                                                 std::move(token));
  co_return fail(std::move(text));
}

}  // namespace qz::documentation
