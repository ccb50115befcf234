#pragma once
// JsonGetTransport: one authenticated GET that asks for JSON and hands back
// the status and body without judging them, as a hosted log source calls
// its provider's API. The production transport keeps no state: a fresh
// client per call, no connection reuse, no redirects followed. Blocking:
// call it from the blocking pool. It writes no log.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::http {

struct JsonGetResponse {
  std::string body;
  std::uint16_t status = 0;
};

class JsonGetTransport {
 public:
  virtual ~JsonGetTransport() = default;
  // Every HTTP status (401 and 500 included) is a response with its body.
  // A failure is one text that starts with its stage: "builder error" (the
  // request could not be built, e.g. a URL that does not parse), "error
  // sending request for url (<url>)" (connect, send, or no answer within
  // `timeout`), "error decoding response body" (the body could not be read
  // in time). The token travels only in the Authorization header, as
  // "Bearer " + token even when it is empty (a source's key as configured);
  // without one (a probe of a site's own address) no header is sent. It
  // never appears in a failure text.
  [[nodiscard]] virtual Result<JsonGetResponse, std::string> get_json(const std::string& url,
                                                                      const std::optional<std::string>& token,
                                                                      std::chrono::milliseconds timeout) const = 0;
};

class CurlJsonGetTransport final : public JsonGetTransport {
 public:
  [[nodiscard]] Result<JsonGetResponse, std::string> get_json(const std::string& url,
                                                              const std::optional<std::string>& token,
                                                              std::chrono::milliseconds timeout) const override;
};

}  // namespace qz::http
