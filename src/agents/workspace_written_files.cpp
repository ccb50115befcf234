#include "agents/workspace_written_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::agents {
namespace workspace_written_files_detail {

constexpr std::string_view kLogTarget = "quillarbor_lib::agents::workspace_files";
constexpr std::string_view kRecordName = "quillarbor-written-files";
// The core's files are small; anything larger is not one of them.
constexpr std::size_t kMaxRecordedBytes = 4 * 1024 * 1024;

struct Checkout {
  std::filesystem::path top;      // canonical
  std::filesystem::path git_dir;  // the checkout's own git folder
  bool linked = false;            // a linked worktree, not a repository's own checkout
};

// The checkout that holds `inside`: the nearest folder at or above it with a
// `.git` folder (a repository's own checkout) or a `.git` file naming a
// linked worktree's git folder. Nothing found: none.
std::optional<Checkout> checkout_of(const std::filesystem::path& inside) {
  std::error_code error;
  auto at = std::filesystem::weakly_canonical(inside, error);
  if (error) return std::nullopt;
  for (; !at.empty(); at = at.parent_path()) {
    const auto marker = at / ".git";
    struct stat info {};
    if (::lstat(marker.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return Checkout{at, marker, false};
      if (!S_ISREG(info.st_mode)) return std::nullopt;
      auto text = fs::read_file(marker, {.no_follow = true, .max_bytes = 4096});
      if (!text.has_value()) return std::nullopt;
      std::string_view line = trim_white_space(*text);
      if (!line.starts_with("gitdir:")) return std::nullopt;
      std::filesystem::path git_dir(std::string(trim_white_space(line.substr(7))));
      if (git_dir.is_relative()) git_dir = at / git_dir;
      if (!std::filesystem::is_directory(git_dir, error)) return std::nullopt;
      return Checkout{at, git_dir.lexically_normal(), true};
    }
    if (at == at.root_path()) break;
  }
  return std::nullopt;
}

struct Entry {
  std::string digest;
  std::string relative;  // "/"-separated, below the checkout's top
};

// The record, one "<sha256> <relative path>" a line (a path may have several
// lines, one for each form it may have); unreadable lines are skipped.
std::vector<Entry> read_record(const Checkout& checkout) {
  std::vector<Entry> entries;
  auto text = fs::read_file(checkout.git_dir / kRecordName, {.no_follow = true, .max_bytes = 1024 * 1024});
  if (!text.has_value()) return entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto space = line.find(' ');
    if (space != 64 || line.size() <= 65) continue;
    entries.push_back(Entry{std::string(line.substr(0, 64)), std::string(line.substr(65))});
  }
  return entries;
}

// The digest of a regular file's content (a link or anything else: none).
std::optional<std::string> content_digest(const std::filesystem::path& file) {
  auto bytes = fs::read_file(file, {.no_follow = true, .max_bytes = kMaxRecordedBytes});
  if (!bytes.has_value()) return std::nullopt;
  return crypto::sha256_hex(*bytes);
}

std::optional<std::string> relative_below(const Checkout& checkout, const std::filesystem::path& file) {
  std::error_code error;
  const auto canonical_parent = std::filesystem::weakly_canonical(file.parent_path(), error);
  if (error) return std::nullopt;
  const auto relative = (canonical_parent / file.filename()).lexically_relative(checkout.top);
  const std::string text = relative.generic_string();
  if (text.empty() || text.starts_with("..") || text.find('\n') != std::string::npos) return std::nullopt;
  return text;
}

bool recorded_unchanged(const Checkout& checkout, const std::vector<Entry>& entries, const std::string& relative) {
  std::optional<std::optional<std::string>> digest;
  for (const auto& entry : entries) {
    if (entry.relative != relative) continue;
    if (!digest) digest = content_digest(checkout.top / relative);
    if (*digest == entry.digest) return true;
  }
  return false;
}

}  // namespace workspace_written_files_detail

bool is_own_workspace_file(const std::filesystem::path& file) {
  using namespace workspace_written_files_detail;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return true;
  const auto checkout = checkout_of(file.parent_path());
  if (!checkout) return false;
  const auto relative = relative_below(*checkout, file);
  return relative && recorded_unchanged(*checkout, read_record(*checkout), *relative);
}

void record_written_workspace_file(const std::filesystem::path& file, std::span<const std::string> forms) {
  using namespace workspace_written_files_detail;
  const auto checkout = checkout_of(file.parent_path());
  if (!checkout) return;
  const auto relative = relative_below(*checkout, file);
  auto digest = content_digest(file);
  if (!relative || !digest) return;
  std::string text;
  for (const auto& entry : read_record(*checkout)) {
    if (entry.relative != *relative) text += entry.digest + " " + entry.relative + "\n";
  }
  text += *digest + " " + *relative + "\n";
  for (const auto& form : forms) text += crypto::sha256_hex(form) + " " + *relative + "\n";
  // Replaced whole and visible at once, but not flushed to the disk: a record
  // lost with a crash of the machine only makes the files count as work
  // again, which is what an unreadable record does.
  if (auto written = fs::write_file_atomically(checkout->git_dir / kRecordName, text, 0600, fs::Persistence::kVisible);
      !written.has_value()) {
    QZ_LOG_WARN(kLogTarget, "[workspace-files] could not record {}: {}", file.string(), written.error().display());
  }
}

std::vector<std::filesystem::path> unchanged_written_files(const std::filesystem::path& folder) {
  using namespace workspace_written_files_detail;
  std::vector<std::filesystem::path> files;
  const auto checkout = checkout_of(folder);
  if (!checkout) return files;
  const auto entries = read_record(*checkout);
  for (const auto& entry : entries) {
    const auto file = checkout->top / entry.relative;
    if (std::find(files.begin(), files.end(), file) != files.end()) continue;
    if (recorded_unchanged(*checkout, entries, entry.relative)) files.push_back(file);
  }
  return files;
}

void remove_unchanged_written_files(const std::filesystem::path& folder) {
  using namespace workspace_written_files_detail;
  // A project's own checkout keeps the core's files: only a worktree that is
  // about to go loses them.
  const auto checkout = checkout_of(folder);
  if (!checkout || !checkout->linked) return;
  for (const auto& file : unchanged_written_files(folder)) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      QZ_LOG_WARN(kLogTarget, "[workspace-files] could not remove {}: {}", file.string(),
                  std::system_category().message(errno));
    }
  }
}

}  // namespace qz::agents
