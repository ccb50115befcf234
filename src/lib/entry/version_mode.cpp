/*
 * Recognises the version flag and prints one line; any other first argument gives nullopt.
 */
#include "lib/entry/version_mode.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "core/app_version.hpp"

namespace qz::lib {

std::optional<int> run_version_mode(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr) return std::nullopt;
  const std::string_view flag(args[1]);
  if (flag != "--version" && flag != "-V") return std::nullopt;
  std::fputs(fmt::format("Quillarbor core {}\n", kApplicationVersion).c_str(), stdout);
  // Empties stdio's buffer here, so the line does not depend on how the caller ends the process.
  std::fflush(stdout);
  return 0;
}

}  // namespace qz::lib
