/*
 * Starts and stops scope tasks through the manager's scope_tasks map, which holds at most one task
 * per registry key along with the token that stops it. Finished tasks stay in the map until the
 * next activation or stop removes them.
 */
#include "project_context/scope_activation.hpp"

#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "project_context/scope_task.hpp"

namespace qz::project_context {

bool activate_scope_engine(const std::shared_ptr<ContextManager>& manager, const ContextScope& scope,
                           const boost::asio::any_io_executor& executor) {
  if (manager->cancel.is_cancelled()) return false;
  if (!manager->current_context_config().enabled) return false;
  auto token = manager->scope_cancellation_token(scope.project_key, scope.workspace_key);
  if (!token || token->is_cancelled()) return false;
  const auto key = scope.registry_key();
  // The lock is held from this check through the insert, so two simultaneous activations cannot
  // both start a task.
  auto tasks = manager->scope_tasks.lock();
  if (auto it = tasks->find(key); it != tasks->end()) {
    if (!it->second.task.is_finished()) return false;
    tasks->erase(it);
  }
  // A child token lets stop_scope_task end this task alone, while cancelling the scope's token
  // still reaches it.
  auto stop = token->child_token();
  auto task = rt::spawn(manager->task_executor().value_or(executor), run_scope_task(manager, scope, stop));
  tasks->insert_or_assign(key, ScopeTask{std::move(stop), std::move(task)});
  return true;
}

boost::asio::awaitable<void> stop_scope_task(ContextManager& manager, std::string registry_key,
                                             std::chrono::milliseconds deadline) {
  // The record is moved out so that the map lock is released before the wait below; holding it
  // across co_await would block other activations until the task ended.
  std::optional<ScopeTask> taken;
  {
    auto tasks = manager.scope_tasks.lock();
    if (auto it = tasks->find(registry_key); it != tasks->end()) {
      taken = std::move(it->second);
      tasks->erase(it);
    }
  }
  if (!taken) co_return;
  taken->stop.cancel();
  (void)co_await taken->task.join_with_deadline(deadline, sync::OnDeadline::kAbort);
}

}  // namespace qz::project_context
