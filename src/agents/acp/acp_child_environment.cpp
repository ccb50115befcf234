/*
 * Builds the environment an ACP agent child starts with and opens its optional wire log. The
 * environment is made in layers, inherited variables first, then the search path, then the plan's
 * pairs, so the order of the steps decides which value wins. Opening a log prepares the folder,
 * thins out older logs and then creates the new file; a failure to prepare or open yields a null
 * handle rather than an error.
 */
#include "agents/acp/acp_child_environment.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "agents/process/child_environment.hpp"
#include "core/utf8.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents::acp {

namespace acp_child_environment_detail {

constexpr std::array<std::string_view, 15> kInheritedNames = {
    "TMPDIR",      "LANG",        "LC_ALL",    "LC_CTYPE",   "SSL_CERT_FILE", "SSL_CERT_DIR",
    "NODE_EXTRA_CA_CERTS", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy",
    "https_proxy", "all_proxy",   "no_proxy"};

bool is_kept_in_label(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

void prune_acp_wire_logs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> logs;
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return;
  for (const auto& item : listing) {
    if (item.path().extension() == ".ndjson") logs.push_back(item.path());
  }
  if (logs.size() <= kAcpWireLogsKept) return;
  std::sort(logs.begin(), logs.end());
  // With 11 logs and 9 to keep, indexes 0 and 1 are removed, since 2 + 9 is no longer below 11.
  // The order is that of the names, so the label counts before the time.
  for (std::size_t i = 0; i + kAcpWireLogsKept < logs.size(); ++i) {
    // A file that cannot be removed is left behind and does not stop the rest.
    std::error_code ignored;
    std::filesystem::remove(logs[i], ignored);
  }
}

}  // namespace acp_child_environment_detail

bool is_managed_orchestration_env(const EnvPairs& overrides) {
  return std::any_of(overrides.begin(), overrides.end(), [](const auto& pair) {
    return pair.first == kManagedOrchestrationEnv && pair.second == "1";
  });
}

bool is_allowed_child_env_var(std::string_view name) {
  const auto& names = acp_child_environment_detail::kInheritedNames;
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> build_acp_child_env(const std::vector<std::string>& parent, const std::string& path_value,
                                             const EnvPairs& overrides) {
  auto env = agents::ChildEnvironment::from_entries(parent);
  // The plan's pairs decide this, not the parent's entries: the same variable in parent alone does
  // not restrict the child. HOME is not on the list, so a managed child has it only when a pair
  // sets it.
  if (is_managed_orchestration_env(overrides)) {
    agents::ChildEnvironment kept;
    for (const auto& [name, value] : env.variables()) {
      if (is_allowed_child_env_var(name)) kept.set(name, value);
    }
    env = std::move(kept);
  }
  env.set("PATH", path_value);
  // Set last, so a PATH among the pairs replaces path_value.
  for (const auto& [name, value] : overrides) env.set(name, value);
  return env.entries();
}

bool opencode_wire_log_enabled() {
  const char* value = std::getenv("QZ_OPENCODE_WIRE_LOG");
  return value != nullptr && std::string_view(value) == "1";
}

std::string acp_wire_log_file_name(std::string_view label, std::uint64_t millis) {
  std::string safe;
  for (std::size_t i = 0; i < label.size();) {
    if (acp_child_environment_detail::is_kept_in_label(label[i])) {
      safe.push_back(label[i]);
      ++i;
      continue;
    }
    const auto length = utf8_sequence_length(label, i);
    safe.push_back('_');
    // A whole UTF-8 sequence is skipped for its one "_": "é/b" becomes "__b", not "___b". A length
    // of 0 still advances by one byte, which keeps the loop from standing still.
    i += length == 0 ? 1 : length;
  }
  return safe + "-" + std::to_string(millis) + ".ndjson";
}

codex::CodexWireLogHandle open_opencode_wire_log(std::string_view label, std::uint64_t millis,
                                                 std::optional<std::filesystem::path> data_dir) {
  if (!data_dir) data_dir = platform::resolve_app_paths().data;
  if (!data_dir) return nullptr;
  const auto folder = *data_dir / "opencode-wire-logs";
  if (!fs::create_private_dirs(folder)) return nullptr;
  // Thinning out before the new file exists keeps that file from being among those deleted, and
  // leaves at most ten logs when the removals succeed.
  acp_child_environment_detail::prune_acp_wire_logs(folder);
  auto path = folder / acp_wire_log_file_name(label, millis);
  auto file = fs::open_for_append(path, 0600);
  if (!file) return nullptr;
  // A "send" record ends with the line feed the agent was sent.
  return std::make_shared<codex::CodexWireLog>(std::move(path), std::move(*file), true);
}

}  // namespace qz::agents::acp
