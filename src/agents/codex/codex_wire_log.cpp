/*
 * Writes the traffic of one Codex session to a file, one JSON record per line. open_codex_wire_log
 * prepares the folder, prunes old logs and returns a shared handle, or null when a step fails.
 * After that, record_line turns each line into a record through codex_wire_record, which redacts
 * first and shortens second, and appends it under the lock. codex_wire_log_enabled only answers
 * whether logging is wanted; opening does not ask it, so the caller has to.
 */
#include "agents/codex/codex_wire_log.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/time/clock.hpp"
#include "core/utf8.hpp"
#include "core/write_all.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/safe_open.hpp"
#include "settings/settings_store.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::codex {

namespace codex_wire_log_detail {

constexpr std::string_view kRedacted = "[redacted]";

// Compares without case, "_" or "-", so "api-key", "API_KEY" and "apiKey" all become "apikey" and
// match on "key". The match is on the end of the name: "totalTokens" ends in "tokens" and stays.
// "answers" must be the whole name.
bool is_secret_member_name(std::string_view name) {
  std::string lower;
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return lower.ends_with("token") || lower.ends_with("key") || lower.ends_with("secret") ||
         lower.ends_with("password") || lower == "answers";
}

// True when something was replaced.
bool redact_members(json::Value& value) {
  bool changed = false;
  if (auto* object = value.as_object()) {
    for (auto& [name, member] : *object) {
      // Null, booleans and numbers stay readable even under a matching name. Text, objects and
      // arrays are replaced whole, so nothing inside them is walked.
      const bool scalar_without_text = member.is_null() || member.is_bool() || member.is_number();
      if (is_secret_member_name(name) && !scalar_without_text) {
        member = json::Value(kRedacted);
        changed = true;
      } else {
        // The recursive call stands before the "||" on purpose: the other way round, the first
        // change would short-circuit the walk and leave later members unredacted.
        changed = redact_members(member) || changed;
      }
    }
  } else if (auto* array = value.as_array()) {
    for (auto& item : *array) changed = redact_members(item) || changed;
  }
  return changed;
}

// The line as it may be stored: JSON lines lose their secrets, other lines
// are kept.
std::string redacted_line(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  // Plain text such as most stderr output is let through here without the cost of a parse.
  if (first == std::string_view::npos || line[first] != '{') return std::string(line);
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::string(line);
  bool changed = false;
  auto* object = parsed->as_object();
  if (const auto* method = object->find("method"); method != nullptr && method->is_string() &&
                                                   method->as_string()->starts_with("account/login")) {
    // The whole params value of a login goes, whatever its members are called, so this does not
    // depend on the name rule below.
    if (auto* params = object->find("params"); params != nullptr && !params->is_null()) {
      *params = json::Value(kRedacted);
      changed = true;
    }
  }
  changed = redact_members(*parsed) || changed;
  // An unchanged line is stored with its own bytes; only a changed one is written anew from the
  // parsed value, which may alter its spacing.
  return changed ? json::to_string(*parsed) : std::string(line);
}

bool is_kept_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Best effort: a folder that cannot be listed ends the pruning, and a file whose time cannot be
// read is neither counted nor removed.
void prune_wire_logs(const std::filesystem::path& folder) {
  struct Entry {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
  };
  std::vector<Entry> entries;
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return;
  for (const auto& item : listing) {
    if (item.path().extension() != ".jsonl") continue;
    std::error_code stat_error;
    const auto modified = item.last_write_time(stat_error);
    if (stat_error) continue;
    entries.push_back({item.path(), modified});
  }
  if (entries.size() <= kWireLogsKept) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  // Newest come first, so everything from index 10 on is the oldest part: with 12 logs, the
  // entries at 10 and 11 are removed.
  for (std::size_t i = kWireLogsKept; i < entries.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(entries[i].path, ignored);
  }
}

}  // namespace codex_wire_log_detail

bool codex_wire_log_enabled() {
  // Only "1" decides here. Any other value, "0" included, falls through to the setting and does
  // not switch logging off.
  if (const char* value = std::getenv("QZ_CODEX_WIRE_LOG"); value != nullptr && std::string_view(value) == "1") {
    return true;
  }
  auto settings = settings::load_app_settings();
  return settings.has_value() && settings->codex_debug_logging_enabled;
}

