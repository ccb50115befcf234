/*
 * Reads single files out of a project's browser-proof store and turns them into text, data URLs or
 * a run id. The evidence readers check the run id and the relative path first, then open the file
 * through read_beneath, which sorts failures into kinds so that each caller can word its own
 * message. The install-log reader uses the same helper on another folder and without the evidence
 * size cap. The search for the latest report only looks at file metadata and opens no report.
 */
#include "browser_proof/store/evidence_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "browser_proof/store/store_paths.hpp"
#include "core/base64.hpp"
#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::browser_proof {
namespace evidence_files_detail {

namespace stdfs = std::filesystem;

// Why a read failed, kept apart from the system error because the callers react differently: only
// the install-log reader words kFolder separately, while kLink and kTooLarge end an image read
// without trying the screenshots folder.
enum class ReadFailure { kFolder, kLink, kTooLarge, kIo };

// The system error is filled in for every kind, even where the caller answers with a fixed text
// instead.
struct FailedRead {
  ReadFailure kind;
  IoError io;
};

// The bytes of `relative` beneath the folder `dir` (the folder itself may be
// reached through links: it is the store's own path). Links below the folder
// are followed while what they name lies beneath it; one that leads out is
// kLink, unless what it names does not exist, which is an ordinary read failure.
Result<std::string, FailedRead> read_beneath(const stdfs::path& dir, const stdfs::path& relative, std::size_t cap) {
  // The folder is opened first and the file is resolved from its descriptor, so the limit is tied
  // to the opened folder.
  const int folder_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return fail(FailedRead{ReadFailure::kFolder, IoError::from_errno(errno)});
  const fs::UniqueFd folder(folder_fd);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  auto file = fs::open_resolved_within(folder.get(), dir, relative, O_RDONLY | O_NONBLOCK);
  if (!file.has_value()) {
    // EXDEV is how the resolving open reports a path that leaves the folder; any other error, a
    // missing file included, is an ordinary failure.
    const ReadFailure kind = file.error().os_code() == EXDEV ? ReadFailure::kLink : ReadFailure::kIo;
    return fail(FailedRead{kind, file.error().io});
  }
  auto bytes = fs::read_all(file->get(), cap);
  if (!bytes.has_value()) {
    // EFBIG stands for content beyond the cap; the other read errors stay ordinary.
    return fail(FailedRead{bytes.error().os_code() == EFBIG ? ReadFailure::kTooLarge : ReadFailure::kIo, bytes.error()});
  }
  return std::move(*bytes);
}

// Decides by the name alone, without looking at the content: "shot.PNG" gives ".PNG", loses its
// dot and is lowered to "png". Only ASCII letters are lowered, so the locale plays no part. A file
// named just ".png" has no extension for std::filesystem and yields nullopt.
std::optional<std::string_view> image_mime_type(const stdfs::path& relative) {
  std::string extension = relative.extension().string();
  if (extension.empty()) return std::nullopt;
  extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

std::string refusal(std::string_view rel_path, std::string_view why) {
  return "Refusing to read '" + std::string(rel_path) + "': " + std::string(why);
}

constexpr std::string_view kOutside = "resolves outside the evidence directory";
constexpr std::string_view kTooLarge = "larger than 64 MiB";

struct EvidenceTarget {
  stdfs::path run_folder;
  stdfs::path relative;
};

// Both parts are checked before they are joined, because appending an absolute path with
// std::filesystem would replace the store path altogether. A bad run id is reported ahead of a bad
// relative path.
Result<EvidenceTarget, std::string> evidence_target(std::string_view project_path, std::string_view run_id,
                                                    std::string_view rel_path) {
  QZ_TRY_VOID(check_browser_proof_id(run_id));
  auto relative = plain_relative_reference(rel_path);
  if (!relative.has_value()) return fail(refusal(rel_path, "path escapes the evidence directory"));
  return EvidenceTarget{browser_proof_store(project_path) / "evidence" / std::string(run_id), std::move(*relative)};
}

}  // namespace evidence_files_detail

using namespace evidence_files_detail;

Result<std::string, std::string> read_evidence_image(std::string_view project_path, std::string_view run_id,
                                                     std::string_view rel_path) {
  QZ_TRY(EvidenceTarget target, evidence_target(project_path, run_id, rel_path));
  const auto mime = image_mime_type(target.relative);
  if (!mime.has_value()) return fail(refusal(rel_path, "not a supported image"));
  const auto data_url = [&](const std::string& bytes) {
    return "data:" + std::string(*mime) + ";base64," + base64_encode(bytes);
  };
  // Gives a text for the failures that end the request at once, and nullopt for those after which
  // the fallback may be tried.
  const auto refused = [&](const FailedRead& failed) -> std::optional<std::string> {
    if (failed.kind == ReadFailure::kLink) return refusal(rel_path, kOutside);
    if (failed.kind == ReadFailure::kTooLarge) return refusal(rel_path, kTooLarge);
    return std::nullopt;
  };

  auto first = read_beneath(target.run_folder, target.relative, kMaxEvidenceFileBytes);
  if (first.has_value()) return data_url(*first);
  if (auto text = refused(first.error())) return fail(std::move(*text));

  // Older runs kept their screenshots in one folder whatever path the report named.
  const std::string last = target.relative.filename().string();
  // The fallback keeps only the last component: "a/b/shot.png" is looked for as
  // "screenshots/shot.png". A name that is not valid UTF-8 skips it.
  if (!last.empty() && is_valid_utf8(last)) {
    auto fallback = read_beneath(target.run_folder, stdfs::path("screenshots") / last, kMaxEvidenceFileBytes);
    if (fallback.has_value()) return data_url(*fallback);
    if (auto text = refused(fallback.error())) return fail(std::move(*text));
  }
  // The first error is reported even when the fallback failed too, since it concerns the path the
  // caller asked for.
  return fail("Failed to read evidence image '" + std::string(rel_path) + "': " + first.error().io.display());
}

Result<std::string, std::string> read_evidence_artifact(std::string_view project_path, std::string_view run_id,
                                                        std::string_view rel_path) {
  QZ_TRY(EvidenceTarget target, evidence_target(project_path, run_id, rel_path));
  auto bytes = read_beneath(target.run_folder, target.relative, kMaxEvidenceFileBytes);
  if (!bytes.has_value()) {
    if (bytes.error().kind == ReadFailure::kLink) return fail(refusal(rel_path, kOutside));
    if (bytes.error().kind == ReadFailure::kTooLarge) return fail(refusal(rel_path, kTooLarge));
    return fail("Failed to read evidence artifact '" + std::string(rel_path) + "': " + bytes.error().io.display());
  }
  // The text is checked whole, so one invalid byte refuses the file rather than being replaced.
  if (!is_valid_utf8(*bytes)) {
    return fail("Failed to read evidence artifact '" + std::string(rel_path) +
                "': stream did not contain valid UTF-8");
  }
  return std::move(*bytes);
}

std::optional<std::string> find_latest_report_run_id(std::string_view project_path) {
  std::error_code error;
  stdfs::directory_iterator entries(browser_proof_store(project_path) / "evidence", error);
  // A store without an evidence folder has no latest report; other failures to open the folder
  // give the same answer.
  if (error) return std::nullopt;
  std::optional<std::string> latest;
  struct timespec latest_time {};
  // A listing that fails part way ends with what was seen so far: increment
  // with an error code leaves the iterator at its end instead of throwing.
  for (; entries != stdfs::directory_iterator(); entries.increment(error)) {
    const stdfs::directory_entry& entry = *entries;
    struct stat folder {};
    struct stat report {};
    // stat follows links, so a link to a run folder counts as a folder.
    if (::stat(entry.path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
    if (::stat((entry.path() / "report.json").c_str(), &report) != 0) continue;
    std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) continue;
    const struct timespec modified = report.st_mtim;
    // Seconds decide first and nanoseconds only break an equal second: 100 s 9 ns is later than
    // 100 s 5 ns. The comparison is strict, so an equal time keeps the run found earlier.
    const bool later = !latest.has_value() || modified.tv_sec > latest_time.tv_sec ||
                       (modified.tv_sec == latest_time.tv_sec && modified.tv_nsec > latest_time.tv_nsec);
    if (!later) continue;
    latest = std::move(name);
    latest_time = modified;
  }
  return latest;
}

Result<std::string, std::string> read_install_log(std::string_view project_path, std::string_view log_id) {
  auto relative = plain_relative_reference(log_id);
  if (!relative.has_value() || !log_id.ends_with(".log")) return fail(std::string("Invalid Playwright install log id."));
  const stdfs::path logs = browser_proof_store(project_path) / "runtime" / "install-logs";
  // The largest size_t as cap leaves a log's length practically unlimited.
  auto text = read_beneath(logs, *relative, static_cast<std::size_t>(-1));
  if (!text.has_value()) {
    if (text.error().kind == ReadFailure::kLink) {
      return fail(std::string("Install log path escapes the Browser Proof runtime directory."));
    }
    if (text.error().kind == ReadFailure::kFolder) {
      return fail("Failed to read Playwright install logs: " + text.error().io.display());
    }
    return fail("Failed to read Playwright install log: " + text.error().io.display());
  }
  if (!is_valid_utf8(*text)) return fail(std::string("Failed to read Playwright install log: stream did not contain valid UTF-8"));
  return std::move(*text);
}

}  // namespace qz::browser_proof
