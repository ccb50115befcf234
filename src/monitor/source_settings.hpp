#pragma once
// The settings a source keeps in its `configJson`, by source type, as an
// object or as an array by position. Absent lists are empty; absent or null
// limits take the engine's defaults, in an array that ends early too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::monitor {

struct FileSettings {
  std::vector<std::string> globs;
  std::optional<std::uint64_t> max_bytes_per_scan;
  std::optional<std::uint64_t> context_lines;
};

struct CommandSettings {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::uint64_t> timeout_secs;
};

struct RenderSettings {
  std::string owner_id;
  std::vector<std::string> service_ids;
  std::vector<std::string> log_types;
  std::vector<std::string> levels;
};

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::RenderSettings> {
  using R = monitor::RenderSettings;
  static constexpr std::string_view name = "RenderCfg";
  static constexpr auto fields = std::make_tuple(
      field("ownerId", &R::owner_id).with_default(), field("serviceIds", &R::service_ids).with_default(),
      field("logTypes", &R::log_types).with_default(), field("levels", &R::levels).with_default());
};

template <>
struct qz::json::RecordTraits<qz::monitor::FileSettings> {
  using R = monitor::FileSettings;
  static constexpr std::string_view name = "FileCfg";
  static constexpr auto fields =
      std::make_tuple(field("globs", &R::globs).with_default(),
                      field("maxBytesPerScan", &R::max_bytes_per_scan).with_default(),
                      field("contextLines", &R::context_lines).with_default());
};

template <>
struct qz::json::RecordTraits<qz::monitor::CommandSettings> {
  using R = monitor::CommandSettings;
  static constexpr std::string_view name = "CommandCfg";
  static constexpr auto fields =
      std::make_tuple(field("program", &R::program).with_default(), field("args", &R::args).with_default(),
                      field("timeoutSecs", &R::timeout_secs).with_default());
};
