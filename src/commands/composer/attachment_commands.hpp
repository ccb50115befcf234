#pragma once
// The attachment commands: the store's work under the repository mutation
// guard (the worktree lifecycle lock, then no supervised integration run
// owning the project), run on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "composer/attachment_store.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::commands {

boost::asio::awaitable<Result<composer::AttachmentRecord, std::string>> save_clipboard_image(
    std::reference_wrapper<agents::AppState> state, std::string project_path, std::vector<std::uint8_t> image_data,
    std::string filename);

boost::asio::awaitable<Result<std::uint32_t, std::string>> cleanup_old_attachments(std::reference_wrapper<agents::AppState> state,
                                                                                   std::string project_path,
                                                                                   std::uint64_t max_age_days);

}  // namespace qz::commands
