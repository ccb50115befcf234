/*
 * Keeps undo records and folder notes on disk, so that documentation writes cut short by a killed
 * process can be settled later. record_text serialises a change set into a file of its own, and
 * parse_record turns it back into the snapshots that undo_recorded hands to the ordinary rollback.
 * The start-up call must come first: it installs the data folder, without which recording and
 * noting do nothing. Records are undone at start-up for each workspace that resolves, and later
 * for a single workspace.
 */
#include "documentation/interrupted_writes.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "documentation/beneath_workspace.hpp"
#include "documentation/documentation_index.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::documentation {
namespace {

constexpr std::string_view kChangeSetFolder = "documentation-change-sets";
constexpr std::string_view kWrittenFolder = "documentation-writes";
// First line of a record, format number included. parse_record refuses a text that does not start
// with it, so a change to the field order needs a new header.
constexpr std::string_view kChangeSetHeader = "quillarbor documentation change set 1\n";
constexpr std::string_view kLogTarget = "quillarbor_lib::documentation";

// Process-wide state; `mutex` must be held to touch either of the other members.
struct Installed {
  std::mutex mutex;
  std::optional<std::filesystem::path> data_dir;
  // The folders noted by this run.
  std::set<std::filesystem::path> noted;
};

Installed& installed() {
  static Installed state;
  return state;
}

// Returns a copy, so callers do their disk work with the mutex already released.
std::optional<std::filesystem::path> data_folder() {
  Installed& state = installed();
  std::lock_guard lock(state.mutex);
  return state.data_dir;
}

// Every field as "<length>:<bytes>\n": paths and earlier file contents are
// bytes, not always text.
void append_field(std::string& text, std::string_view field) {
  // The size counts bytes: "docs/a.md" becomes "9:docs/a.md" and a line feed, and a field may
  // itself hold colons or line feeds.
  text += std::to_string(field.size());
  text += ':';
  text.append(field);
  text += '\n';
}

// Cuts fields off the front of a text it does not own. The returned views point into that text and
// must be copied before it goes away.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    const std::size_t colon = rest_.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + colon, length);
    // The digits must fill everything before the colon, and the rest must hold the field plus its
    // line feed. For "3:abc\n" the colon is at 1, four bytes follow it, and index 5 must be the
    // line feed.
    if (error != std::errc() || end != rest_.data() + colon || rest_.size() - colon - 1 < length + 1 ||
        rest_[colon + 1 + length] != '\n') {
      return std::nullopt;
    }
    const std::string_view field = rest_.substr(colon + 1, length);
    rest_.remove_prefix(colon + 1 + length + 1);
    return field;
  }
  [[nodiscard]] bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// `written[i]` is the revision planned for `snapshots[i]`; parse_record appends to both together,
// which keeps them the same length.
struct RecordedSet {
  std::filesystem::path workspace;
  std::vector<AppliedChangeSnapshot> snapshots;
  std::vector<std::string> written;
};

std::string record_text(const documentation::DocumentationRoot& root,
                        const std::vector<AppliedChangeSnapshot>& snapshots, const std::vector<std::string>& written) {
  std::string text(kChangeSetHeader);
  append_field(text, root.workspace.native());
  append_field(text, std::to_string(snapshots.size()));
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    append_field(text, snapshots[i].relative_path);
    append_field(text, written.at(i));
    // The flag tells a create from a file that was empty before: both store their prior bytes as a
    // field of length 0.
    append_field(text, snapshots[i].prior_bytes ? "1" : "0");
    append_field(text, snapshots[i].prior_bytes.value_or(""));
  }
  return text;
}

