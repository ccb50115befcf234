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
//
// A message longer than kMaxRecordMessageBytes is cut on a character boundary
// and ends in "…": one record that quotes a huge agent line must not flood
// the capped log file and push its history out.

#include <fmt/core.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qz::log {

enum class Level { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

inline constexpr std::size_t kMaxRecordMessageBytes = 8192;

// For a log argument that may be huge (a line an agent wrote): a view short
// enough that formatting it copies no more than the record keeps. It may end
// inside a character; the record's own cut, which always falls before its
// end, then removes that.
[[nodiscard]] inline std::string_view clip(std::string_view text) {
  return text.substr(0, kMaxRecordMessageBytes + 1);
}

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
