/*
 * Stores observations as redacted JSON lines in a file that grows by appends and is rewritten only
 * when it exceeds a limit. An append encodes its record first, then writes and flushes it under
 * the mutex of that journal path. Compaction takes the same mutex, parses the lines, encodes the
 * records again and swaps in the newest ones that fit. Loading shares the line reader and parser
 * with compaction but takes no mutex.
 */
#include "project_context/store/observation_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/store_database.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {

// Hands out the one mutex of a journal path, creating it on first use. Entries are never removed
// and the table is never destroyed, so every later caller gets the same mutex, even during static
// destruction.
std::shared_ptr<std::mutex> journal_lock(const std::filesystem::path& journal) {
  static std::mutex table_mutex;
  static auto* const locks = new std::map<std::string, std::shared_ptr<std::mutex>>();
  std::lock_guard lock(table_mutex);
  // The key is made absolute and normalised, so "store/../j" and "j" share a mutex. This works on
  // the text alone: two names linked by a symlink get separate mutexes.
  auto& entry = (*locks)[std::filesystem::absolute(journal).lexically_normal().string()];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

ProjectContextError errno_error(int error) { return ProjectContextError(IoError::from_errno(error)); }

Result<void, ProjectContextError> write_whole(int fd, std::string_view bytes) {
  if (auto written = write_all(fd, bytes); !written.has_value()) return fail(ProjectContextError(written.error()));
  return {};
}

Result<void, ProjectContextError> create_parent(const std::filesystem::path& journal) {
  if (!journal.has_parent_path()) return {};
  if (auto made = fs::create_private_dirs(journal.parent_path()); !made.has_value()) {
    return fail(errno_error(made.error().os_code()));
  }
  return {};
}

// The whole journal as lines (CR before LF removed), or none when it cannot
// be read as UTF-8 text.
std::optional<std::vector<std::string>> read_journal_lines(const std::filesystem::path& journal) {
  // Validity is judged for the whole file: one bad byte anywhere gives none, not a shorter list.
  // Compaction relies on telling this apart from an empty journal.
  auto text = fs::read_file(journal);
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // Only a CR directly before a LF belongs to the line end, so "a\r\nb\r" gives "a" and "b\r".
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return lines;
}

std::vector<AgentObservation> parse_lines(const std::vector<std::string>& lines) {
  std::vector<AgentObservation> records;
  for (const auto& line : lines) {
    // Blank lines are passed over before parsing, so they are not logged as unparseable.
    if (is_blank(line)) continue;
    if (auto record = parse_journal_line(line)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

Result<std::string, ProjectContextError> encode_journal_line(const AgentObservation& observation) {
  AgentObservation copy = observation;
  // Redaction runs on the plain fields before they are serialised, so it sees the text without
  // JSON escapes.
  copy.claim.claim_text = utils::redact_secrets_in_text(copy.claim.claim_text);
  for (auto& path : copy.claim.scope.paths) path = utils::redact_secrets_in_text(path);
  for (auto& evidence : copy.claim.evidence_refs) {
    evidence.source_uri = utils::redact_secrets_in_text(evidence.source_uri);
    if (evidence.path) evidence.path = utils::redact_secrets_in_text(*evidence.path);
  }
  std::string line = serialize_observation(copy);
  // JSON escaping leaves none; one record must stay one line whatever happens.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
}

Result<void, ProjectContextError> append_observation(const std::filesystem::path& journal,
                                                     const AgentObservation& observation) {
  QZ_TRY_VOID(create_parent(journal));
  QZ_TRY(std::string line, encode_journal_line(observation));
  // The line end goes into the same buffer as the record, so both are handed over in one write
  // call.
  line.push_back('\n');
  auto lock = journal_lock(journal);
  std::lock_guard held(*lock);
  // O_APPEND places each write at the current end of the file, O_NOFOLLOW refuses a journal path
  // whose last component is a symlink, and the mode 0600 takes effect only when the file is
  // created.
  fs::UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_valid()) return fail(errno_error(errno));
  QZ_TRY_VOID(write_whole(fd.get(), line));
  // An error here does not prove that the record is absent: its bytes were already written and
  // only the flush failed.
  if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
  return {};
}

std::size_t append_observations(const std::filesystem::path& store_dir,
                                const std::vector<AgentObservation>& observations) {
  const auto journal = store_dir / kJournalFileName;
  // Because the loop stops at the first failure, this count is also the index of the first
  // observation not confirmed as stored.
  std::size_t appended = 0;
  for (const auto& observation : observations) {
    auto done = append_observation(journal, observation);
    if (!done.has_value()) {
      // Appends come from the report tool; its target names them.
      QZ_LOG_DEBUG("quillarbor_lib::project_context::tools::report",
                   "[project-context] observation journal append failed: {}", done.error().display());
      break;
    }
    ++appended;
  }
  return appended;
}

std::optional<AgentObservation> parse_journal_line(std::string_view line) {
  auto record = parse_observation(line);
  if (!record.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "skipping unparseable observation journal line: {}", record.error().display());
    return std::nullopt;
  }
  return std::move(record).value();
}

std::vector<AgentObservation> load_journal_observations(const std::filesystem::path& journal) {
  auto lines = read_journal_lines(journal);
  if (!lines) return {};
  return parse_lines(*lines);
}

Result<std::uint64_t, ProjectContextError> compact_observation_journal(const std::filesystem::path& journal,
                                                                       std::uint64_t limit_bytes) {
  // The mutex is not recursive, so calling append_observation for this journal while it is held
  // would deadlock.
  auto lock = journal_lock(journal);
  std::lock_guard held(*lock);
  std::error_code ec;
  const auto size = std::filesystem::file_size(journal, ec);
  // A missing journal makes file_size fail and counts as nothing to do, not as an error. A size
  // exactly at the limit is left alone too.
  if (ec || size <= limit_bytes) return std::uint64_t{0};
  // The loader's empty answer for an unreadable file must never replace it.
  auto lines = read_journal_lines(journal);
  if (!lines) return fail(ProjectContextError::storage("the observation journal cannot be read"));
  const auto records = parse_lines(*lines);
  std::vector<std::string> encoded;
  encoded.reserve(records.size());
  for (const auto& record : records) {
    // Sizes are measured on the fresh encoding, which can differ from the old line's length. A
    // record that fails to encode ends the compaction before anything is written.
    QZ_TRY(std::string line, encode_journal_line(record));
    encoded.push_back(std::move(line));
  }
  std::uint64_t kept_bytes = 0;
  std::size_t first_kept = encoded.size();
  // Walks back from the newest record, counting one byte more for each line end. With sizes 40,
  // 30, 20 and a limit of 60 the sum goes 21, then 52; adding 41 would exceed the limit, so
  // first_kept is 1. The walk stops there, even if a still older record would fit.
  while (first_kept > 0 && kept_bytes + encoded[first_kept - 1].size() + 1 <= limit_bytes) {
    kept_bytes += encoded[--first_kept].size() + 1;
  }
  // Reached with records present only when the newest one alone exceeds the limit. The emptiness
  // test also keeps the subtraction below from wrapping around.
  if (first_kept == encoded.size() && !encoded.empty()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "observation journal compaction kept one oversized record to avoid data loss");
    first_kept = encoded.size() - 1;
  }
  if (!journal.has_parent_path()) return fail(ProjectContextError::invalid_path("journal has no parent"));
  QZ_TRY_VOID(create_parent(journal));

  std::string text;
  for (std::size_t i = first_kept; i < encoded.size(); ++i) {
    text += encoded[i];
    text.push_back('\n');
  }
  // Appends need no temporary; the compacted journal replaces the old one
  // whole, so a crash leaves one or the other, never a cut copy.
  if (auto written = fs::write_file_atomically(journal, text, 0600); !written) {
    return fail(ProjectContextError(std::move(written).error().io));
  }
  // The index of the first kept record equals the number of older records dropped; blank and
  // unparseable lines are not counted.
  return static_cast<std::uint64_t>(first_kept);
}

}  // namespace qz::project_context