std::optional<RecordedSet> parse_record(std::string_view text) {
  if (!text.starts_with(kChangeSetHeader)) return std::nullopt;
  FieldReader reader(text.substr(kChangeSetHeader.size()));
  RecordedSet set;
  const auto workspace = reader.next();
  const auto count_text = reader.next();
  std::size_t count = 0;
  if (!workspace || workspace->empty() || !count_text ||
      std::from_chars(count_text->data(), count_text->data() + count_text->size(), count).ec != std::errc()) {
    return std::nullopt;
  }
  set.workspace = std::string(*workspace);
  // Nothing is reserved from the stored count. A count larger than the fields present ends at the
  // first missing one, a smaller one leaves bytes over; both refuse the whole record, so a set is
  // not undone in part.
  for (std::size_t i = 0; i < count; ++i) {
    const auto path = reader.next();
    const auto revision = reader.next();
    const auto has_prior = reader.next();
    const auto prior = reader.next();
    if (!path || !revision || !has_prior || !prior || (*has_prior != "0" && *has_prior != "1")) return std::nullopt;
    AppliedChangeSnapshot snapshot{std::string(*path), std::nullopt};
    if (*has_prior == "1") snapshot.prior_bytes = std::string(*prior);
    set.snapshots.push_back(std::move(snapshot));
    set.written.emplace_back(*revision);
  }
  if (!reader.at_end()) return std::nullopt;
  return set;
}

// The record files of `folder`, after removing what an interrupted atomic
// write of one left (its hidden temporary).
std::vector<std::filesystem::path> record_files(const std::filesystem::path& folder) {
  // Collected before returning, so callers can delete the files without disturbing a running
  // iteration. A missing folder sets `error` and gives an empty list.
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(".")) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
      continue;
    }
    files.push_back(it->path());
  }
  return files;
}

// Undoes one recorded set in `root`: every change whose file no longer holds
// its earlier bytes counts as possibly written, and the undo leaves alone
// each file that does not carry the revision the set wrote. The index is
// rebuilt from what is left. The notes of the files left alone.
std::vector<std::string> undo_recorded(const documentation::DocumentationRoot& root, const RecordedSet& set) {
  std::vector<AppliedChange> applied;
  for (std::size_t i = 0; i < set.snapshots.size(); ++i) {
    const AppliedChangeSnapshot& snapshot = set.snapshots[i];
    // A create has no earlier bytes to compare, so it goes straight to the rollback, as does a
    // file that cannot be read. One already equal to its earlier bytes is skipped, which lets an
    // undo that was itself cut short run again.
    if (snapshot.prior_bytes) {
      auto current = read_document_bytes(root, snapshot.relative_path);
      if (current && *current == *snapshot.prior_bytes) continue;
    }
    applied.push_back({i, set.written[i]});
  }
  auto notes = roll_back_applied_changes(root, set.snapshots, applied);
  (void)rewrite_documentation_index(root.folder);
  return notes;
}

struct Recorded {
  std::filesystem::path file;
  RecordedSet set;
};

// The readable records; the others are reported through `report`.
template <class Report>
std::vector<Recorded> read_records(const std::filesystem::path& data_dir, const Report& report) {
  std::vector<Recorded> records;
  for (const auto& file : record_files(data_dir / kChangeSetFolder)) {
    auto text = fs::read_file(file);
    // Neither an unreadable nor a damaged record is deleted here, so it is reported again at the
    // next read.
    if (!text) {
      report(fmt::format("Could not read documentation change set record {}: {}", file.string(),
                         text.error().display()));
      continue;
    }
    auto set = parse_record(*text);
    if (!set) {
      report(fmt::format("Ignored damaged documentation change set record {}", file.string()));
      continue;
    }
    records.push_back({file, std::move(*set)});
  }
  return records;
}

template <class Report>
void undo_and_clear(const documentation::DocumentationRoot& root, const Recorded& record, const Report& report) {
  const auto notes = undo_recorded(root, record.set);
  report(fmt::format("Undid an interrupted documentation change set of {} changes in {}", record.set.snapshots.size(),
                     root.workspace.string()));
  for (const auto& note : notes) report(note);
  // The record goes last: if the process is killed before this, the next start finds it and
  // repeats the undo. It is removed even when there are notes, so files left alone are not
  // retried.
  clear_change_set(ChangeSetRecord{record.file});
}

