#pragma once
// The telemetry tokens: one random token per project, sealed in the monitor
// secret store under "telemetry-token-" + project path. A project's exporter
// sends it as its bearer token, and the receiver files every span of the
// export under the token's project; an export without a known token is
// refused, so no page or program that has not read the project's
// telemetry.env can write spans.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "monitor/monitor_secrets.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::monitor::telemetry {

[[nodiscard]] std::string telemetry_token_key(std::string_view project_path);

// The project's opened token; none when it has none (or it does not open).
[[nodiscard]] std::optional<std::string> find_telemetry_token(const std::filesystem::path& store,
                                                              std::string_view project_path);

// The project's token, made and sealed into the store when it has none.
// Fails with the store's read and write errors.
Result<std::string, std::string> ensure_telemetry_token(const std::filesystem::path& store,
                                                        std::string_view project_path);

// The receiver's view of the tokens: read from the store and read again
// whenever the store file's stamp (links followed) differs from the one it
// had when last read; it is written by replacing, so that is every write.
class TelemetryTokenBook {
 public:
  explicit TelemetryTokenBook(std::filesystem::path store) : store_(std::move(store)) {}
  // The project whose token `token` is; compared in constant time.
  [[nodiscard]] std::optional<std::string> project_of(std::string_view token);

 private:
  void reload_if_changed();

  std::filesystem::path store_;
  std::mutex lock_;
  std::optional<qz::fs::FileStamp> stamp_;  // none while the store is missing
  std::vector<std::pair<std::string, std::string>> tokens_;  // token, project
};

}  // namespace qz::monitor::telemetry
