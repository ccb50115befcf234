#pragma once
// The telemetry tokens: one random token per project, sealed in the monitor
// secret store under "telemetry-token-" + project path. A project's exporter
// sends it as its bearer token, and the receiver files every span of the
// export under the token's project; an export without a known token is
// refused, so no page or program that has not read the project's
// telemetry.env can write spans.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "monitor/monitor_secrets.hpp"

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
// whenever the store file has been replaced since.
class TelemetryTokenBook {
 public:
  explicit TelemetryTokenBook(std::filesystem::path store) : store_(std::move(store)) {}
  // The project whose token `token` is; compared in constant time.
  [[nodiscard]] std::optional<std::string> project_of(std::string_view token);

 private:
  struct Stamp {
    ino_t inode = 0;
    std::int64_t modified_nanos = -1;
    off_t size = -1;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  void reload_if_changed();

  std::filesystem::path store_;
  std::mutex lock_;
  Stamp stamp_;
  std::vector<std::pair<std::string, std::string>> tokens_;  // token, project
};

}  // namespace qz::monitor::telemetry
