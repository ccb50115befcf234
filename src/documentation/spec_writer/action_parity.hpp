#pragma once
// Whether the user-interface actions a spec names are really wired: some
// caller path mentions the action (or its wire name), the handler path does
// too, and the handler holds none of the stub markers. Purely textual. A
// relative path is taken from the project root and an absolute one as it
// stands, so a handler in a sibling checkout is found; nothing is written.
// Walks follow folder links, each folder once. Blocking (files).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace qz::documentation {

inline constexpr std::string_view kParityStubMarkers =
    "until then|raise NotImplementedError|TODO: implement|unknown action|pass  # stub|return 501";
inline constexpr std::uintmax_t kParityLargestFile = 2'097'152;
inline constexpr std::size_t kParityBinaryProbe = 8'192;

struct ActionParityRequest {
  std::string action;
  std::string caller_path;
  std::vector<std::string> caller_paths;
  std::string handler_path;
  std::optional<std::string> wire;
};

struct ActionParityResult {
  std::string action;
  bool caller_present = false;
  bool handler_present = false;
  bool handler_stub_free = false;
  std::string status;  // "PASS" or "FAIL"
  std::string detail;
};

struct ParityPair {
  ActionParityRequest request;
  ActionParityResult result;
};

// The project's resolved root, or "project_root is not a directory: {root}".
[[nodiscard]] std::optional<std::filesystem::path> parity_project_root(const std::string& project_root);

// The text before the first "::", joined to the root unless absolute.
[[nodiscard]] std::filesystem::path resolve_parity_path(const std::filesystem::path& root, std::string_view path);
// Whether the file, or a file below the folder, holds one of the needle's
// "|"-separated alternatives.
[[nodiscard]] bool path_references_any(const std::filesystem::path& path, std::string_view needle);

[[nodiscard]] ActionParityResult check_action_parity(const std::filesystem::path& root,
                                                     const ActionParityRequest& request);

// The folders listed and files read by one run of several checks, shared
// between them (at most 64 MiB of text kept).
class ParityReadCache;
[[nodiscard]] std::shared_ptr<ParityReadCache> new_parity_read_cache();
[[nodiscard]] ActionParityResult check_action_parity(const std::filesystem::path& root,
                                                     const ActionParityRequest& request, ParityReadCache& cache);

}  // namespace qz::documentation

template <>
struct qz::json::RecordTraits<qz::documentation::ActionParityRequest> {
  using R = documentation::ActionParityRequest;
  static constexpr std::string_view name = "ActionParityRequest";
  static constexpr auto fields =
      std::make_tuple(field("action", &R::action), field("callerPath", &R::caller_path).with_default(),
                      field("callerPaths", &R::caller_paths).with_default(), field("handlerPath", &R::handler_path),
                      field("wire", &R::wire).with_default());
};

template <>
struct qz::json::RecordTraits<qz::documentation::ActionParityResult> {
  using R = documentation::ActionParityResult;
  static constexpr std::string_view name = "ActionParityResult";
  static constexpr auto fields =
      std::make_tuple(field("action", &R::action), field("callerPresent", &R::caller_present),
                      field("handlerPresent", &R::handler_present), field("handlerStubFree", &R::handler_stub_free),
                      field("status", &R::status), field("detail", &R::detail));
};
