#pragma once
// The implementation specs of a project: Markdown files in `docs/specs/`,
// listed newest first, read, saved and deleted by plain file name. Saving
// and deleting take the repository mutation guard for the project and hold
// it until they answer (a save's recall note included); folders and files
// written must lie inside the project.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

struct SpecDocumentInfo {
  std::string filename;
  std::string title;
  std::string modified_at;  // RFC 3339 in whole seconds, "+00:00"; empty when unknown
  std::uint64_t size_bytes = 0;
  std::string path;
};

// "Invalid spec filename" (empty, NUL, "/", "\", "." or ".."), or "Spec
// filename must be a single Markdown filename" (no ".md" extension).
Result<void, std::string> validate_spec_filename(const std::string& filename);

// Blocking (files).
Result<std::vector<SpecDocumentInfo>, std::string> list_spec_documents(const std::string& project_path);
Result<std::string, std::string> read_spec_document(const std::string& project_path, const std::string& filename);

// Answers the saved file's path.
boost::asio::awaitable<Result<std::string, std::string>> save_spec_document(storage::Database& database,
                                                                            std::string project_path,
                                                                            std::string filename, std::string content,
                                                                            bool overwrite);
boost::asio::awaitable<Result<void, std::string>> delete_spec_document(storage::Database& database,
                                                                       std::string project_path, std::string filename);

}  // namespace qz::documentation

template <>
struct qz::json::RecordTraits<qz::documentation::SpecDocumentInfo> {
  using R = documentation::SpecDocumentInfo;
  static constexpr std::string_view name = "SpecDocumentInfo";
  static constexpr auto fields =
      std::make_tuple(field("filename", &R::filename), field("title", &R::title), field("modifiedAt", &R::modified_at),
                      field("sizeBytes", &R::size_bytes), field("path", &R::path));
};
