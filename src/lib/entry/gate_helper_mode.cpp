/*
 * Checks the arguments of a command-gate helper start before running the helper. Every start
 * refused here prints one line and returns the same exit code, kGateHelperBarrierFailed.
 */
#include "lib/entry/gate_helper_mode.hpp"

#include <cstdio>
#include <string>

#include "core/utf8.hpp"
#include "orchestration/command_gate_helper.hpp"

namespace qz::lib {
namespace {

int refuse_gate_helper_start(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return orchestration::kGateHelperBarrierFailed;
}

}  // namespace

std::optional<int> run_command_gate_helper_mode(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr || std::string_view(args[1]) != kGateHelperFlag) return std::nullopt;
  // The size test comes first so that args[2] is read only when it exists. The flag followed by
  // "b" alone passes here and is refused below for its missing command.
  if (args.size() < 3 || !is_valid_utf8(args[2])) {
    return refuse_gate_helper_start("Quillarbor command gate helper is missing its attach barrier name");
  }
  if (args.size() < 4 || !is_valid_utf8(args[3])) {
    return refuse_gate_helper_start("Quillarbor command gate helper is missing its command");
  }
  if (args.size() > 4) return refuse_gate_helper_start("Quillarbor command gate helper received unexpected arguments");
  return orchestration::run_command_gate_helper(args[2], args[3]);
}

}  // namespace qz::lib
