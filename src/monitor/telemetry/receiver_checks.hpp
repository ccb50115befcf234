#pragma once
// What the telemetry receiver asks of a request before it decodes anything,
// free of any HTTP library: which origins may read its answers, and how the
// content type picks the decoder.

#include <string>
#include <string_view>

namespace qz::monitor::telemetry {

// "http://127.0.0.1[:port]", "http://localhost[:port]", "http://[::1][:port]"
// (or https): a page served from this machine. Anything else, "null"
// included, is a page of another site.
[[nodiscard]] bool is_loopback_origin(std::string_view origin);

enum class BodyFormat { kJson, kProtobuf, kUnsupported };

// Lower-cased; a value with bytes outside tab and printable ASCII counts as
// none. "json" anywhere picks JSON, else "protobuf" or "octet-stream" picks
// protobuf.
[[nodiscard]] BodyFormat body_format(std::string_view content_type);

}  // namespace qz::monitor::telemetry
