/*
 * Hands log records to the attached test captures and to the file writer, or to a bounded queue
 * while there is no writer. One lock in LogState covers all of this, so a record is delivered
 * completely before the next. Installing a writer replays the queue into it. The level threshold
 * that enabled() reads without the lock is recomputed when a writer is installed and when a
 * capture comes or goes.
 */
#include "core/log/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/log/capture_logs.hpp"
#include "core/log/file_sink.hpp"
#include "core/utf8.hpp"

namespace qz::log {

namespace testing {
struct CaptureLogs::Store {
  // Set before the store is registered and not changed afterwards, so write() reads it without the
  // store's mutex.
  Level level;
  mutable std::mutex mutex;
  mutable std::condition_variable added;
  std::vector<CapturedRecord> records;
};
}  // namespace testing

namespace {

struct PendingRecord {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string target;
  std::string message;
};

struct LogState {
  std::mutex mutex;
  RecordWriter file;
  std::unique_ptr<spdlog::formatter> formatter;
  // Also decides what is queued before a writer is installed.
  Level file_level = Level::kInfo;
  std::deque<PendingRecord> pending;
  std::size_t dropped = 0;
  std::vector<std::shared_ptr<testing::CaptureLogs::Store>> captures;
  // The least severe level anyone wants; read without the lock by enabled().
  std::atomic<int> threshold{static_cast<int>(Level::kInfo)};
};

// Leaked on purpose: records may still be written by other threads while the
// process exits.
LogState& log_state() {
  static auto* state = new LogState();
  return *state;
}

void cut_long_message(std::string& message) {
  if (message.size() <= kMaxRecordMessageBytes) return;
  message.resize(utf8_prefix(message, kMaxRecordMessageBytes).size());
  // The ellipsis adds three bytes, so a cut message can reach 8195 bytes.
  message += "\xE2\x80\xA6";
}

// A smaller number is more severe: with limit kInfo (3), kWarn (2) passes and kDebug (4) does not.
bool level_passes(Level level, Level limit) { return static_cast<int>(level) <= static_cast<int>(limit); }

// Takes the largest number, which is the least severe level: a file at kInfo (3) and a capture at
// kTrace (5) give 5. The caller must hold the state lock, as the captures are walked here.
void recompute_threshold(LogState& state) {
  int threshold = static_cast<int>(state.file_level);
  for (const auto& capture : state.captures) threshold = std::max(threshold, static_cast<int>(capture->level));
  state.threshold.store(threshold, std::memory_order_relaxed);
}

const char* level_label(Level level) {
  switch (level) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
  }
  return "INFO";
}

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::kError: return spdlog::level::err;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kInfo: return spdlog::level::info;
    case Level::kDebug: return spdlog::level::debug;
    case Level::kTrace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// Needs the state lock, a writer and a formatter. The level is checked again because queued
// records were accepted under the earlier file_level.
void write_to_file(LogState& state, const PendingRecord& record) {
  if (!level_passes(record.level, state.file_level)) return;
  std::string payload = fmt::format("[{}][{}] {}", record.target, level_label(record.level), record.message);
  // The spdlog message only refers to payload, which must therefore live until formatting is done.
  spdlog::details::log_msg msg(record.time, spdlog::source_loc{}, "", spdlog_level(record.level), payload);
  try {
    spdlog::memory_buf_t line;
    state.formatter->format(msg, line);
    state.file(std::string_view(line.data(), line.size()));
  } catch (...) {
    // A full disk must not take the caller down; the record is lost.
  }
}

}  // namespace

bool enabled(Level level) {
  // A thread may briefly see an old threshold. That only affects whether a record gets built,
  // since write() compares levels again under the lock.
  return static_cast<int>(level) <= log_state().threshold.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string message) {
  auto& state = log_state();
  cut_long_message(message);
  // The time is taken before waiting for the lock, so records from different threads may be stored
  // slightly out of time order.
  PendingRecord record{std::chrono::system_clock::now(), level, std::string(target), std::move(message)};
  std::lock_guard lock(state.mutex);
  for (const auto& capture : state.captures) {
    if (!level_passes(level, capture->level)) continue;
    {
      // Taken inside the state lock. The reading methods of CaptureLogs take this mutex alone, so
      // the two cannot be locked in opposite order.
      std::lock_guard capture_lock(capture->mutex);
      capture->records.push_back({level, record.target, record.message});
    }
    capture->added.notify_all();
  }
  if (state.file) {
    write_to_file(state, record);
    return;
  }
  // The threshold may have been lowered for a capture, so records too detailed for the file are
  // kept out of the queue here.
  if (!level_passes(level, state.file_level)) return;
  if (state.pending.size() >= kPendingRecordLimit) {
    state.pending.pop_front();
    ++state.dropped;
  }
  state.pending.push_back(std::move(record));
}

void install_record_writer(RecordWriter writer, Level level) {
  auto formatter =
      std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc);
  auto& state = log_state();
  std::lock_guard lock(state.mutex);
  state.file = std::move(writer);
  state.formatter = std::move(formatter);
  state.file_level = level;
  recompute_threshold(state);
  // An empty writer detaches the file: the queue stays, and later records are added to it again.
  if (!state.file) return;
  if (state.dropped > 0) {
    // The notice carries the time of the oldest record kept, so the times in the file still run
    // forward.
    auto first_time = state.pending.empty() ? std::chrono::system_clock::now() : state.pending.front().time;
    write_to_file(state, PendingRecord{first_time, Level::kWarn, "quillarbor_lib::core::log",
                                       fmt::format("[log] {} record(s) written before the log file existed were "
                                                   "dropped",
                                                   state.dropped)});
    state.dropped = 0;
  }
  // The lock is held throughout, so new records wait and land after the replayed ones.
  for (const auto& record : state.pending) write_to_file(state, record);
  state.pending.clear();
}

namespace testing {

CaptureLogs::CaptureLogs(Level level) : store_(std::make_shared<Store>()) {
  store_->level = level;
  auto& state = log_state();
  std::lock_guard lock(state.mutex);
  state.captures.push_back(store_);
  recompute_threshold(state);
}

CaptureLogs::~CaptureLogs() {
  auto& state = log_state();
  std::lock_guard lock(state.mutex);
  std::erase(state.captures, store_);
  recompute_threshold(state);
}

std::vector<CapturedRecord> CaptureLogs::records() const {
  std::lock_guard lock(store_->mutex);
  return store_->records;
}

std::vector<std::string> CaptureLogs::messages() const {
  std::vector<std::string> messages;
  // records() returns a copy, so moving the texts out leaves the store intact.
  for (auto& record : records()) messages.push_back(std::move(record.message));
  return messages;
}

bool CaptureLogs::contains(Level level, std::string_view text) const {
  std::lock_guard lock(store_->mutex);
  return std::any_of(store_->records.begin(), store_->records.end(), [&](const CapturedRecord& record) {
    return record.level == level && record.message.find(text) != std::string::npos;
  });
}

bool CaptureLogs::wait_for(Level level, std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(store_->mutex);
  // The condition is tested before the first wait, so a record captured earlier returns true at
  // once. The mutex is released while waiting, which lets write() add records.
  return store_->added.wait_for(lock, timeout, [&] {
    // The search is repeated here because contains() would lock the mutex this thread already
    // holds.
    return std::any_of(store_->records.begin(), store_->records.end(), [&](const CapturedRecord& record) {
      return record.level == level && record.message.find(text) != std::string::npos;
    });
  });
}

}  // namespace testing

}  // namespace qz::log
