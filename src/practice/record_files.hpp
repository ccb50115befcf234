#pragma once
// How the studio writes and reads its JSON record files: one writer (a unique
// temporary, flushed, renamed over the target) and one reader whose messages
// name the file by its label, plus the lock every read-modify-write of one
// cabinet's files takes.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "platform/fs/read_file.hpp"
#include "practice/studio_records.hpp"
#include "settings/json_file.hpp"

namespace qz::practice {

using StudioResult = Result<void, std::string>;
template <class T>
using StudioValue = Result<T, std::string>;

// The current UTC time with a "+00:00" offset and only as many fraction
// digits (0, 3, 6 or 9) as needed.
[[nodiscard]] std::string now_rfc3339();
// Whether anything (a file, a folder, a link) stands at `path`, as far as
// its metadata can be read.
[[nodiscard]] bool path_has_metadata(const std::filesystem::path& path);
// Whether `path` (its link followed) is a named pipe, a socket or a device:
// reading one waits on another process or never ends, and it holds no
// document to copy.
[[nodiscard]] bool is_special_file(const std::filesystem::path& path);

// Today's date in the local time zone, "YYYY-MM-DD": the names of generated
// documents and of backups.
[[nodiscard]] std::string today_local_date();

// Serialises every read-modify-write of the files of one cabinet (keyed by
// its canonical root). Held for one such update and never across anything
// but that cabinet's file I/O; nothing else is taken under it.
[[nodiscard]] std::unique_lock<std::mutex> lock_cabinet(const std::filesystem::path& root);

StudioResult write_json_text(const std::filesystem::path& target, const std::string& compact_text);

template <class T>
StudioResult write_json_atomic(const std::filesystem::path& target, const T& record) {
  return write_json_text(target, json::encode_text(record));
}

// "{label} does not exist: {path}" / "{label} is not a directory: {path}".
StudioResult require_directory(const std::filesystem::path& path, std::string_view label);

StudioValue<std::string> read_record_text(const std::filesystem::path& path, std::string_view label);
std::string parse_failure(const std::filesystem::path& path, std::string_view label, const json::JsonError& error);

template <class T>
StudioValue<T> read_json_record(const std::filesystem::path& path, std::string_view label) {
  QZ_TRY(std::string text, read_record_text(path, label));
  auto decoded = json::decode_text<T>(text);
  if (!decoded) return fail(parse_failure(path, label, decoded.error()));
  return std::move(*decoded);
}

StudioValue<CabinetRecord> read_cabinet_json(const std::filesystem::path& root);
StudioValue<ClientRecord> read_client_json(const std::filesystem::path& path);
StudioValue<CaseRecord> read_case_json(const std::filesystem::path& path);

}  // namespace qz::practice
