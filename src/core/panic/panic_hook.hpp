#pragma once
// The process-wide panic hook and the records it writes.
//
// Every panic runs the current hook exactly once, on the panicking thread:
// QZ_PANIC runs it before throwing, and the task boundaries run it for any
// other exception that escapes a task. The hook may run on several threads at
// the same time. A hook that panics itself is not re-entered.

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace qz {

// What the hook learns about one panic.
struct PanicInfo {
  std::string thread_name;  // "<unnamed>" for threads without a name
  std::string message;      // kNonStringPanicPayload when the panic carried no text
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string backtrace;  // kDisabledBacktrace when capture is switched off
};

inline constexpr const char* kUnnamedThread = "<unnamed>";
inline constexpr const char* kNonStringPanicPayload = "<non-string panic payload>";
inline constexpr const char* kDisabledBacktrace = "disabled backtrace";
// Backtrace capture is on when this variable is set to anything but "" or "0".
inline constexpr const char* kBacktraceEnvVar = "QUILLARBOR_BACKTRACE";

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the current hook with `hook` (the default report on standard error
// when `hook` is empty) and returns the hook that was installed before.
PanicHook set_panic_hook(PanicHook hook);

// Keeps one panic record (format_panic_record's text plus a final line
// break) wherever the application keeps them (`panic.log` in the data
// directory). May run on several threads at once; failures are its own.
using PanicRecordWriter = std::function<void(std::string_view record)>;

// Installs the hook that hands the panic record to `write_record` and then
// calls the hook that was installed before it. A writer that throws is
// ignored: the previous hook still runs.
void install_panic_hook(PanicRecordWriter write_record);

// "[panic] thread '<name>' panicked at <file>:<line>:<column>: <message>\n<backtrace>"
// (the hook adds the final line break when it appends the record).
[[nodiscard]] std::string format_panic_record(const PanicInfo& info);

// Builds the PanicInfo for the calling thread (with a backtrace when capture
// is on) and runs the current hook.
void report_panic(const std::string& message, std::source_location location);

// For task boundaries: turns an exception that escaped a task into the panic
// message. A Panic was already reported when it was raised; any other
// exception is reported here, at `boundary`. Returns the panic message.
std::string report_escaped_exception(const std::exception_ptr& error, std::source_location boundary);

}  // namespace qz
