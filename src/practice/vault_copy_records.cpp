#include "practice/vault_copy_records.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "practice/vault_backups.hpp"

namespace qz::practice {
namespace {

constexpr std::string_view kFolder = "vault-copies";
constexpr std::string_view kCopied = "copied";
constexpr std::string_view kCopying = "copying";

std::filesystem::path record_path(const std::filesystem::path& data_dir, const std::string& tag) {
  return data_dir / kFolder / tag;
}

std::string_view kind_name(VaultCopyKind kind) { return kind == VaultCopyKind::kBackup ? "backup" : "restore"; }

struct Recorded {
  VaultCopyRun run;
  bool copied = false;
};

std::optional<Recorded> parse_record(const std::filesystem::path& data_dir, const std::string& tag,
                                     const std::string& text) {
  std::array<std::string, 5> fields;
  std::size_t start = 0;
  for (auto& field : fields) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    field = text.substr(start, end - start);
    start = end + 1;
  }
  if (start != text.size() || (fields[0] != "backup" && fields[0] != "restore") ||
      (fields[1] != kCopied && fields[1] != kCopying) || fields[2].empty() || fields[3].empty() || fields[4].empty()) {
    return std::nullopt;
  }
  return Recorded{.run = {.data_dir = data_dir,
                          .tag = tag,
                          .kind = fields[0] == "backup" ? VaultCopyKind::kBackup : VaultCopyKind::kRestore,
                          .target = fields[2],
                          .staging = fields[3],
                          .aside = fields[4]},
                  .copied = fields[1] == kCopied};
}

// Whether the target holds a whole copy: a backup carries the marker its
// run writes last; a vault is whole once it stands, since it only ever
// arrives by a rename.
bool target_is_whole(const VaultCopyRun& run) {
  if (!path_has_metadata(run.target)) return false;
  return run.kind == VaultCopyKind::kRestore || path_has_metadata(run.target / kBackupMarker);
}

// A backup's target that stands without the marker was put there by someone
// else after the run began (the run refuses one that was there before): it
// is the user's, and never removed to make room for the copy.
bool target_is_foreign(const VaultCopyRun& run) {
  return run.kind == VaultCopyKind::kBackup && path_has_metadata(run.target) &&
         !path_has_metadata(run.target / kBackupMarker);
}

// Brings one interrupted run to a whole target; false when a step failed
// and the record must stay for the next start.
bool settle_one(const Recorded& recorded, std::FILE* err) {
  const VaultCopyRun& run = recorded.run;
  const std::string what(kind_name(run.kind));
  std::error_code error;
  if (path_has_metadata(run.staging)) {
    if (recorded.copied && !target_is_whole(run) && !target_is_foreign(run)) {
      // What stands at the target is a leftover of some earlier damage; the
      // whole new copy is worth more than it.
      if (path_has_metadata(run.target)) std::filesystem::remove_all(run.target, error);
      if (!error) std::filesystem::rename(run.staging, run.target, error);
      if (error) {
        fmt::print(err, "[startup] Could not finish the interrupted {} into {}: {}\n", what, run.target.string(),
                   error.message());
        return false;
      }
      fmt::print(err, "[startup] Kept the complete copy of an interrupted {} as {} (the copy there was {})\n", what,
                 run.target.string(), path_has_metadata(run.aside) ? "set aside" : "missing or damaged");
    } else {
      std::filesystem::remove_all(run.staging, error);
      if (error) {
        fmt::print(err, "[startup] Could not remove {} of an interrupted {}: {}\n", run.staging.string(), what,
                   error.message());
        return false;
      }
      fmt::print(err, "[startup] Removed {} of an interrupted {}\n", run.staging.string(), what);
    }
  }
  if (path_has_metadata(run.aside)) {
    if (path_has_metadata(run.target)) {
      std::filesystem::remove_all(run.aside, error);
    } else {
      std::filesystem::rename(run.aside, run.target, error);
      if (!error) fmt::print(err, "[startup] Put {} back after an interrupted {}\n", run.target.string(), what);
    }
    if (error) {
      fmt::print(err, "[startup] Could not settle {} of an interrupted {}: {}\n", run.aside.string(), what,
                 error.message());
      return false;
    }
  }
  return true;
}

}  // namespace

StudioResult record_vault_copy(const VaultCopyRun& run, bool copied) {
  if (auto made = fs::create_private_dirs(run.data_dir / kFolder); !made.has_value()) {
    return fail("Failed to create directory " + (run.data_dir / kFolder).string() + ": " +
                std::system_category().message(made.error().os_code()));
  }
  std::string text;
  for (std::string_view field : {kind_name(run.kind), copied ? kCopied : kCopying, std::string_view(run.target.native()),
                                 std::string_view(run.staging.native()), std::string_view(run.aside.native())}) {
    text.append(field);
    text.push_back('\0');
  }
  const auto path = record_path(run.data_dir, run.tag);
  if (auto written = fs::write_file_atomically(path, text); !written) {
    return fail("Failed to write " + path.string() + ": " + written.error().display());
  }
  return {};
}

void clear_vault_copy(const VaultCopyRun& run) {
  std::error_code ignored;
  std::filesystem::remove(record_path(run.data_dir, run.tag), ignored);
}

void settle_interrupted_vault_copies(const std::filesystem::path& data_dir, std::FILE* err) {
  std::vector<std::filesystem::path> records;
  std::error_code error;
  std::filesystem::directory_iterator it(data_dir / kFolder, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) records.push_back(it->path());
  for (const auto& path : records) {
    const std::string tag = path.filename().string();
    // An unfinished write of a record (the atomic writer's temporary).
    if (tag.starts_with(".")) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      continue;
    }
    auto text = fs::read_file(path);
    if (!text) {
      fmt::print(err, "[startup] Could not read vault copy record {}: {}\n", path.string(), text.error().display());
      continue;
    }
    auto recorded = parse_record(data_dir, tag, *text);
    if (!recorded) {
      fmt::print(err, "[startup] Ignored damaged vault copy record {}\n", path.string());
      continue;
    }
    if (settle_one(*recorded, err)) clear_vault_copy(recorded->run);
  }
  std::fflush(err);
}

}  // namespace qz::practice
