#include "ipc/echoed_arguments.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "core/json/echoed_input.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::ipc {
namespace {

bool echoed_arguments_is_long(std::string_view text) {
  // A character is at most four bytes: the byte count settles most texts.
  if (text.size() <= json::kEchoedInputCharacters) return false;
  return text.size() > 4 * json::kEchoedInputCharacters || utf8_char_count(text) > json::kEchoedInputCharacters;
}

void echoed_arguments_collect(const json::Value& value, std::vector<std::string>& out) {
  if (const std::string* text = value.as_string()) {
    if (!echoed_arguments_is_long(*text)) return;
    out.push_back(*text);
    // Commands often trim a value before they name it.
    if (const std::string_view trimmed = trim_white_space(*text); trimmed.size() != text->size() &&
                                                                    echoed_arguments_is_long(trimmed)) {
      out.emplace_back(trimmed);
    }
  } else if (const json::Array* items = value.as_array()) {
    for (const auto& item : *items) echoed_arguments_collect(item, out);
  } else if (const json::Object* members = value.as_object()) {
    for (const auto& [key, member] : *members) echoed_arguments_collect(member, out);
  }
}

bool echoed_arguments_is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

// `text` with each run that follows `value` past its echoed head cut there.
std::string echoed_arguments_cut_one(std::string text, std::string_view value) {
  const std::string echoed = json::echoed_input(value);
  const std::string_view head = std::string_view(echoed).substr(0, echoed.size() - std::string_view("…").size());
  if (text.size() <= head.size()) return text;
  // Linear in the text whatever its repetitions (a run of one letter).
  const std::boyer_moore_searcher searcher(head.begin(), head.end());
  std::string out;
  std::size_t copied = 0;
  auto from = text.cbegin();
  for (;;) {
    const auto found = std::search(from, text.cend(), searcher);
    if (found == text.cend()) break;
    const auto at = static_cast<std::size_t>(found - text.cbegin());
    // How far the run follows the value, back to a character boundary.
    const std::string_view rest = std::string_view(text).substr(at);
    auto length = static_cast<std::size_t>(std::ranges::mismatch(rest, value).in2 - value.begin());
    while (length > head.size() && length < value.size() && echoed_arguments_is_continuation(value[length])) --length;
    if (length <= head.size()) {
      // No more than an echo may hold (one already cut, say): kept.
      from = found + static_cast<std::ptrdiff_t>(head.size());
      continue;
    }
    out.append(text, copied, at - copied);
    out += echoed;
    copied = at + length;
    from = text.cbegin() + static_cast<std::ptrdiff_t>(copied);
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

bool echoed_arguments_reports_failure(const json::Value& value) {
  for (const char* flag : {"ok", "success"}) {
    if (const json::Value* found = value.find(flag); found != nullptr && found->as_bool() == false) return true;
  }
  return false;
}

bool echoed_arguments_is_failure_text(std::string_view key) {
  return key == "detail" || key == "error" || key == "message" || key == "reason";
}

// Only a failure's texts are cut: its other members (the path or id it is
// about) are data the caller matches the answer by.
void echoed_arguments_cut_failures(const LongArguments& arguments, json::Value& value) {
  if (json::Array* items = value.as_array()) {
    for (auto& item : *items) echoed_arguments_cut_failures(arguments, item);
    return;
  }
  const bool failed = echoed_arguments_reports_failure(value);
  json::Object* members = value.as_object();
  if (members == nullptr) return;
  for (auto& [key, member] : *members) {
    if (std::string* text = member.as_string(); text != nullptr && failed && echoed_arguments_is_failure_text(key)) {
      *text = arguments.cut_echoes(std::move(*text));
    } else {
      echoed_arguments_cut_failures(arguments, member);
    }
  }
}

}  // namespace

LongArguments::LongArguments(const Payload& payload) {
  if (const auto* value = std::get_if<json::Value>(&payload)) echoed_arguments_collect(*value, values_);
  // The longer first: a trimmed form is found inside its whole one.
  std::ranges::stable_sort(values_, std::ranges::greater{}, &std::string::size);
}

std::string LongArguments::cut_echoes(std::string text) const {
  for (const auto& value : values_) {
    if (text.size() <= json::kEchoedInputCharacters) break;
    text = echoed_arguments_cut_one(std::move(text), value);
  }
  return text;
}

json::Value LongArguments::cut_echoes(json::Value rejection) const {
  if (std::string* text = rejection.as_string()) {
    *text = cut_echoes(std::move(*text));
  } else if (json::Array* items = rejection.as_array()) {
    for (auto& item : *items) item = cut_echoes(std::move(item));
  } else if (json::Object* members = rejection.as_object()) {
    for (auto& [key, member] : *members) member = cut_echoes(std::move(member));
  }
  return rejection;
}

json::Value LongArguments::cut_failure_echoes(json::Value resolved) const {
  echoed_arguments_cut_failures(*this, resolved);
  return resolved;
}

IpcReply cutting_echoed_arguments(const Payload& payload, IpcReply reply) {
  LongArguments found(payload);
  if (found.empty()) return reply;
  auto arguments = std::make_shared<const LongArguments>(std::move(found));
  return IpcReply([arguments = std::move(arguments), reply = std::move(reply)](CommandOutcome outcome) {
    if (outcome.has_value()) {
      outcome = CommandOutcome(arguments->cut_failure_echoes(std::move(*outcome)));
    } else {
      outcome = CommandOutcome(std::unexpect, arguments->cut_echoes(std::move(outcome.error())));
    }
    reply.answer(std::move(outcome));
  });
}

}  // namespace qz::ipc
