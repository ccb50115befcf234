/*
 * Keeps ownership records as one JSON file per child under the data folder, and lists, checks,
 * publishes, removes and quarantines those files. A record is written to a hidden temporary file
 * and renamed into place, so a listing does not offer half-written records; old temporaries are
 * swept into quarantine by a later listing. Reading goes through inspect_process_ownership_record,
 * which checks the file itself, then asks the inspection cache, and only then parses. The
 * functions here do not take the registry lock, so a caller that needs scan and change to be one
 * step holds it.
 */
#include "agents/process/ownership_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "agents/process/ownership_record_cache.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "core/write_all.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents {
namespace {

using Error = ProcessOwnershipError;

constexpr std::size_t kMaxRecordBytes = 65536;
// Younger temporary files are left alone, since another process may still be writing one.
constexpr auto kOrphanTempAge = std::chrono::seconds(300);

bool is_hex_run(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, and 32 digits with 4
    // hyphens make the 36 characters required above.
    const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// A folder of the store: created 0700 when missing, and it must be a real
// folder of ours, not a link.
Result<void, IoError> ensure_private_folder(const std::filesystem::path& dir) {
  if (auto created = fs::create_private_dirs(dir); !created.has_value()) return fail(created.error().io);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail(IoError::from_errno(errno));
  // lstat does not follow a link, so a link to a folder is refused here even when its target would
  // do.
  if (!S_ISDIR(info.st_mode)) return fail(IoError::from_errno(ENOTDIR));
  if (info.st_uid != ::geteuid()) return fail(IoError::from_errno(EPERM));
  return {};
}

Error invalid_record_reason(const std::filesystem::path& path, std::string reason) {
  return Error::invalid_record(path, std::move(reason));
}

}  // namespace

// Only joins paths and touches no disk; the folders come into being through
// create_ownership_directories.
ProcessOwnershipContext ownership_context_for(const std::filesystem::path& data_dir, AppOwnerIdentity owner) {
  ProcessOwnershipContext context;
  context.data_dir = data_dir;
  context.records_dir = data_dir / "process-ownership" / "v1";
  context.claims_dir = data_dir / "process-ownership" / "claims";
  context.quarantine_dir = data_dir / "process-ownership" / "quarantine";
  context.legacy_ledger_path = data_dir / "quillarbor.pids";
  context.owner = std::move(owner);
  return context;
}

std::string_view debug_name(OwnershipReleaseOutcome outcome) {
  switch (outcome) {
    case OwnershipReleaseOutcome::kRemoved:
      return "Removed";
    case OwnershipReleaseOutcome::kAlreadyAbsent:
      return "AlreadyAbsent";
    case OwnershipReleaseOutcome::kStillRunning:
      return "StillRunning";
  }
  return "";
}

// Takes four spellings, told apart by length: 32 plain digits, 36 with hyphens, 38 with braces
// around them, and 45 with the lowercase URN prefix (9 + 36). Version bits are not looked at. None
// of the spellings can hold a slash or a dot, which lets ownership_record_path use the text as a
// file name.
bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return is_hex_run(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == kUrn.size() + 36 && text.starts_with(kUrn)) return is_hyphenated_uuid(text.substr(kUrn.size()));
  return is_hyphenated_uuid(text);
}

// Can be repeated at will, and the operations that list, publish or quarantine each begin with it,
// so none depends on another having run first. It stops at the first folder that fails and leaves
// those already made.
OwnershipResult<void> create_ownership_directories(const ProcessOwnershipContext& context) {
  const std::pair<const std::filesystem::path*, const char*> folders[] = {
      {&context.records_dir, "create ownership directory"},
      {&context.claims_dir, "create claim directory"},
      {&context.quarantine_dir, "create quarantine directory"},
  };
  for (const auto& [dir, action] : folders) {
    if (auto made = ensure_private_folder(*dir); !made.has_value()) {
      return fail(Error::io_failure(action, *dir, std::move(made).error()));
    }
  }
  return {};
}

