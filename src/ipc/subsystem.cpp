/*
 * Both builders wrap a task in a setup step; nothing starts until the step runs, which calls the
 * task with the application handle and spawns its coroutine detached, on the executor that the
 * builder chose.
 */
#include "ipc/subsystem.hpp"

#include <utility>

#include "core/runtime/periodic_context.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/periodic_task.hpp"

namespace qz::ipc {

SetupStep start_task(std::string_view name, AppTask task) {
  return {name, [task = std::move(task)](const SetupContext& context) {
            rt::spawn_detached(context.runtime, task(context.app));
          }};
}

SetupStep start_periodic_task(std::string_view name, AppTask task) {
  return {name, [task = std::move(task)](const SetupContext& context) {
            rt::spawn_detached(rt::periodic_executor(context.runtime), task(context.app));
          }};
}

}  // namespace qz::ipc
