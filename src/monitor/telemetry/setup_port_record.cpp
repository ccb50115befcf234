/*
 * Keeps a JSON record of the port each set-up file was written with, and compares it with the
 * files on disk. Writing reads the old record, carries over the entries that still hold, adds the
 * new ones and replaces the record as a whole. The two readers take either the fallback port or
 * the list of files from it. All three share one mutex around their access to the record, and a
 * record that cannot be read acts as an empty one.
 */
#include "monitor/telemetry/setup_port_record.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <system_error>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "monitor/telemetry/telemetry_receiver.hpp"
#include "monitor/utf8_text.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::monitor::telemetry {

namespace {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::monitor_telemetry";
// A set-up file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kSetupFileReadLimit = 1 << 20;

// read_record does not take this lock itself, so its callers hold it first. The mutex is not
// recursive: a function holding it must not call another one here that locks it.
std::mutex& record_lock() {
  static std::mutex lock;
  return lock;
}

// Takes null so that the result of a find can be passed straight in. The range is checked before
// the cast, since 69854 would otherwise narrow to 4318.
std::optional<std::uint16_t> as_port(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const auto number = value->as_u64();
  if (!number || *number == 0 || *number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

// A missing, unreadable or malformed record is an empty one: it only
// steers a choice of port and a notice.
json::Object read_record(const std::filesystem::path& record) {
  auto text = fs::read_file(record, {.no_follow = true, .max_bytes = kSetupFileReadLimit});
  if (!text) return {};
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return {};
  return std::move(*parsed->as_object());
}

// Whether `text` names the receiver at `port` (not merely a port that
// starts with its digits).
bool names_endpoint(std::string_view text, std::uint16_t port) {
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
  for (std::size_t at = text.find(endpoint); at != std::string_view::npos; at = text.find(endpoint, at + 1)) {
    const std::size_t after = at + endpoint.size();
    if (after == text.size() || std::isdigit(static_cast<unsigned char>(text[after])) == 0) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path setup_ports_record(const std::filesystem::path& secrets_store) {
  return secrets_store.parent_path() / kSetupPortsFileName;
}

void note_written_setup_files(const std::filesystem::path& record, const std::vector<std::filesystem::path>& files,
                              std::uint16_t port) {
  if (files.empty()) return;
  // Held from the read to the write, so that two callers cannot each start from the same old
  // record and lose the other's entries.
  const std::scoped_lock guard(record_lock());
  json::Object content = read_record(record);
  json::Object kept;
  if (const json::Value* known = content.find("files"); known != nullptr && known->is_object()) {
    for (const auto& [path, value] : *known->as_object()) {
      std::error_code error;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as
      // present. The error code form reports a failure without throwing.
      if (as_port(&value) && std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        kept.insert_or_assign(path, value);
      }
    }
  }
  // Runs after the old entries are copied, so a file written again takes the new port.
  for (const auto& file : files) kept.insert_or_assign(to_valid_utf8(file.string()), port);
  json::Object updated;
  std::optional<std::uint16_t> fallback = as_port(content.find("fallbackPort"));
  // Writing with kTelemetryPort leaves an earlier fallback alone: after 5000 and then
  // kTelemetryPort, the record still says 5000.
  if (port != kTelemetryPort) fallback = port;
  if (fallback) updated.insert_or_assign("fallbackPort", *fallback);
  updated.insert_or_assign("files", std::move(kept));
  (void)fs::create_private_dirs(record.parent_path());  // a failure shows in the write
  if (auto written = fs::write_file_atomically(record, json::to_string(json::Value(std::move(updated)))); !written) {
    QZ_LOG_WARN(kLogTarget, "[telemetry] could not record the port of the set-up files: {}",
                written.error().display());
  }
}

std::optional<std::uint16_t> setup_fallback_port(const std::filesystem::path& record) {
  const std::scoped_lock guard(record_lock());
  const json::Object content = read_record(record);
  return as_port(content.find("fallbackPort"));
}

std::vector<OutdatedSetupFile> outdated_setup_files(const std::filesystem::path& record,
                                                    std::uint16_t receiver_port) {
  json::Object content;
  {
    // The lock covers just the record; the set-up files are read after it is released, so slow
    // reads do not hold up a writer.
    const std::scoped_lock guard(record_lock());
    content = read_record(record);
  }
  std::vector<OutdatedSetupFile> outdated;
  const json::Value* files = content.find("files");
  if (files == nullptr || !files->is_object()) return outdated;
  for (const auto& [path, value] : *files->as_object()) {
    const auto port = as_port(&value);
    if (!port || *port == receiver_port) continue;
    auto text = fs::read_file(path, {.no_follow = true, .max_bytes = kSetupFileReadLimit});
    // The record alone is not proof: a file that was edited to another endpoint, or can no longer
    // be read, is not reported.
    if (text && names_endpoint(*text, *port)) outdated.push_back({.path = path, .port = *port});
  }
  std::sort(outdated.begin(), outdated.end(),
            [](const OutdatedSetupFile& a, const OutdatedSetupFile& b) { return a.path < b.path; });
  return outdated;
}

}  // namespace qz::monitor::telemetry