OwnershipResult<std::filesystem::path> ownership_record_path(const ProcessOwnershipContext& context,
                                                             std::string_view record_id) {
  // This check keeps an id such as `../x` from leading out of the records folder. The error names
  // the folder because no record path exists yet.
  if (!is_uuid_text(record_id)) {
    return fail(invalid_record_reason(context.records_dir, "unsafe record id " + std::string(record_id)));
  }
  return context.records_dir / (std::string(record_id) + ".json");
}

// UTC time to the second, always in digits with a T between date and time: 15 characters for a
// four-digit year, well within the buffer.
std::string quarantine_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return text;
}

OwnershipResult<std::filesystem::path> quarantine_ownership_artifact(const ProcessOwnershipContext& context,
                                                                     const std::filesystem::path& path,
                                                                     std::string_view reason) {
  QZ_TRY_VOID(create_ownership_directories(context));
  // The name is the reason, the time stamp and a fresh UUID. The UUID keeps two artifacts moved
  // within the same second from replacing each other, as rename would overwrite an existing file.
  const auto destination =
      context.quarantine_dir / (std::string(reason) + "-" + quarantine_stamp() + "-" + ids::new_uuid_v4());
  if (::rename(path.c_str(), destination.c_str()) != 0) {
    return fail(Error::io_failure("quarantine ownership artifact", path, IoError::from_errno(errno)));
  }
  return destination;
}

OwnershipResult<std::vector<std::filesystem::path>> list_ownership_records(const ProcessOwnershipContext& context) {
  QZ_TRY_VOID(create_ownership_directories(context));
  DIR* dir = ::opendir(context.records_dir.c_str());
  if (dir == nullptr) {
    return fail(Error::io_failure("list ownership directory", context.records_dir, IoError::from_errno(errno)));
  }
  std::vector<std::filesystem::path> records;
  std::vector<std::filesystem::path> orphans;
  const auto now = std::chrono::system_clock::now();
  int read_error = 0;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      read_error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path path = context.records_dir / name;
    // The extension alone decides here; whether the file is a sound record is left to the
    // inspection.
    if (path.extension() == ".json") {
      records.push_back(path);
      continue;
    }
    // Matches the temporary names that publish_ownership_record_file makes, a leading dot and a
    // `.tmp` ending. Other strange files in the folder are ignored.
    if (name.size() >= 4 && name.front() == '.' && name.ends_with(".tmp") && is_valid_utf8(name)) {
      struct stat info {};
      // The file may have been renamed or removed since readdir returned it, so a failed lstat
      // just skips it.
      if (::lstat(path.c_str(), &info) != 0) continue;
      const auto modified = std::chrono::system_clock::time_point(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
      // A time in the future is never old enough, which guards against a clock set back. Age is
      // cut to whole seconds: 299.9 s gives 299 and stays, 300.0 s is moved.
      if (modified <= now && std::chrono::floor<std::chrono::seconds>(now - modified) >= kOrphanTempAge) {
        orphans.push_back(path);
      }
    }
  }
  ::closedir(dir);
  // A partial listing is never returned, since a caller could take a record it does not show for
  // absent.
  if (read_error != 0) {
    return fail(Error::io_failure("read ownership directory entry", context.records_dir, IoError::from_errno(read_error)));
  }
  // Moved only after the folder has been closed, so the scan does not run over a folder it is
  // changing. One failed move fails the whole listing.
  for (const auto& orphan : orphans) QZ_TRY_VOID(quarantine_ownership_artifact(context, orphan, "orphan-temp"));
  // readdir gives no useful order; sorting by the bytes of the name makes scans, and the first
  // error they meet, repeatable.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  return records;
}

