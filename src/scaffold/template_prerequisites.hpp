#pragma once
// Whether the tools a template needs are on this machine, and installing a
// missing one. A one-word check is looked up on the augmented search path in
// process; a longer check line runs with /bin/sh -c under a time limit. An
// install line runs only once the person at the machine has confirmed that
// exact line: it is whatever the template or the interface sent.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "scaffold/template_catalogue.hpp"

namespace qz::confirm {
class Confirmer;
}

namespace qz::scaffold {

inline constexpr std::chrono::seconds kPrerequisiteCheckLimit{30};
inline constexpr std::chrono::seconds kPrerequisiteInstallLimit{300};

struct InstallPrerequisiteResult {
  bool success = false;
  std::string output;  // stdout, a line feed, stderr, trimmed at the ends
  friend bool operator==(const InstallPrerequisiteResult&, const InstallPrerequisiteResult&) = default;
};

// One result per check, in order, the checks one after another. A check
// that cannot run is not found.
boost::asio::awaitable<std::vector<PrerequisiteCheckResult>> check_template_prerequisites(
    std::vector<PrerequisiteCheck> checks);

// "Install not confirmed: <line>" unless confirmed; "Failed to run install
// command: <error>" when it cannot run or outlives its limit. A non-zero exit
// is an answer, not a failure.
boost::asio::awaitable<Result<InstallPrerequisiteResult, std::string>> install_prerequisite(
    const confirm::Confirmer* confirmer, std::string command);

// The output of an install: stdout, then stderr after a line feed, each only
// when it holds more than white space; trimmed at the ends.
[[nodiscard]] std::string combined_install_output(const std::string& out, const std::string& err);

}  // namespace qz::scaffold

template <>
struct qz::json::RecordTraits<qz::scaffold::InstallPrerequisiteResult> {
  using R = scaffold::InstallPrerequisiteResult;
  static constexpr std::string_view name = "InstallPrerequisiteResult";
  static constexpr auto fields = std::make_tuple(field("success", &R::success), field("output", &R::output));
};