// Removes the writer's temporaries below `folder`, links not followed.
template <class Report>
void remove_temporaries(const std::filesystem::path& folder, const Report& report) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error);
  for (std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    // is_regular_file follows links, so a link to a regular file needs the separate is_symlink
    // test to be passed over.
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
    if (!is_document_temporary_name(it->path().filename().string())) continue;
    std::error_code removed;
    if (std::filesystem::remove(it->path(), removed)) {
      report(fmt::format("Removed the unfinished documentation write {}", it->path().string()));
    }
  }
}

}  // namespace

void settle_interrupted_documentation_writes(const std::filesystem::path& data_dir, std::FILE* err) {
  {
    Installed& state = installed();
    // The lock ends with this block because std::mutex is not recursive: a later step that reached
    // data_folder() on this thread would otherwise block on itself.
    std::lock_guard lock(state.mutex);
    state.data_dir = data_dir;
  }
  const auto report = [err](const std::string& line) { fmt::print(err, "[startup] {}\n", line); };
  for (const auto& record : read_records(data_dir, report)) {
    auto root = documentation::resolve_documentation_root(record.set.workspace.native(), false);
    if (!root) {
      // Kept for a later start or the workspace's next change set.
      report(fmt::format("Could not undo the interrupted documentation change set in {}: {}",
                         record.set.workspace.string(), root.error()));
      continue;
    }
    undo_and_clear(*root, record, report);
  }
  for (const auto& file : record_files(data_dir / kWrittenFolder)) {
    auto folder = fs::read_file(file);
    // The sweep comes before the note's removal, so a start killed during it still finds the note
    // next time.
    if (folder && !folder->empty()) remove_temporaries(std::filesystem::path(*folder), report);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  std::fflush(err);
}

DocResult<std::optional<ChangeSetRecord>> record_change_set(const documentation::DocumentationRoot& root,
                                                            const std::vector<AppliedChangeSnapshot>& snapshots,
                                                            const std::vector<std::string>& written) {
  const auto data_dir = data_folder();
  // Having no data folder is a success without a record. Callers must tell this nullopt from the
  // failures below, which mean that the set has no durable undo.
  if (!data_dir) return std::optional<ChangeSetRecord>();
  const std::filesystem::path folder = *data_dir / kChangeSetFolder;
  if (auto made = fs::create_private_dirs(folder); !made.has_value()) {
    return fail(DocumentationError::io("cannot create " + folder.string() + ": " +
                                       std::system_category().message(made.error().os_code())));
  }
  ChangeSetRecord record{folder / ids::new_uuid_v4()};
  if (auto stored = fs::write_file_atomically(record.file, record_text(root, snapshots, written)); !stored) {
    return fail(DocumentationError::io(stored.error().display()));
  }
  return std::optional<ChangeSetRecord>(std::move(record));
}

void clear_change_set(const ChangeSetRecord& record) {
  std::error_code ignored;
  std::filesystem::remove(record.file, ignored);
}

void undo_unfinished_change_sets(const documentation::DocumentationRoot& root) {
  const auto data_dir = data_folder();
  if (!data_dir) return;
  const auto report = [](const std::string& line) { QZ_LOG_WARN(kLogTarget, "{}", line); };
  for (const auto& record : read_records(*data_dir, report)) {
    // Records of other workspaces stay where they are. The paths are compared lexically, so the
    // same folder reached through a link does not match.
    if (record.set.workspace == root.workspace) undo_and_clear(root, record, report);
  }
}

void note_documentation_folder_written(const std::filesystem::path& folder) {
  Installed& state = installed();
  // Held across the disk write, so two threads cannot both find `folder` unnoted and write two
  // notes for it.
  std::lock_guard lock(state.mutex);
  if (!state.data_dir || state.noted.contains(folder)) return;
  const std::filesystem::path notes = *state.data_dir / kWrittenFolder;
  if (!fs::create_private_dirs(notes).has_value()) return;
  if (fs::write_file_atomically(notes / ids::new_uuid_v4(), folder.native())) state.noted.insert(folder);
}

}  // namespace qz::documentation
