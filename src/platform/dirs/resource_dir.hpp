#pragma once
// The application's resource directory: the files installed with it (the
// template catalogue, the instruction-file templates, the built-in guide's
// modules). QUILLARBOR_RESOURCE_DIR when set and not empty (tests, bundles);
// otherwise `share/quillarbor` beside the executable's `bin` folder. The core
// only reads it.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::platform {

inline constexpr const char* kResourceDirOverrideEnv = "QUILLARBOR_RESOURCE_DIR";

// Fails with the reason the executable's own path could not be read.
[[nodiscard]] Result<std::filesystem::path, std::string> resource_dir();

}  // namespace qz::platform