namespace {

InspectedOwnershipRecord invalid_inspection(Error error) {
  InspectedOwnershipRecord out;
  out.state = InspectedOwnershipRecord::State::kInvalid;
  out.error = std::move(error);
  return out;
}

// What the record file at `path` holds, once its type, owner and size have
// been checked.
InspectedOwnershipRecord read_record_file(const std::filesystem::path& path) {
  // The size limit and the refusal of links are applied again at the read, because the file may
  // have been swapped or have grown since the lstat in the caller.
  auto bytes = fs::read_file(path, {.no_follow = true, .max_bytes = kMaxRecordBytes});
  if (!bytes.has_value()) return invalid_inspection(Error::io_failure("read ownership record", path, bytes.error().io));
  // A repeated key counts with its last occurrence.
  auto document = json::parse(*bytes);
  if (!document.has_value()) return invalid_inspection(invalid_record_reason(path, document.error().display()));
  json::Object* top = document->as_object();
  // A document that is not an object ends up with the same error as one without a version.
  const json::Value* version = top != nullptr ? top->find("schemaVersion") : nullptr;
  if (version == nullptr || !version->is_u64()) {
    return invalid_inspection(invalid_record_reason(path, "schema version is missing or invalid"));
  }
  const std::uint64_t schema = version->unsigned_unchecked();
  // Checked before decoding, because a later layout might fail to decode and hide the real reason.
  // It also keeps the number within the 8-bit field.
  if (schema > PersistedProcessRecord::kCurrentSchemaVersion) {
    return invalid_inspection(Error::newer_schema_version(path, schema));
  }
  std::string unknown_kind;
  // Decoding would reject a kind it does not know, so its text is kept aside and a known kind is
  // put in its place. The rest of the record, child and owner above all, can then still be used,
  // but its `kind` must not be relied on.
  if (json::Value* kind = top->find("kind"); kind != nullptr && kind->is_string() &&
                                             !parse_owned_process_kind(*kind->as_string())) {
    unknown_kind = *kind->as_string();
    *kind = json::Value("integrated_terminal_group");
  }
  auto record = json::decode<PersistedProcessRecord>(*document);
  if (!record.has_value()) return invalid_inspection(invalid_record_reason(path, record.error().display()));
  // Versions 1 and 2 remain. Zero is refused only after decoding, so a malformed record reports
  // its decoding error first.
  if (schema == 0) return invalid_inspection(invalid_record_reason(path, "unsupported schema version 0"));
  for (std::uint32_t pid : {record->child.pid, record->owner.process.pid}) {
    // Beyond this range a pid turns negative or zero as a signed 32-bit number, and system calls
    // such as kill give those another meaning: 4294967295 would become -1.
    if (pid < 1 || pid > 0x7FFFFFFFu) return invalid_inspection(Error::invalid_pid(pid));
  }
  // Without a birth identity a later process with the same pid could not be told from the recorded
  // one.
  if (record->child.birth_identity.empty() || record->owner.process.birth_identity.empty()) {
    return invalid_inspection(invalid_record_reason(path, "process birth identity is missing"));
  }
  if (!is_uuid_text(record->record_id)) {
    return invalid_inspection(invalid_record_reason(path, "record id is not a UUID"));
  }
  // Removal finds the file by the record's id, so name and content must agree. The comparison is
  // exact: the same UUID in other letter case is refused.
  if (path.filename().string() != record->record_id + ".json") {
    return invalid_inspection(invalid_record_reason(path, "record id does not match filename"));
  }
  InspectedOwnershipRecord out;
  out.record = std::move(*record);
  if (unknown_kind.empty()) {
    out.state = InspectedOwnershipRecord::State::kKnown;
  } else {
    out.state = InspectedOwnershipRecord::State::kUnknownKind;
    out.unknown_kind = std::move(unknown_kind);
  }
  return out;
}

}  // namespace

// The type, owner and size checks run on every call, even when the content is then taken from the
// cache. Only the read and the parse are saved.
InspectedOwnershipRecord inspect_process_ownership_record(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return invalid_inspection(Error::io_failure("inspect ownership record", path, IoError::from_errno(errno)));
  }
  if (!S_ISREG(info.st_mode)) return invalid_inspection(invalid_record_reason(path, "record is not a regular file"));
  if (info.st_uid != ::geteuid()) {
    return invalid_inspection(invalid_record_reason(path, "record is not owned by this user"));
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes) {
    return invalid_inspection(invalid_record_reason(path, "record exceeds 65536 bytes"));
  }
  // The stamp is taken before the read. If the file is replaced in between, the new content is
  // stored under the old stamp, which the new file does not match, so it is read again.
  const auto stamp = fs::FileStamp::of(info);
  if (auto remembered = remembered_record_inspection(path, stamp)) return std::move(*remembered);
  auto read = read_record_file(path);
  remember_record_inspection(path, stamp, read);
  return read;
}

