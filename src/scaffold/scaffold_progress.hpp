#pragma once
// The event stream and the result shared by every command that creates a
// project (from a template or by cloning): `scaffold-progress` events, one
// per step and status, and the `ScaffoldResult` the command resolves with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace qz::shell {
class ApplicationHandle;
}

namespace qz::scaffold {

inline constexpr std::string_view kScaffoldProgressEvent = "scaffold-progress";

struct ScaffoldProgress {
  std::string step;
  std::string status;  // "in_progress", "done" or "error"
  std::optional<std::string> error;
  std::optional<std::string> output;
  friend bool operator==(const ScaffoldProgress&, const ScaffoldProgress&) = default;
};

struct ScaffoldResult {
  std::string project_path;
  std::string project_name;
  std::string template_id;
  std::vector<std::string> warnings;
  friend bool operator==(const ScaffoldResult&, const ScaffoldResult&) = default;
};

// Emits one `scaffold-progress` event; a failure to emit is ignored.
void emit_scaffold_progress(const shell::ApplicationHandle& app, std::string_view step, std::string_view status,
                            std::optional<std::string> error = std::nullopt,
                            std::optional<std::string> output = std::nullopt);

}  // namespace qz::scaffold

template <>
struct qz::json::RecordTraits<qz::scaffold::ScaffoldProgress> {
  using R = scaffold::ScaffoldProgress;
  static constexpr std::string_view name = "ScaffoldProgress";
  static constexpr auto fields = std::make_tuple(field("step", &R::step), field("status", &R::status),
                                                 field("error", &R::error).skip_if_none(),
                                                 field("output", &R::output).skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::scaffold::ScaffoldResult> {
  using R = scaffold::ScaffoldResult;
  static constexpr std::string_view name = "ScaffoldResult";
  static constexpr auto fields =
      std::make_tuple(field("project_path", &R::project_path), field("project_name", &R::project_name),
                      field("template_id", &R::template_id), field("warnings", &R::warnings));
};
