#pragma once
// Encrypted task files and images are neither uploaded nor downloaded by
// this desktop yet. A board whose tasks reference shared assets is refused
// before anything of it is installed, rather than shown without its media
// (which would give this device a different task than its collaborators).

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/engine/closed_schema.hpp"

namespace qz::remote {

inline constexpr std::string_view kSharedMediaUnavailable =
    "This shared board has tasks with files or images, which this desktop cannot receive yet.";

[[nodiscard]] Result<void, std::string> require_receivable_media(const TaskSyncV2BoardState& state);

}  // namespace qz::remote
