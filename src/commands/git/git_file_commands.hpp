#pragma once
// The project folder views: one folder (on disk or in a git tree) and the
// flat file index. Both run their work on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/files/project_directory.hpp"
#include "git/files/project_file_index.hpp"

namespace qz::commands {

// "Project directory task failed: <error>" when the pool's task itself fails.
boost::asio::awaitable<Result<std::vector<git::ProjectDirectoryEntry>, std::string>> read_project_directory(
    std::string root_path, std::string relative_path, std::optional<std::string> base_tree_sha);
// "Project file index task failed: <error>" when the pool's task itself fails.
boost::asio::awaitable<Result<git::ProjectFileIndex, std::string>> read_project_file_index(std::string root_path,
                                                                                           std::uint64_t limit);

}  // namespace qz::commands
