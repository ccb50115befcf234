/*
 * Defines the payloads and names of the detection events and maps each struct to JSON through a
 * RecordTraits specialisation. The structs use snake_case members while the field tuples give the
 * camelCase keys a listener reads, so renaming a member leaves the JSON alone but changing a key
 * string breaks listeners.
 */
#pragma once
// The events of a dev server's port detection: progress while candidates are
// found, then either ready (the port answered) or error (gave up). Compact
// JSON objects, keys in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace qz::preview {

inline constexpr std::string_view kDevServerProgressEvent = "dev-server-progress";
inline constexpr std::string_view kDevServerReadyEvent = "dev-server-ready";
inline constexpr std::string_view kDevServerErrorEvent = "dev-server-error";
inline constexpr std::string_view kDetectionFailedMessage =
    "Could not detect dev server port. Try entering the URL manually.";

// The event names are the same for every project, so each payload carries the project path to tell
// servers apart.
struct DevServerProgress {
  std::string project_path;
  std::string stage;
  std::string message;
  // Optional, since progress can be reported with no port to name.
  std::optional<std::uint16_t> port = std::nullopt;
};

struct DevServerReady {
  std::uint16_t port = 0;
  std::string url;
  std::string terminal_id;
  std::string project_path;
};

struct DevServerError {
  std::string message;
  std::string project_path;
};

}  // namespace qz::preview

template <>
struct qz::json::RecordTraits<qz::preview::DevServerProgress> {
  using R = preview::DevServerProgress;
  static constexpr std::string_view name = "DevServerProgressEvent";
  static constexpr auto fields = std::make_tuple(field("projectPath", &R::project_path), field("stage", &R::stage),
                                                 field("message", &R::message), field("port", &R::port));
};

template <>
struct qz::json::RecordTraits<qz::preview::DevServerReady> {
  using R = preview::DevServerReady;
  static constexpr std::string_view name = "DevServerReadyEvent";
  // Tuple order sets key order: port 5173, terminal "t1" and project "/p" give "port":5173, then
  // "url", then "terminalId":"t1", then "projectPath":"/p".
  static constexpr auto fields = std::make_tuple(field("port", &R::port), field("url", &R::url),
                                                 field("terminalId", &R::terminal_id),
                                                 field("projectPath", &R::project_path));
};

template <>
struct qz::json::RecordTraits<qz::preview::DevServerError> {
  using R = preview::DevServerError;
  static constexpr std::string_view name = "DevServerErrorEvent";
  static constexpr auto fields =
      std::make_tuple(field("message", &R::message), field("projectPath", &R::project_path));
};
