#pragma once
// Panics: the way a broken invariant ends the current task.
//
//   QZ_PANIC("session {} has no owner", id);
//
// QZ_PANIC formats its message with fmt, runs the process-wide panic hook on
// the panicking thread right away (so the record is written while the stack is
// still intact), and then throws a `Panic`. `Panic` is deliberately not a
// std::exception: ordinary `catch (const std::exception&)` error handling never
// swallows it. It is caught only at task boundaries (spawn_detached, spawn,
// run_blocking), which end the task, and by run_main_guarded, which ends the
// process with exit code 101.

#include <fmt/core.h>

#include <source_location>
#include <string>
#include <utility>

namespace qz {

class Panic {
 public:
  Panic(std::string message, std::source_location location)
      : message_(std::move(message)), location_(location) {}

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::source_location& location() const { return location_; }

 private:
  std::string message_;
  std::source_location location_;
};

// Runs the panic hook for `message` at `location`, then throws Panic.
[[noreturn]] void panic_at(std::string message, std::source_location location);

}  // namespace qz

#define QZ_PANIC(...) ::qz::panic_at(::fmt::format(__VA_ARGS__), ::std::source_location::current())
