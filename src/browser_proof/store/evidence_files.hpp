#pragma once
// Single files of a project's browser-proof store handed to the interface:
// a run's evidence images (as data URLs) and artifacts (as text), the run
// whose final report is newest, and the runtime install logs.
//
// Every file is opened beneath its folder (the run's evidence folder, the
// install-log folder): links inside it are followed while they stay beneath
// it, and a link that leads out is refused with the text of a path that
// resolves outside, without anything outside being opened. Evidence files
// are capped at kMaxEvidenceFileBytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::browser_proof {

inline constexpr std::size_t kMaxEvidenceFileBytes = std::size_t{64} * 1024 * 1024;

// "data:<MIME>;base64,<padded Base64>" of `evidence/<runId>/<relPath>`, or of
// `evidence/<runId>/screenshots/<last component>` when that read fails. The
// MIME type comes from the lower-cased extension (png, jpg, jpeg, gif, webp).
// "Refusing to read '<relPath>': path escapes the evidence directory",
// "... not a supported image", "... resolves outside the evidence directory",
// "... larger than 64 MiB"; "Failed to read evidence image '<relPath>':
// <system text of the first read>".
Result<std::string, std::string> read_evidence_image(std::string_view project_path, std::string_view run_id,
                                                     std::string_view rel_path);

// The UTF-8 text of `evidence/<runId>/<relPath>`; the refusals of the image
// read (no type check) and "Failed to read evidence artifact '<relPath>': <error>".
Result<std::string, std::string> read_evidence_artifact(std::string_view project_path, std::string_view run_id,
                                                        std::string_view rel_path);

// The name of the folder of `evidence/` whose `report.json` was modified
// last (the first listed wins a tie), or nullopt when there is none.
std::optional<std::string> find_latest_report_run_id(std::string_view project_path);

// The text of `runtime/install-logs/<logId>`; `logId` is a plain relative
// reference ending in ".log". "Invalid Playwright install log id.",
// "Failed to read Playwright install logs: <error>" (the folder),
// "Failed to read Playwright install log: <error>", "Install log path escapes
// the Browser Proof runtime directory.".
Result<std::string, std::string> read_install_log(std::string_view project_path, std::string_view log_id);

}  // namespace qz::browser_proof
