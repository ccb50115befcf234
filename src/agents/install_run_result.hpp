#pragma once
// InstallRunResult: the outcome of an installer or remediation command
// (install_or_update_cli, preflight_run_auto_install).

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::agents {

struct InstallRunResult {
  bool success = false;
  std::optional<std::int32_t> exit_code;  // when the process had one
  std::string message;
};

}  // namespace qz::agents

template <>
struct qz::json::RecordTraits<qz::agents::InstallRunResult> {
  using R = agents::InstallRunResult;
  static constexpr std::string_view name = "InstallRunResult";
  static constexpr auto fields =
      std::make_tuple(field("success", &R::success), field("exitCode", &R::exit_code), field("message", &R::message));
};
