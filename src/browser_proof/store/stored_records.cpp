/*
 * Loads JSON documents from a project's browser-proof store and turns failures into texts that say
 * which file or id was concerned. Two templates carry the reads: for a record addressed by id a
 * missing file is an error, while for a fixed-name file it is an empty optional, which the list
 * readers turn into an empty vector. Both get their text from read_store_text, which checks UTF-8,
 * and then decode it with the shared kStoredDocumentReading. Journey contracts take their own
 * route, since their file name is derived from the id by replacing characters. Nothing is cached,
 * so each call goes back to the disk.
 */
#include "browser_proof/store/stored_records.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "browser_proof/store/document_reading.hpp"
#include "browser_proof/store/store_paths.hpp"
#include "core/json/codec.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::browser_proof {
namespace {

// `folder`/<id>.json decoded as T; `what` names it in the texts ("run").
template <class T>
Result<T, std::string> read_by_id(std::string_view project_path, std::string_view folder, std::string_view id,
                                  std::string_view what) {
  // The id becomes part of a file name, so it is checked before the path is built; a refused id
  // returns the check's own error without the "Failed to read" wording.
  QZ_TRY_VOID(check_browser_proof_id(id));
  const auto path = browser_proof_store(project_path) / folder / (std::string(id) + ".json");
  auto text = read_store_text(path);
  if (!text.has_value()) return fail("Failed to read " + std::string(what) + " " + std::string(id) + ": " + text.error());
  auto record = json::decode_text<T>(*text, kStoredDocumentReading);
  if (!record.has_value()) {
    return fail("Failed to parse " + std::string(what) + " " + std::string(id) + ": " + record.error().display());
  }
  return std::move(*record);
}

// A store file that may be missing: nothing when its metadata cannot be read
// (missing, no access, no store), else its decoded content.
template <class T>
Result<std::optional<T>, std::string> read_store_file(std::string_view project_path, std::string_view file) {
  const auto path = browser_proof_store(project_path) / file;
  // Metadata alone decides here. A file that exists but cannot be opened passes this test and
  // fails in the read below, so it is reported and not taken for missing.
  if (!store_file_present(path)) return std::optional<T>();
  auto text = read_store_text(path);
  if (!text.has_value()) return fail("Failed to read " + std::string(file) + ": " + text.error());
  auto record = json::decode_text<T>(*text, kStoredDocumentReading);
  if (!record.has_value()) return fail("Failed to parse " + std::string(file) + ": " + record.error().display());
  return std::optional<T>(std::move(*record));
}

}  // namespace

// Checks the bytes as UTF-8 before a decoder sees them. The callers put the file or id in front of
// the error, so no name is added here.
Result<std::string, std::string> read_store_text(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes.has_value()) return fail(bytes.error().io.display());
  if (!is_valid_utf8(*bytes)) return fail(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

bool store_file_present(const std::filesystem::path& path) {
  // The struct keyword is needed because the function stat hides the type of the same name.
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

Result<std::optional<BpBrowserProofConfig>, std::string> read_bp_config(std::string_view project_path) {
  return read_store_file<BpBrowserProofConfig>(project_path, "config.json");
}

Result<std::vector<BpSchedule>, std::string> read_bp_schedules(std::string_view project_path) {
  QZ_TRY(auto schedules, read_store_file<std::vector<BpSchedule>>(project_path, "schedules.json"));
  // A missing file and a file holding an empty list give the same result, so a caller cannot tell
  // them apart. A file that is there but does not decode has already returned its error on the
  // line above.
  return schedules.value_or(std::vector<BpSchedule>{});
}

Result<std::vector<BpCatalogueItem>, std::string> read_bp_catalogue(std::string_view project_path) {
  QZ_TRY(auto items, read_store_file<std::vector<BpCatalogueItem>>(project_path, "catalogue.json"));
  return items.value_or(std::vector<BpCatalogueItem>{});
}

Result<std::vector<BpEnvironment>, std::string> read_bp_environments(std::string_view project_path) {
  QZ_TRY(auto environments, read_store_file<std::vector<BpEnvironment>>(project_path, "environments.json"));
  return environments.value_or(std::vector<BpEnvironment>{});
}

// No path separator survives, so the result is a single path component. The mapping is not one to
// one: "a/b" and "a b" both give "a_b" and so lead to the same contract file.
std::string contract_file_stem(std::string_view contract_id) {
  std::string stem;
  // The step at the end of the body is at least one byte, so a sequence length of 0 cannot stall
  // the loop.
  for (std::size_t i = 0; i < contract_id.size();) {
    const auto c = static_cast<unsigned char>(contract_id[i]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    stem += kept ? static_cast<char>(c) : '_';
    // A character beyond ASCII is one '_' however many bytes it takes.
    i += c < 0x80 ? 1 : std::max<std::size_t>(1, utf8_sequence_length(contract_id, i));
  }
  const auto first = stem.find_first_not_of('.');
  // An id that is empty or made of dots alone ends here; otherwise substr below would get npos as
  // its start and throw. For "..a/b." first is 2, the last kept character is at 4, and the stem is
  // "a_b".
  if (first == std::string::npos) return "item";
  stem = stem.substr(first, stem.find_last_not_of('.') - first + 1);
  return stem;
}

Result<BpJourneyContract, std::string> read_bp_journey_contract(std::string_view project_path,
                                                                std::string_view contract_id) {
  const auto path = browser_proof_store(project_path) / "contracts" / (contract_file_stem(contract_id) + ".contract.json");
  const std::string named = "journey contract '" + std::string(contract_id) + "': ";
  auto text = read_store_text(path);
  if (!text.has_value()) return fail("Failed to read " + named + text.error());
  auto contract = json::decode_text<BpJourneyContract>(*text, kStoredDocumentReading);
  if (!contract.has_value()) return fail("Failed to parse " + named + contract.error().display());
  return std::move(*contract);
}

Result<BpRun, std::string> read_bp_run(std::string_view project_path, std::string_view run_id) {
  return read_by_id<BpRun>(project_path, "runs", run_id, "run");
}

Result<BpFinding, std::string> read_bp_finding(std::string_view project_path, std::string_view finding_id) {
  return read_by_id<BpFinding>(project_path, "findings", finding_id, "finding");
}

// Drops the error text, so a refused id, a missing file and a document that does not decode look
// the same; call read_bp_run where the reason matters.
std::optional<BpRun> find_bp_run(std::string_view project_path, std::string_view run_id) {
  auto run = read_bp_run(project_path, run_id);
  if (!run.has_value()) return std::nullopt;
  return std::move(*run);
}

}  // namespace qz::browser_proof
