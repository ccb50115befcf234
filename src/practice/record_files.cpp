/*
 * Reads and writes the JSON record files and answers small questions about paths and dates. A read
 * goes from the file's bytes through the UTF-8 check to the decoder, and the first step that fails
 * returns a message with the label and path. Updates of one cabinet are kept apart by a mutex per
 * root, which the caller must take: the read and write functions do not lock.
 */
#include "practice/record_files.hpp"

#include <ctime>
#include <map>
#include <memory>
#include <system_error>

#include "core/time/time_text.hpp"
#include "core/utf8.hpp"

namespace qz::practice {

std::string now_rfc3339() {
  return time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
}

// The link itself is looked at, not its target, so a dangling link counts as present.
bool path_has_metadata(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return !error && std::filesystem::exists(status);
}

bool is_special_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A path whose status cannot be read counts as not special.
  if (error) return false;
  return std::filesystem::is_fifo(status) || std::filesystem::is_socket(status) ||
         std::filesystem::is_block_file(status) || std::filesystem::is_character_file(status);
}

std::string today_local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The mutex is not recursive: a thread that holds a root's lock must not ask for it again.
std::unique_lock<std::mutex> lock_cabinet(const std::filesystem::path& root) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> per_root;
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(root, error);
  // Different spellings of one folder should give one key; even the fallback turns "a/./b" into
  // "a/b".
  const std::string key = error ? root.lexically_normal().string() : canonical.string();
  std::mutex* mutex = nullptr;
  {
    std::lock_guard table(table_mutex);
    auto& slot = per_root[key];
    // Entries are never removed and each mutex has its own allocation, so the pointer stays valid
    // once the table is unlocked. The wait below happens outside the table lock, so a busy cabinet
    // does not hold up the others.
    if (!slot) slot = std::make_unique<std::mutex>();
    mutex = slot.get();
  }
  return std::unique_lock(*mutex);
}

StudioResult write_json_text(const std::filesystem::path& target, const std::string& compact_text) {
  return settings::replace_json_file_text(target, compact_text);
}

StudioResult require_directory(const std::filesystem::path& path, std::string_view label) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return fail(std::string(label) + " does not exist: " + path.string());
  if (!std::filesystem::is_directory(status)) {
    return fail(std::string(label) + " is not a directory: " + path.string());
  }
  return {};
}

StudioValue<std::string> read_record_text(const std::filesystem::path& path, std::string_view label) {
  auto text = fs::read_file(path);
  if (!text) return fail("Failed to read " + std::string(label) + " at " + path.string() + ": " + text.error().io.display());
  // A record is read as text: bytes that are not UTF-8 fail the read, before
  // any parsing.
  if (!is_valid_utf8(*text)) {
    return fail("Failed to read " + std::string(label) + " at " + path.string() +
                ": stream did not contain valid UTF-8");
  }
  return std::move(*text);
}

std::string parse_failure(const std::filesystem::path& path, std::string_view label, const json::JsonError& error) {
  return "Failed to parse " + std::string(label) + " at " + path.string() + ": " + error.display();
}

StudioValue<CabinetRecord> read_cabinet_json(const std::filesystem::path& root) {
  // The folder is checked first, so that a missing folder is told apart from one without a
  // cabinet.json.
  QZ_TRY_VOID(require_directory(root, "Cabinet"));
  const auto file = root / "cabinet.json";
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    return fail("No cabinet.json found at " + root.string() +
                ". Pick a folder that already contains a cabinet, or create a new one.");
  }
  return read_json_record<CabinetRecord>(file, "cabinet.json");
}

StudioValue<ClientRecord> read_client_json(const std::filesystem::path& path) {
  return read_json_record<ClientRecord>(path, "client.json");
}

StudioValue<CaseRecord> read_case_json(const std::filesystem::path& path) {
  return read_json_record<CaseRecord>(path, "case.json");
}

}  // namespace qz::practice