// For callers that need a record they can fully interpret: a kind from a newer build is an error
// here, though the inspection accepts it.
OwnershipResult<PersistedProcessRecord> read_process_ownership_record(const std::filesystem::path& path) {
  auto inspected = inspect_process_ownership_record(path);
  switch (inspected.state) {
    case InspectedOwnershipRecord::State::kKnown:
      return std::move(inspected.record);
    case InspectedOwnershipRecord::State::kUnknownKind:
      return fail(invalid_record_reason(
          path, "unknown process kind `" + inspected.unknown_kind + "` written by a newer Quillarbor build"));
    case InspectedOwnershipRecord::State::kInvalid:
      break;
  }
  // invalid_inspection sets the error whenever it sets this state, so the optional holds a value.
  return fail(std::move(*inspected.error));
}

OwnershipResult<void> publish_ownership_record_file(const ProcessOwnershipContext& context,
                                                    const PersistedProcessRecord& record) {
  QZ_TRY_VOID(create_ownership_directories(context));
  QZ_TRY(auto final_path, ownership_record_path(context, record.record_id));
  struct stat existing {};
  // rename would silently replace an existing record, so a taken id is refused first. The check
  // and the rename are separate steps; registration holds the registry lock across both.
  if (::stat(final_path.c_str(), &existing) == 0) return fail(Error::record_mismatch(record.record_id));
  // The temporary lies in the same folder, so the rename stays within one file system and is
  // atomic. Should the process die first, its name lets a later listing find it.
  const auto temp_path = context.records_dir / ("." + record.record_id + "." + ids::new_uuid_v4() + ".tmp");
  auto opened = fs::open_no_follow(temp_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!opened.has_value()) return fail(Error::io_failure("create temporary ownership record", temp_path, opened.error().io));
  fs::UniqueFd file = std::move(*opened);
  // Callers build the IoError from errno as an argument, before the close and unlink in here can
  // overwrite it.
  auto abandon = [&](const char* action, const std::filesystem::path& shown, IoError error) {
    file.reset();
    ::unlink(temp_path.c_str());
    return fail(Error::io_failure(action, shown, std::move(error)));
  };
  // The umask must not loosen the mode.
  if (::fchmod(file.get(), 0600) != 0) return abandon("create temporary ownership record", temp_path, IoError::from_errno(errno));
  std::string text = ownership_record_file_text(record);
  text.pop_back();  // the final line feed is its own step
  if (auto written = write_all(file.get(), text); !written.has_value()) {
    return abandon("serialize ownership record", temp_path, std::move(written).error());
  }
  if (auto written = write_all(file.get(), "\n"); !written.has_value()) {
    return abandon("write ownership record", temp_path, std::move(written).error());
  }
  // Synced before the rename, so that a crash does not leave the final name on a file whose
  // content never reached the disk.
  if (::fsync(file.get()) != 0) return abandon("sync ownership record", temp_path, IoError::from_errno(errno));
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    return abandon("publish ownership record", final_path, IoError::from_errno(errno));
  }
  // From here on nothing may call abandon or report failure, since the record is visible under its
  // final name.
  file.reset();
  // Best effort: the record is already published; the folder's sync only
  // makes the new name durable sooner.
  (void)fs::sync_directory(context.records_dir);
  return {};
}

OwnershipResult<OwnershipReleaseOutcome> remove_process_ownership_record(const ProcessOwnershipContext& context,
                                                                         const PersistedProcessRecord& expected) {
  QZ_TRY(auto path, ownership_record_path(context, expected.record_id));
  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) return OwnershipReleaseOutcome::kAlreadyAbsent;
  // A record that is invalid or of an unknown kind fails here and stays on disk.
  QZ_TRY(auto found, read_process_ownership_record(path));
  // The whole record is compared, registration time included, so a different record under the same
  // id is not deleted by mistake.
  if (found != expected) return fail(Error::record_mismatch(expected.record_id));
  if (::unlink(path.c_str()) != 0) {
    return fail(Error::io_failure("remove ownership record", path, IoError::from_errno(errno)));
  }
  return OwnershipReleaseOutcome::kRemoved;
}

}  // namespace qz::agents
