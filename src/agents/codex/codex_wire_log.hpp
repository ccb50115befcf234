#pragma once
// The Codex wire log: every line written to a Codex app-server and read from
// its standard output and standard error, one JSON record per line
// ({"ts_ms","dir","line"[,"truncated","original_bytes"]}) in
// <data dir>/codex-wire-logs/codex-wire-<session>-<ms>.jsonl, a file of 0600 in
// a folder of 0700. Off unless QZ_CODEX_WIRE_LOG is exactly "1" or the
// setting codexDebugLoggingEnabled is on.
//
// Secrets never reach the file: in JSON lines the params of a login request,
// the members "answers" and every member whose name ends in "token", "key",
// "secret" or "password" (any case) are replaced by "[redacted]", and in
// every line the capability after each "/pc-mcp/" by "<redacted>".
//
// Every failure is silent and only stops the logging. The three pump tasks
// of one process share the handle; a mutex keeps each record whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/guarded.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::codex {

inline constexpr std::size_t kWireRecordLimit = 262144;
inline constexpr std::size_t kWireRecordKeep = 131041;
inline constexpr std::string_view kWireRecordMarker = "\n...[Quillarbor wire record truncated; head/tail retained]...\n";
inline constexpr std::size_t kWireLogsKept = 10;

class CodexWireLog {
 public:
  // `keep_line_ends`: a "send" record keeps the line feed that ends the line
  // written (the ACP agents' log); the Codex log leaves it out.
  CodexWireLog(std::filesystem::path path, fs::UniqueFd file, bool keep_line_ends = false)
      : path_(std::move(path)), file_(std::move(file)), keep_line_ends_(keep_line_ends) {}

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // `direction` is "send", "recv" or "stderr".
  void record_line(std::string_view direction, std::string_view line);

 private:
  std::filesystem::path path_;
  sync::Guarded<fs::UniqueFd> file_;
  bool keep_line_ends_ = false;
};

using CodexWireLogHandle = std::shared_ptr<CodexWireLog>;

// QZ_CODEX_WIRE_LOG exactly "1", else the setting (a failed load is off).
[[nodiscard]] bool codex_wire_log_enabled();

// Prunes the folder to the ten newest ".jsonl" files, then opens the new file
// for appending; nothing when any step fails. `data_dir` nothing: resolved
// from the environment.
[[nodiscard]] CodexWireLogHandle open_codex_wire_log(const std::string& session_id, std::int64_t opened_ms,
                                                     std::optional<std::filesystem::path> data_dir = std::nullopt);

// "codex-wire-<id>-<ms>.jsonl", every character of the id other than an
// ASCII letter, digit or "-" replaced by one "_".
[[nodiscard]] std::string codex_wire_log_file_name(std::string_view session_id, std::int64_t opened_ms);

// The record text without its line feed (for tests and the writer). The
// line's own line feeds at its end are left out, or, with `keep_line_end`,
// one is kept.
[[nodiscard]] std::string codex_wire_record(std::int64_t ts_ms, std::string_view direction, std::string_view line,
                                            bool keep_line_end = false);

}  // namespace qz::agents::codex
