/*
 * Decides whether a checkout is free of writers by asking four sources in turn and stopping at the
 * first refusal. The terminal and hidden-writer checks are awaited directly, while the build and
 * durable-writer checks go through the blocking pool. writer_gate_for wraps the same coroutine as
 * a callable with the sources already bound.
 */
#include "disk_cleanup/writer_absence_gate.hpp"

#include "core/runtime/blocking_pool.hpp"
#include "sessions/integration_admission.hpp"
#include "terminal/build/build_writers.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_writers.hpp"
#include "worktree/receipts/workspace_receipts.hpp"

namespace qz::disk_cleanup {

// The strings are taken by value, so the coroutine owns them across each suspension.
boost::asio::awaitable<Result<void, std::string>> ensure_no_repository_writers(terminal::TerminalPool& terminals,
                                                                               HiddenWriterSources hidden,
                                                                               std::string session_id,
                                                                               std::string checkout_path) {
  std::vector<std::string> paths{checkout_path};
  auto terminal_check = terminal::ensure_no_terminal_writes_repository(terminals, session_id, std::move(paths));
  auto terminal_writers = co_await std::move(terminal_check);
  if (!terminal_writers.has_value()) {
    co_return fail("Integrated terminal writer is still active: " + terminal_writers.error());
  }

  auto admission =
      sessions::admit_supervised_integration(hidden.hidden_writers, hidden.live_agents, {checkout_path});
  if (auto admitted = co_await std::move(admission); !admitted.has_value()) {
    co_return fail("Hidden repository writer is still active: " + admitted.error());
  }

  // The job captures its own copies, so it holds no reference to this coroutine's locals.
  auto check_builds = [builds = terminals.builds, session_id, checkout_path] {
    return terminal::check_checkout_build_writers(*builds, session_id, checkout_path);
  };
  auto build_writers = co_await rt::run_blocking(std::move(check_builds));
  // Two results are nested here: the outer one tells whether the job ran, the inner one is the
  // check's answer. A job that failed proves nothing, so it refuses as well.
  if (!build_writers) co_return fail("Build writer check task failed: " + build_writers.error().display());
  if (!build_writers->has_value()) co_return fail(std::move(build_writers->error()));

  auto prove = [checkout_path] { return worktree::prove_workspace_writers_absent(checkout_path); };
  auto proven = co_await rt::run_blocking(std::move(prove));
  if (!proven) co_return fail("Workspace-writer absence proof task failed: " + proven.error().display());
  if (!proven->has_value()) {
    co_return fail("A durable workspace writer can still access this checkout: " + proven->error().display());
  }
  co_return Result<void, std::string>{};
}

worktree::WriterGate writer_gate_for(terminal::TerminalPool& terminals, HiddenWriterSources hidden) {
  // This lambda is not itself a coroutine. It passes what it captured on as arguments, so the
  // awaitable it returns does not depend on the closure staying alive.
  return [&terminals, hidden](std::string session_id, std::string checkout_path) {
    return ensure_no_repository_writers(terminals, hidden, std::move(session_id), std::move(checkout_path));
  };
}

}  // namespace qz::disk_cleanup
