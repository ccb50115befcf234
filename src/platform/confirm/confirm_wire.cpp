/*
 * Converts confirmations to and from JSON by way of plain records, whose RecordTraits name the
 * members. Encoding copies a ConfirmRequest into a RequestRecord and, for a channel line, wraps it
 * in a NoticeRecord and adds the line feed. Decoding goes the other way and also checks that the
 * members a notice type needs are present. Answers need no record of their own, since
 * ChannelAnswer is encoded directly.
 */
#include "platform/confirm/confirm_wire.hpp"

#include "core/json/json.hpp"

namespace qz::confirm::confirm_wire_detail {

struct RequestRecord {
  std::string title;
  std::string message;
  std::string level;
  std::string confirm_label;
  std::string cancel_label;
};

// One record serves all three notice types, so id and request are optional here;
// decode_channel_notice decides which of them a type requires.
struct NoticeRecord {
  std::string type;
  std::optional<std::uint64_t> id;
  std::optional<RequestRecord> request;
};

}  // namespace qz::confirm::confirm_wire_detail

// The specialisations have to stand before the first encode_text or decode_text call that uses
// them, so they sit between the records and the functions.
template <>
struct qz::json::RecordTraits<qz::confirm::confirm_wire_detail::RequestRecord> {
  using R = qz::confirm::confirm_wire_detail::RequestRecord;
  static constexpr std::string_view name = "ConfirmRequest";
  static constexpr auto fields =
      std::make_tuple(field("title", &R::title), field("message", &R::message), field("level", &R::level),
                      field("confirmLabel", &R::confirm_label), field("cancelLabel", &R::cancel_label));
};

template <>
struct qz::json::RecordTraits<qz::confirm::confirm_wire_detail::NoticeRecord> {
  using R = qz::confirm::confirm_wire_detail::NoticeRecord;
  static constexpr std::string_view name = "ChannelNotice";
  // An empty optional is left out of the object, so a busy notice carries its type and nothing
  // else.
  static constexpr auto fields = std::make_tuple(field("type", &R::type), field("id", &R::id).skip_if_none(),
                                                 field("request", &R::request).skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::confirm::ChannelAnswer> {
  using R = qz::confirm::ChannelAnswer;
  static constexpr std::string_view name = "ChannelAnswer";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("confirmed", &R::confirmed));
};

namespace qz::confirm {
namespace confirm_wire_detail {

RequestRecord to_record(const ConfirmRequest& request) {
  return {request.title, request.message, std::string(level_name(request.level)), request.confirm_label,
          request.cancel_label};
}

// The wait is not part of the wire form: the result keeps kDefaultConfirmWait, whatever wait the
// sender's request had.
ConfirmRequest from_record(const RequestRecord& record) {
  ConfirmRequest request;
  request.title = record.title;
  request.message = record.message;
  // Only the exact text "info" lowers the level; "Info" or an unknown word is shown as a warning.
  request.level = record.level == "info" ? ConfirmLevel::kInfo : ConfirmLevel::kWarning;
  request.confirm_label = record.confirm_label;
  request.cancel_label = record.cancel_label;
  return request;
}

std::string notice_line(NoticeRecord record) { return json::encode_text(record) + "\n"; }

}  // namespace confirm_wire_detail

// No line feed is added here, unlike the notices; the caller that writes to a program's input
// appends it.
std::string encode_request_json(const ConfirmRequest& request) {
  return json::encode_text(confirm_wire_detail::to_record(request));
}

std::string encode_request_notice(std::uint64_t id, const ConfirmRequest& request) {
  return confirm_wire_detail::notice_line({"request", id, confirm_wire_detail::to_record(request)});
}

std::string encode_withdrawn_notice(std::uint64_t id) { return confirm_wire_detail::notice_line({"withdrawn", id, {}}); }

std::string encode_busy_notice() { return confirm_wire_detail::notice_line({"busy", {}, {}}); }

Result<ChannelNotice, std::string> decode_channel_notice(std::string_view line) {
  auto record = json::decode_text<confirm_wire_detail::NoticeRecord>(line);
  if (!record.has_value()) return fail(record.error().display());
  ChannelNotice notice;
  // A missing id becomes 0, but only a busy notice can be returned that way, because the other two
  // types require an id below.
  notice.id = record->id.value_or(0);
  // A type counts only together with its members: a request line without an id falls through to
  // the failure, as an unknown type does.
  if (record->type == "request" && record->id && record->request) {
    notice.kind = ChannelNotice::Kind::kRequest;
    notice.request = confirm_wire_detail::from_record(*record->request);
  } else if (record->type == "withdrawn" && record->id) {
    notice.kind = ChannelNotice::Kind::kWithdrawn;
  } else if (record->type == "busy") {
    notice.kind = ChannelNotice::Kind::kBusy;
  } else {
    return fail("unknown channel message type " + record->type);
  }
  return notice;
}

std::string encode_channel_answer(const ChannelAnswer& answer) { return json::encode_text(answer) + "\n"; }

Result<ChannelAnswer, std::string> decode_channel_answer(std::string_view line) {
  auto answer = json::decode_text<ChannelAnswer>(line);
  if (!answer.has_value()) return fail(answer.error().display());
  return *answer;
}

}  // namespace qz::confirm
