#pragma once
// How a capability's presence is checked (Verification) and what a
// well-formed value of it looks like (ValueValidation): tagged mappings with
// the variant in `kind`, read from manifests and catalog entries, written
// back to manifests and sent to the interface as JSON. An unknown `kind` is
// never an error: it reads as the Unsupported variant, which writes back as
// `kind: unsupported` alone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/json/writer.hpp"
#include "preflight/yaml_read.hpp"
#include "preflight/yaml_write.hpp"

namespace qz::preflight {

struct RegexRule {
  std::string pattern;
  std::optional<std::string> hint;
  std::optional<std::string> example_format;
  friend bool operator==(const RegexRule&, const RegexRule&) = default;
};
struct UnsupportedRule {
  friend bool operator==(const UnsupportedRule&, const UnsupportedRule&) = default;
};
using ValueValidation = std::variant<RegexRule, UnsupportedRule>;

inline constexpr std::uint64_t kDefaultCheckTimeoutMs = 5000;

struct ShellCommandCheck {
  std::string command;
  std::optional<std::string> success_when;
  std::uint64_t timeout_ms = kDefaultCheckTimeoutMs;
  friend bool operator==(const ShellCommandCheck&, const ShellCommandCheck&) = default;
};
struct EnvVarCheck {
  std::string var_name;
  std::optional<ValueValidation> value_validation;
  friend bool operator==(const EnvVarCheck&, const EnvVarCheck&) = default;
};
struct SecretCheck {
  std::string key;  // travels with the manifest; the check finds the value by capability
  friend bool operator==(const SecretCheck&, const SecretCheck&) = default;
};
struct ApiProbeCheck {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> auth;
  std::map<std::string, std::string> extra_headers;
  std::optional<std::string> success_when;
  std::uint64_t timeout_ms = kDefaultCheckTimeoutMs;
  friend bool operator==(const ApiProbeCheck&, const ApiProbeCheck&) = default;
};
struct UnsupportedCheck {
  friend bool operator==(const UnsupportedCheck&, const UnsupportedCheck&) = default;
};
using Verification = std::variant<ShellCommandCheck, EnvVarCheck, SecretCheck, ApiProbeCheck, UnsupportedCheck>;

YamlResult<Verification> read_verification(const YamlNode& node);
// Null or nothing: none.
YamlResult<std::optional<ValueValidation>> read_value_validation(const YamlNode& node);

[[nodiscard]] YamlOut verification_yaml(const Verification& verification);
[[nodiscard]] YamlOut value_validation_yaml(const std::optional<ValueValidation>& rule);

// A JSON string, or null.
void write_optional_text(json::Writer& w, const std::optional<std::string>& text);
void write_verification_json(json::Writer& w, const Verification& verification);
void write_value_validation_json(json::Writer& w, const std::optional<ValueValidation>& rule);

}  // namespace qz::preflight
