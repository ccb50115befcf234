#pragma once
// One question to the npm registry the CLI checks and installers use: which
// version a package's dist-tag points at. Blocking: call it from the
// blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agents/cli_environment.hpp"

namespace qz::agents {

struct NpmDistTag {
  // kFound: the registry names the tag's `version`; kMissing: it answers 404
  // (the package has no such tag); kUnknown: no usable answer.
  enum class Kind : std::uint8_t { kFound, kMissing, kUnknown } kind = Kind::kUnknown;
  std::string version;
};

// One GET of <registry>/<package>/<tag>.
[[nodiscard]] NpmDistTag lookup_npm_dist_tag(const CliEnvironment& env, std::string_view package, std::string_view tag);

}  // namespace qz::agents
