#pragma once
// The JSON forms in which a confirmation leaves the application: the text a
// confirm program reads on its standard input, and the lines of the terminal
// channel between the application and `quillarbor --confirm`.
//
// Request object (stdin of a confirm program, "request" member of a channel
// line): {"title": ..., "message": ..., "level": "warning"|"info",
// "confirmLabel": ..., "cancelLabel": ...}, texts already made safe.
//
// Channel lines, one JSON object each, ended by a line feed:
//   application -> helper  {"type":"request","id":N,"request":{...}}
//                          {"type":"withdrawn","id":N}   the caller stopped waiting
//                          {"type":"busy"}               another helper is connected
//   helper -> application  {"id":N,"confirmed":true|false}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/confirm/confirm_request.hpp"

namespace qz::confirm {

[[nodiscard]] std::string encode_request_json(const ConfirmRequest& request);

// A line from the application to the helper.
struct ChannelNotice {
  enum class Kind : std::uint8_t { kRequest, kWithdrawn, kBusy };
  Kind kind = Kind::kBusy;
  std::uint64_t id = 0;
  ConfirmRequest request;  // for kRequest
};

[[nodiscard]] std::string encode_request_notice(std::uint64_t id, const ConfirmRequest& request);
[[nodiscard]] std::string encode_withdrawn_notice(std::uint64_t id);
[[nodiscard]] std::string encode_busy_notice();
// Fails with the decoder's text, or "unknown channel message type <type>".
Result<ChannelNotice, std::string> decode_channel_notice(std::string_view line);

struct ChannelAnswer {
  std::uint64_t id = 0;
  bool confirmed = false;
};

[[nodiscard]] std::string encode_channel_answer(const ChannelAnswer& answer);
Result<ChannelAnswer, std::string> decode_channel_answer(std::string_view line);

}  // namespace qz::confirm