std::string codex_wire_log_file_name(std::string_view session_id, std::int64_t opened_ms) {
  std::string safe;
  for (std::size_t i = 0; i < session_id.size();) {
    const char c = session_id[i];
    if (codex_wire_log_detail::is_kept_in_name(c)) {
      safe.push_back(c);
      ++i;
      continue;
    }
    // One "_" per character, however many bytes it takes.
    const auto length = utf8_sequence_length(session_id, i);
    safe.push_back('_');
    // A length of 0 still moves one byte on, otherwise the loop would never end. For example
    // "ab/é" opened at 5 gives "codex-wire-ab__-5.jsonl", the two bytes of "é" making one "_".
    i += length == 0 ? 1 : length;
  }
  return fmt::format("codex-wire-{}-{}.jsonl", safe, opened_ms);
}

std::string codex_wire_record(std::int64_t ts_ms, std::string_view direction, std::string_view line,
                              bool keep_line_end) {
  const bool ended = line.ends_with('\n');
  while (line.ends_with('\n')) line.remove_suffix(1);
  // Redaction runs before the length is measured and the text cut, so a cut can't split a secret
  // into a piece that no longer matches.
  std::string stored = utils::redact_bridge_capability_urls(codex_wire_log_detail::redacted_line(line));
  if (keep_line_end && ended) stored.push_back('\n');
  // Counted after redaction and with the kept line feed, so "original_bytes" is the size of the
  // stored text before shortening, not that of the raw line.
  const std::size_t n = stored.size();
  std::string text;
  json::Writer writer(text);
  writer.begin_object();
  writer.key("ts_ms");
  writer.integer(ts_ms);
  writer.key("dir");
  writer.string(direction);
  writer.key("line");
  if (n <= kWireRecordLimit) {
    writer.string(stored);
  } else {
    // Two kept parts of 131041 bytes and the marker of 62 make exactly 262144, the limit. A byte
    // of the form 10xxxxxx continues a UTF-8 character, so the head cut moves back to a
    // character's start and the tail cut moves forward to one; the result can only get shorter.
    std::size_t head = kWireRecordKeep;
    while (head > 0 && (static_cast<unsigned char>(stored[head]) & 0xC0U) == 0x80U) --head;
    std::size_t tail = n - kWireRecordKeep;
    while (tail < n && (static_cast<unsigned char>(stored[tail]) & 0xC0U) == 0x80U) ++tail;
    std::string shortened = stored.substr(0, head);
    shortened += kWireRecordMarker;
    shortened.append(stored, tail);
    writer.string(shortened);
    writer.key("truncated");
    writer.boolean(true);
    writer.key("original_bytes");
    writer.integer(static_cast<std::uint64_t>(n));
  }
  writer.end_object();
  return text;
}

void CodexWireLog::record_line(std::string_view direction, std::string_view line) {
  // The record is complete, line feed included, before the lock is taken, so the lock covers only
  // the write. Since the time is read earlier too, records of different threads may stand slightly
  // out of time order.
  std::string record = codex_wire_record(time::unix_millis(), direction, line, keep_line_ends_);
  record.push_back('\n');
  auto file = file_.lock();
  if (!*file) return;
  (void)write_all(file->get(), record);
}

CodexWireLogHandle open_codex_wire_log(const std::string& session_id, std::int64_t opened_ms,
                                       std::optional<std::filesystem::path> data_dir) {
  if (!data_dir) data_dir = platform::resolve_app_paths().data;
  if (!data_dir) return nullptr;
  const auto folder = *data_dir / "codex-wire-logs";
  if (!fs::create_private_dirs(folder).has_value()) return nullptr;
  // Pruning comes before the new file exists, so the new log is never a candidate, and the folder
  // can hold eleven logs afterwards.
  codex_wire_log_detail::prune_wire_logs(folder);
  auto path = folder / codex_wire_log_file_name(session_id, opened_ms);
  auto file = fs::open_for_append(path, 0600);
  if (!file) return nullptr;
  return std::make_shared<CodexWireLog>(std::move(path), std::move(*file));
}

}  // namespace qz::agents::codex
