/*
 * Turns an exception that escaped a task into a panic message, logs it and hands the same message
 * back.
 */
#include "core/runtime/task_panic.hpp"

#include "core/log/log.hpp"
#include "core/panic/panic_hook.hpp"

namespace qz::rt {

std::string report_task_panic(const std::exception_ptr& error, std::source_location spawned_at) {
  auto message = report_escaped_exception(error, spawned_at);
  QZ_LOG_ERROR(kRuntimeLogTarget, "[runtime] task panicked: {}", message);
  return message;
}

}  // namespace qz::rt
