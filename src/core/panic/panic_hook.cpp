#include "core/panic/panic_hook.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/panic/panic.hpp"
#include "core/panic/stack_frames.hpp"
#include "core/panic/thread_name.hpp"
#include "core/write_all.hpp"

namespace qz {
namespace {

struct PanicHookRegistry {
  std::mutex mutex;
  std::shared_ptr<const PanicHook> hook;
};

// Leaked on purpose: a panic may arrive on any thread while statics are being
// destroyed at exit.
PanicHookRegistry& panic_hook_registry() {
  static auto* registry = new PanicHookRegistry();
  return *registry;
}

// Whether this thread is running the hook. Read and written only by
// run_panic_hook, which is never inlined: QZ_PANIC may stand in a coroutine
// of this library (a second join of a task), and a thread_local's address
// taken inside a coroutine body may be kept across a suspension and used on
// the thread that resumes it.
thread_local bool tls_in_panic_hook = false;

void default_panic_report(const PanicInfo& info) {
  std::string text = fmt::format("\nthread '{}' panicked at {}:{}:{}:\n{}\n", info.thread_name, info.file,
                                 info.line, info.column, info.message);
  if (info.backtrace == kDisabledBacktrace) {
    text += fmt::format("note: run with `{}=1` environment variable to display a backtrace\n", kBacktraceEnvVar);
  } else {
    text += info.backtrace;
    text += '\n';
  }
  (void)write_all(STDERR_FILENO, text);  // nowhere left to report a failure
}

bool is_backtrace_enabled() {
  const char* value = std::getenv(kBacktraceEnvVar);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::string capture_backtrace_text() {
  if (!is_backtrace_enabled()) return kDisabledBacktrace;
  // Addresses first, while the stack is that of the panic; naming them reads
  // debug information, which this thread may do here (no signal context).
  const CapturedFrames frames = capture_stack_frames();
  return describe_stack_frames(frames);
}

[[gnu::noinline]] void run_panic_hook(const PanicInfo& info) {
  if (tls_in_panic_hook) return;  // a panic inside the hook itself
  std::shared_ptr<const PanicHook> hook;
  {
    auto& registry = panic_hook_registry();
    std::lock_guard lock(registry.mutex);
    hook = registry.hook;
  }
  tls_in_panic_hook = true;
  try {
    if (hook && *hook) {
      (*hook)(info);
    } else {
      default_panic_report(info);
    }
  } catch (...) {
    // A failing hook must not turn one panic into another.
  }
  tls_in_panic_hook = false;
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  auto& registry = panic_hook_registry();
  std::shared_ptr<const PanicHook> previous;
  {
    std::lock_guard lock(registry.mutex);
    previous = std::exchange(registry.hook, hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr);
  }
  if (previous && *previous) return *previous;
  return default_panic_report;
}

void install_panic_hook(PanicRecordWriter write_record) {
  auto& registry = panic_hook_registry();
  std::lock_guard lock(registry.mutex);
  // Taken under the same lock as the replacement: no panic can see a half-made chain.
  PanicHook previous = registry.hook && *registry.hook ? *registry.hook : PanicHook(default_panic_report);
  registry.hook = std::make_shared<const PanicHook>(
      [write = std::move(write_record), previous = std::move(previous)](const PanicInfo& info) {
        try {
          if (write) write(format_panic_record(info) + "\n");
        } catch (...) {
          // Writing failed: the previous hook still reports.
        }
        previous(info);
      });
}

std::string format_panic_record(const PanicInfo& info) {
  return fmt::format("[panic] thread '{}' panicked at {}:{}:{}: {}\n{}", info.thread_name, info.file, info.line,
                     info.column, info.message, info.backtrace);
}

void report_panic(const std::string& message, std::source_location location) {
  PanicInfo info;
  info.thread_name = current_thread_name().value_or(kUnnamedThread);
  info.message = message;
  info.file = location.file_name();
  info.line = location.line();
  info.column = location.column();
  info.backtrace = capture_backtrace_text();
  run_panic_hook(info);
}

std::string report_escaped_exception(const std::exception_ptr& error, std::source_location boundary) {
  try {
    std::rethrow_exception(error);
  } catch (const Panic& panic) {
    return panic.message();
  } catch (const std::exception& exception) {
    std::string message = exception.what();
    report_panic(message, boundary);
    return message;
  } catch (...) {
    report_panic(kNonStringPanicPayload, boundary);
    return kNonStringPanicPayload;
  }
}

void panic_at(std::string message, std::source_location location) {
  report_panic(message, location);
  throw Panic(std::move(message), location);
}

}  // namespace qz
