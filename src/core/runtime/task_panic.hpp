#pragma once
// What happens to an exception that escapes an asynchronous task: it is a
// panic of that task, reported to the panic hook (QZ_PANIC already did so
// when raised; any other exception is reported at `spawned_at`) and logged
// as "[runtime] task panicked: <message>". The process keeps running.

#include <exception>
#include <source_location>
#include <string>

namespace qz::rt {

// Where the runtime's own records are logged.
inline constexpr const char* kRuntimeLogTarget = "quillarbor_lib::core::runtime";

// Reports and logs the escaped exception; returns its panic message.
std::string report_task_panic(const std::exception_ptr& error, std::source_location spawned_at);

}  // namespace qz::rt
