#pragma once
// Trying a template for real on this machine: a throw-away project made in
// a private temporary folder (clone or generator, then install), checked,
// and removed again.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::confirm {
class Confirmer;
}
namespace qz::shell {
class ApplicationHandle;
}

namespace qz::scaffold {

struct VerifyTemplateResult {
  std::string template_id;
  bool success = false;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> step_failed;  // "prerequisites", "clone", "generate" or "verify"
  std::optional<std::string> error;
  std::vector<std::string> warnings;
};

// The template's generator and install run only once the person confirmed
// the exact lines; otherwise the call fails before anything is created.
boost::asio::awaitable<Result<VerifyTemplateResult, std::string>> verify_template(shell::ApplicationHandle app,
                                                                                  const confirm::Confirmer* confirmer,
                                                                                  std::string template_id);

}  // namespace qz::scaffold

template <>
struct qz::json::RecordTraits<qz::scaffold::VerifyTemplateResult> {
  using R = scaffold::VerifyTemplateResult;
  static constexpr std::string_view name = "VerifyTemplateResult";
  static constexpr auto fields = std::make_tuple(
      field("template_id", &R::template_id), field("success", &R::success), field("duration_ms", &R::duration_ms),
      field("step_failed", &R::step_failed), field("error", &R::error), field("warnings", &R::warnings));
};
