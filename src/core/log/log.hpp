#pragma once
// Logging facade. Every record has a level, a target ("quillarbor_lib::<module
// path>", for example "quillarbor_lib::storage::database") and a message that
// usually begins with a bracketed area tag ("[database] ...").
//
//   QZ_LOG_INFO("quillarbor_lib::storage::database", "[database] opened {}", path);
//
// Records logged before the file sink is installed are buffered and replayed
// into it once it exists. Never log secrets: run them through the redaction
// helper first.

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace qz::log {

enum class Level { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

// Whether a record of this level would be written at all (cheap).
bool enabled(Level level);

// Writes one record. Callable from any thread.
void write(Level level, std::string_view target, std::string message);

template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qz::log

#define QZ_LOG_ERROR(target, ...) ::qz::log::logf(::qz::log::Level::kError, target, __VA_ARGS__)
#define QZ_LOG_WARN(target, ...) ::qz::log::logf(::qz::log::Level::kWarn, target, __VA_ARGS__)
#define QZ_LOG_INFO(target, ...) ::qz::log::logf(::qz::log::Level::kInfo, target, __VA_ARGS__)
#define QZ_LOG_DEBUG(target, ...) ::qz::log::logf(::qz::log::Level::kDebug, target, __VA_ARGS__)
#define QZ_LOG_TRACE(target, ...) ::qz::log::logf(::qz::log::Level::kTrace, target, __VA_ARGS__)
