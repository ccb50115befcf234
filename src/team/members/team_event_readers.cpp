/*
 * Reads loosely typed agent events into small values the team code can act on. Each public reader
 * looks up its keys, checks what it found and falls back to nothing, an empty list or a default
 * status when the event does not fit. The two status readers share one substring matcher, which
 * relies on them to lower-case the text first. No state is kept between calls, so the readers can
 * be used in any order.
 */
#include "team/members/team_event_readers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/white_space.hpp"

namespace qz::team {

namespace {

// Empty text is refused, which is what makes "5.", ".5" and "1,,000" invalid further on.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Plain digits, or groups of three after a first group of one to three.
bool integer_part_valid(std::string_view text) {
  if (text.find(',') == std::string_view::npos) return all_digits(text);
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view group = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // "1,234,567" passes; "1234,567" fails on its four-digit first group and "12,34" on its
    // two-digit second one.
    if (!all_digits(group) || (first ? group.size() > 3 : group.size() != 3)) return false;
    if (comma == std::string_view::npos) return true;
    first = false;
    start = comma + 1;
  }
}

std::optional<double> credit_text(std::string_view text) {
  text = trim_white_space(text);
  // At most one sign is removed, and by its own length, as the pound and euro signs take more than
  // one byte in UTF-8. A second sign, a minus or a space after the sign then fails the digit
  // check.
  for (std::string_view sign : {"$", "\u00a3", "\u20ac"}) {
    if (text.starts_with(sign)) {
      text.remove_prefix(sign.size());
      break;
    }
  }
  if (text.empty()) return std::nullopt;
  const std::size_t dot = text.find('.');
  // Without a dot the position is `npos`, so the whole text is taken as the integer part.
  const std::string_view whole = text.substr(0, dot);
  if (!integer_part_valid(whole)) return std::nullopt;
  if (dot != std::string_view::npos && !all_digits(text.substr(dot + 1))) return std::nullopt;
  std::string plain;
  for (char c : text) {
    if (c != ',') plain.push_back(c);
  }
  // "$1,234.50" arrives here as "1234.50" and gives 1234.5. The conversion ignores the locale, and
  // a number out of range for a double gives nothing.
  double value = 0;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return value;
}

// A missing key gives nothing and not zero, so "not reported" stays distinct from a reported 0.
std::optional<std::uint64_t> count(const json::Value& usage, std::string_view key) {
  const json::Value* value = usage.find(key);
  return value == nullptr ? std::nullopt : value->as_u64();
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  // Only A to Z are changed, so the result does not depend on the locale and other bytes pass
  // through.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// A lower-cased status or stop reason read as the way a turn ended.
std::string_view classify_stop_text(std::string_view text) {
  const auto has = [text](std::string_view part) { return text.find(part) != std::string_view::npos; };
  // Failure words are tested first, so "cancelled after error" is "failed". Text that matches
  // nothing, empty text included, is "completed".
  if (has("fail") || has("error")) return "failed";
  if (has("interrupt") || has("cancel") || has("abort")) return "interrupted";
  return "completed";
}

}  // namespace

std::optional<double> parse_credit_balance(const json::Value& event) {
  const json::Value* given = event.find("credits_balance");
  if (given == nullptr) given = event.find("creditsBalance");
  if (given == nullptr) return std::nullopt;
  std::optional<double> value;
  if (given->is_string()) {
    value = credit_text(*given->as_string());
  } else {
    value = given->as_f64();
  }
  // The finite check is needed beside the sign check because a NaN compares false with `< 0` and
  // would pass.
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

std::string_view classify_native_child_status(const json::Value& event) {
  std::string status;
  if (const json::Value* given = event.find("status"); given != nullptr && given->is_string()) {
    status = lower_ascii(*given->as_string());
  }
  // These two words are matched whole beforehand because they contain none of the fragments the
  // matcher looks for, so it would read both as "completed".
  if (status == "notfound") return "failed";
  if (status == "shutdown") return "interrupted";
  return classify_stop_text(status);
}

std::string_view classify_turn_terminal_status(const json::Value& event) {
  if (const json::Value* error = event.find("error"); error != nullptr && !error->is_null()) return "failed";
  for (std::string_view key : {"stop_reason", "stopReason", "reason"}) {
    const json::Value* given = event.find(key);
    if (given == nullptr) continue;
    return classify_stop_text(given->is_string() ? lower_ascii(*given->as_string()) : std::string());
  }
  return "completed";
}

std::optional<TeamUsageUpdate> read_turn_usage_update(const json::Value& event) {
  const json::Value* type = event.find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const std::string_view kind = *type->as_string();
  if (kind != "turn_complete" && kind != "usage_update") return std::nullopt;
  const json::Value* usage = event.find("usage");
  if (usage == nullptr) return std::nullopt;
  // Each count is filled independently: a missing one stays empty, and an update is returned even
  // when `usage` holds none of them.
  TeamUsageUpdate update;
  update.turn_ended = kind == "turn_complete";
  update.cumulative_input_tokens = count(*usage, "cumulative_input_tokens");
  update.cumulative_output_tokens = count(*usage, "cumulative_output_tokens");
  update.cumulative_reasoning_output_tokens = count(*usage, "cumulative_reasoning_output_tokens");
  update.input_tokens = count(*usage, "input_tokens");
  update.output_tokens = count(*usage, "output_tokens");
  update.reasoning_output_tokens = count(*usage, "reasoning_output_tokens");
  update.cache_read_input_tokens = count(*usage, "cache_read_input_tokens");
  return update;
}

std::vector<std::string> read_edited_paths(const json::Value& event) {
  std::vector<std::string> paths;
  const json::Value* type = event.find("type");
  const json::Value* tool = event.find("tool_name");
  const json::Value* input = event.find("tool_input");
  if (type == nullptr || !type->is_string() || *type->as_string() != "tool_use_start" || tool == nullptr ||
      !tool->is_string() || input == nullptr) {
    return paths;
  }
  const std::string_view name = *tool->as_string();
  if (name != "Write" && name != "Edit" && name != "MultiEdit") return paths;
  // These keys do not exclude each other: an input with both `file_path` and `move_path` adds two
  // paths.
  for (std::string_view key : {"path", "file_path", "move_path"}) {
    if (const json::Value* path = input->find(key); path != nullptr && path->is_string()) {
      paths.emplace_back(*path->as_string());
    }
  }
  if (const json::Value* listed = input->find("paths"); listed != nullptr && listed->is_array()) {
    for (const json::Value& path : *listed->as_array()) {
      if (path.is_string() && !path.as_string()->empty()) paths.emplace_back(*path.as_string());
    }
  }
  // `std::unique` drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // a, b, b and then a, b.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace qz::team
