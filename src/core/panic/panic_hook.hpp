#pragma once
// The process-wide panic hook and the records it writes.
//
// Every panic runs the current hook exactly once, on the panicking thread:
// QZ_PANIC runs it before throwing, and the task boundaries run it for any
// other exception that escapes a task. The hook may run on several threads at
// the same time. A hook that panics itself is not re-entered.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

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

// Installs the hook that appends the panic record to `panic.log` in the data
// directory and then calls the hook that was installed before it. The data
// directory is resolved afresh on every panic; when there is none, or it
// cannot be created, or the file cannot be written, only the previous hook
// runs. Every failure while writing is ignored.
using DataDirResolver = std::function<std::optional<std::filesystem::path>()>;
void install_panic_hook(DataDirResolver resolve_data_dir);
void install_panic_hook(std::filesystem::path data_dir);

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
