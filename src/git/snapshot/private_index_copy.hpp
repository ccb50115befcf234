#pragma once
// A private index file made from bytes of the live one, dated as the live
// one was: git takes an entry changed in the same second as its index for
// possibly changed ("racily clean") and reads its content, and a copy dated
// now would hide that.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace qz::git {

// A new file at `target` (never an existing one, never through a link)
// holding `bytes`, its times set to `modified`. False, with nothing left
// behind, when any step fails.
[[nodiscard]] bool write_private_index(const std::filesystem::path& target, std::string_view bytes,
                                       const struct timespec& modified);

}  // namespace qz::git
