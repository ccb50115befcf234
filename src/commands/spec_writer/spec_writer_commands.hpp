#pragma once
// The spec writer's file reads, which touch no database: the spec store's
// listing and reading, and the project file excerpts, each on the blocking
// pool.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "documentation/spec_writer/project_excerpts.hpp"
#include "documentation/spec_writer/spec_store.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<std::vector<documentation::SpecDocumentInfo>, std::string>> list_spec_documents(
    std::string project_path);
boost::asio::awaitable<Result<std::string, std::string>> read_spec_document(std::string project_path,
                                                                            std::string filename);
boost::asio::awaitable<std::vector<documentation::ProjectFileExcerpt>> read_project_files(
    std::string project_path, std::vector<std::string> file_paths, std::optional<std::uint64_t> max_lines);

}  // namespace qz::commands
