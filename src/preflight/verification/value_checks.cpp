#include "preflight/verification/value_checks.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>

#include "core/text_debug.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::preflight {
namespace {

constexpr std::string_view kOutputRulePrefix = "stdout matches ";
constexpr std::string_view kStatusRulePrefix = "status == ";

std::optional<std::string> output_pattern(const std::optional<std::string>& rule) {
  if (!rule) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*rule);
  if (!trimmed.starts_with(kOutputRulePrefix)) return std::nullopt;
  std::string_view pattern = trim_white_space(trimmed.substr(kOutputRulePrefix.size()));
  if (pattern.size() >= 2 &&
      ((pattern.front() == '"' && pattern.back() == '"') || (pattern.front() == '\'' && pattern.back() == '\''))) {
    pattern = pattern.substr(1, pattern.size() - 2);
  }
  return std::string(pattern);
}

}  // namespace

CheckOutcome evaluate_command_output(std::string_view command, const std::optional<std::string>& rule,
                                     std::int32_t exit_code, std::string_view out_bytes, std::string_view err_bytes) {
  const std::string out(trim_white_space(to_valid_utf8(out_bytes)));
  if (exit_code != 0) {
    const std::string err(trim_white_space(to_valid_utf8(err_bytes)));
    return CheckOutcome::failed(fmt::format("`{}` exited {} (stderr: {})", command, exit_code, err));
  }
  const auto pattern = output_pattern(rule);
  const std::string passed = fmt::format("`{}` \xE2\x86\x92 {}", command, out);
  if (!pattern) return CheckOutcome::pass(passed);
  RE2 regex(*pattern, RE2::Quiet);
  if (!regex.ok()) return CheckOutcome::error("invalid success_when regex: " + regex.error());
  if (RE2::PartialMatch(out, regex)) return CheckOutcome::pass(passed);
  return CheckOutcome::failed(
      fmt::format("`{}` ran but output didn't match expected pattern: got {}", command, debug_quote(out)));
}

bool value_matches_validation(std::string_view value, const std::optional<ValueValidation>& rule) {
  if (!rule) return true;
  const auto* regex_rule = std::get_if<RegexRule>(&*rule);
  if (regex_rule == nullptr) return true;
  RE2 regex(regex_rule->pattern, RE2::Quiet);
  return regex.ok() && RE2::PartialMatch(value, regex);
}

CheckOutcome check_env_var_present(std::string_view name, const char* value,
                                   const std::optional<ValueValidation>& rule) {
  if (value == nullptr || !is_valid_utf8(value)) return CheckOutcome::failed(fmt::format("${} is not set", name));
  if (*value == '\0') return CheckOutcome::failed(fmt::format("${} is set but empty", name));
  if (!value_matches_validation(value, rule)) {
    return CheckOutcome::failed(fmt::format("${} doesn't match the expected format", name));
  }
  return CheckOutcome::pass(fmt::format("${} is set", name));
}

CheckOutcome check_stored_secret(const std::optional<std::string>& value, const std::optional<ValueValidation>& rule) {
  if (!value) return CheckOutcome::failed("No value has been entered yet");
  if (value->empty()) return CheckOutcome::failed("The stored value is empty");
  if (!value_matches_validation(*value, rule)) {
    return CheckOutcome::failed("The stored value doesn't match the expected format");
  }
  return CheckOutcome::pass("Stored and matches expected format");
}

CheckOutcome check_probe_status(std::uint16_t status, const std::optional<std::string>& rule) {
  std::uint16_t expected = 200;
  if (rule) {
    const std::string_view trimmed = trim_white_space(*rule);
    if (trimmed.starts_with(kStatusRulePrefix)) {
      std::string_view number = trim_white_space(trimmed.substr(kStatusRulePrefix.size()));
      if (number.starts_with('+')) number.remove_prefix(1);
      std::uint16_t parsed = 0;
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
      const bool digits_only = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
      if (digits_only && error == std::errc() && end == number.data() + number.size()) expected = parsed;
    }
  }
  if (status == expected) return CheckOutcome::pass(fmt::format("HTTP {}", status));
  if (status == 401 || status == 403) {
    return CheckOutcome::failed(fmt::format("Auth rejected (HTTP {}). Re-check the value.", status));
  }
  return CheckOutcome::failed(fmt::format("Expected HTTP {} but server replied {}", expected, status));
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 0x80) {
      out += c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string build_probe_url(std::string_view url, const std::optional<std::string>& auth,
                            const std::optional<std::string>& secret) {
  constexpr std::string_view kQueryParam = "query_param:";
  if (!auth || !secret || !auth->starts_with(kQueryParam)) return std::string(url);
  const std::string_view name = std::string_view(*auth).substr(kQueryParam.size());
  const char* separator = url.find('?') != std::string_view::npos ? "&" : "?";
  return std::string(url) + separator + percent_encode_component(name) + "=" + percent_encode_component(*secret);
}

}  // namespace qz::preflight
