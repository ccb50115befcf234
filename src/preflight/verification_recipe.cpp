#include "preflight/verification_recipe.hpp"

#include <limits>

namespace qz::preflight {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

YamlResult<const YamlNode*> tagged_mapping(const YamlNode& node, std::string_view expected) {
  if (node.kind != YamlNode::Kind::kMapping) return fail(invalid_type(node, expected));
  return find_kind_tag(node);
}

// The tag's text: any scalar; a structure is refused.
YamlResult<std::string> tag_text(const YamlNode& tag) {
  if (tag.kind == YamlNode::Kind::kNull || tag.kind == YamlNode::Kind::kNothing) return std::string();
  return read_scalar_text(tag);
}

YamlResult<ValueValidation> read_regex_rule(const YamlNode& node) {
  std::optional<std::string> pattern;
  RegexRule rule;
  QZ_TRY_VOID(read_mapping_fields(node, "a value rule", {"pattern", "hint", "example_format"},
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "pattern") {
                                      QZ_TRY(auto text, read_strict_text(value));
                                      pattern = std::move(text);
                                    } else if (key == "hint") {
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      rule.hint = std::move(text);
                                    } else {
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      rule.example_format = std::move(text);
                                    }
                                    return {};
                                  }));
  if (!pattern) return fail(missing_field(node, "pattern"));
  rule.pattern = std::move(*pattern);
  return ValueValidation(std::move(rule));
}

YamlResult<Verification> read_shell(const YamlNode& node) {
  std::optional<std::string> command;
  ShellCommandCheck check;
  QZ_TRY_VOID(read_mapping_fields(node, "a recipe", {"command", "success_when", "timeout_ms"},
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "command") {
                                      QZ_TRY(auto text, read_strict_text(value));
                                      command = std::move(text);
                                    } else if (key == "success_when") {
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      check.success_when = std::move(text);
                                    } else {
                                      QZ_TRY(auto ms, read_unsigned(value, kU64Max, "u64"));
                                      check.timeout_ms = ms;
                                    }
                                    return {};
                                  }));
  if (!command) return fail(missing_field(node, "command"));
  check.command = std::move(*command);
  return Verification(std::move(check));
}

YamlResult<Verification> read_env(const YamlNode& node) {
  std::optional<std::string> name;
  EnvVarCheck check;
  QZ_TRY_VOID(read_mapping_fields(node, "a recipe", {"var_name", "value_validation"},
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "var_name") {
                                      QZ_TRY(auto text, read_strict_text(value));
                                      name = std::move(text);
                                    } else {
                                      QZ_TRY(auto rule, read_value_validation(value));
                                      check.value_validation = std::move(rule);
                                    }
                                    return {};
                                  }));
  if (!name) return fail(missing_field(node, "var_name"));
  check.var_name = std::move(*name);
  return Verification(std::move(check));
}

YamlResult<Verification> read_secret(const YamlNode& node) {
  std::optional<std::string> key_name;
  QZ_TRY_VOID(
      read_mapping_fields(node, "a recipe", {"key"}, [&](std::string_view, const YamlNode& value) -> YamlResult<void> {
        QZ_TRY(auto text, read_strict_text(value));
        key_name = std::move(text);
        return {};
      }));
  if (!key_name) return fail(missing_field(node, "key"));
  return Verification(SecretCheck{std::move(*key_name)});
}

YamlResult<std::map<std::string, std::string>> read_headers(const YamlNode& node) {
  if (node.kind != YamlNode::Kind::kMapping) return fail(invalid_type(node, "a map"));
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : node.entries) {
    QZ_TRY(auto key, read_strict_text(name));
    QZ_TRY(auto text, read_strict_text(value));
    headers.insert_or_assign(std::move(key), std::move(text));
  }
  return headers;
}

YamlResult<Verification> read_probe(const YamlNode& node) {
  std::optional<std::string> url;
  ApiProbeCheck check;
  QZ_TRY_VOID(read_mapping_fields(node, "a recipe",
                                  {"method", "url", "auth", "extra_headers", "success_when", "timeout_ms"},
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "method") {
                                      QZ_TRY(auto text, read_strict_text(value));
                                      check.method = std::move(text);
                                    } else if (key == "url") {
                                      QZ_TRY(auto text, read_strict_text(value));
                                      url = std::move(text);
                                    } else if (key == "auth") {
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      check.auth = std::move(text);
                                    } else if (key == "extra_headers") {
                                      QZ_TRY(auto headers, read_headers(value));
                                      check.extra_headers = std::move(headers);
                                    } else if (key == "success_when") {
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      check.success_when = std::move(text);
                                    } else {
                                      QZ_TRY(auto ms, read_unsigned(value, kU64Max, "u64"));
                                      check.timeout_ms = ms;
                                    }
                                    return {};
                                  }));
  if (!url) return fail(missing_field(node, "url"));
  check.url = std::move(*url);
  return Verification(std::move(check));
}

}  // namespace

void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

YamlResult<Verification> read_verification(const YamlNode& node) {
  QZ_TRY(const YamlNode* tag, tagged_mapping(node, "a verification recipe"));
  QZ_TRY(auto kind, tag_text(*tag));
  if (kind == "shell_command") return read_shell(node);
  if (kind == "env_var_present") return read_env(node);
  if (kind == "secret_present") return read_secret(node);
  if (kind == "api_probe") return read_probe(node);
  return Verification(UnsupportedCheck{});
}

YamlResult<std::optional<ValueValidation>> read_value_validation(const YamlNode& node) {
  if (node.is_null_like()) return std::optional<ValueValidation>();
  QZ_TRY(const YamlNode* tag, tagged_mapping(node, "a value rule"));
  QZ_TRY(auto kind, tag_text(*tag));
  if (kind != "regex") return std::optional<ValueValidation>(UnsupportedRule{});
  QZ_TRY(auto rule, read_regex_rule(node));
  return std::optional<ValueValidation>(std::move(rule));
}

YamlOut value_validation_yaml(const std::optional<ValueValidation>& rule) {
  if (!rule) return YamlOut::null();
  YamlOut out = YamlOut::mapping();
  if (const auto* regex = std::get_if<RegexRule>(&*rule)) {
    out.add("kind", YamlOut::of(std::string("regex")))
        .add("pattern", YamlOut::of(regex->pattern))
        .add("hint", YamlOut::of(regex->hint))
        .add("example_format", YamlOut::of(regex->example_format));
  } else {
    out.add("kind", YamlOut::of(std::string("unsupported")));
  }
  return out;
}

YamlOut verification_yaml(const Verification& verification) {
  YamlOut out = YamlOut::mapping();
  std::visit(
      [&](const auto& check) {
        using T = std::decay_t<decltype(check)>;
        if constexpr (std::is_same_v<T, ShellCommandCheck>) {
          out.add("kind", YamlOut::of(std::string("shell_command")))
              .add("command", YamlOut::of(check.command))
              .add("success_when", YamlOut::of(check.success_when))
              .add("timeout_ms", YamlOut::of(check.timeout_ms));
        } else if constexpr (std::is_same_v<T, EnvVarCheck>) {
          out.add("kind", YamlOut::of(std::string("env_var_present")))
              .add("var_name", YamlOut::of(check.var_name))
              .add("value_validation", value_validation_yaml(check.value_validation));
        } else if constexpr (std::is_same_v<T, SecretCheck>) {
          out.add("kind", YamlOut::of(std::string("secret_present"))).add("key", YamlOut::of(check.key));
        } else if constexpr (std::is_same_v<T, ApiProbeCheck>) {
          YamlOut headers = YamlOut::mapping();
          for (const auto& [name, value] : check.extra_headers) headers.add(name, YamlOut::of(value));
          out.add("kind", YamlOut::of(std::string("api_probe")))
              .add("method", YamlOut::of(check.method))
              .add("url", YamlOut::of(check.url))
              .add("auth", YamlOut::of(check.auth))
              .add("extra_headers", std::move(headers))
              .add("success_when", YamlOut::of(check.success_when))
              .add("timeout_ms", YamlOut::of(check.timeout_ms));
        } else {
          out.add("kind", YamlOut::of(std::string("unsupported")));
        }
      },
      verification);
  return out;
}

void write_value_validation_json(json::Writer& w, const std::optional<ValueValidation>& rule) {
  if (!rule) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("kind");
  if (const auto* regex = std::get_if<RegexRule>(&*rule)) {
    w.string("regex");
    w.key("pattern");
    w.string(regex->pattern);
    w.key("hint");
    write_optional_text(w, regex->hint);
    w.key("example_format");
    write_optional_text(w, regex->example_format);
  } else {
    w.string("unsupported");
  }
  w.end_object();
}

void write_verification_json(json::Writer& w, const Verification& verification) {
  w.begin_object();
  w.key("kind");
  std::visit(
      [&](const auto& check) {
        using T = std::decay_t<decltype(check)>;
        if constexpr (std::is_same_v<T, ShellCommandCheck>) {
          w.string("shell_command");
          w.key("command");
          w.string(check.command);
          w.key("success_when");
          write_optional_text(w, check.success_when);
          w.key("timeout_ms");
          w.integer(check.timeout_ms);
        } else if constexpr (std::is_same_v<T, EnvVarCheck>) {
          w.string("env_var_present");
          w.key("var_name");
          w.string(check.var_name);
          w.key("value_validation");
          write_value_validation_json(w, check.value_validation);
        } else if constexpr (std::is_same_v<T, SecretCheck>) {
          w.string("secret_present");
          w.key("key");
          w.string(check.key);
        } else if constexpr (std::is_same_v<T, ApiProbeCheck>) {
          w.string("api_probe");
          w.key("method");
          w.string(check.method);
          w.key("url");
          w.string(check.url);
          w.key("auth");
          write_optional_text(w, check.auth);
          w.key("extra_headers");
          w.begin_object();
          for (const auto& [name, value] : check.extra_headers) {
            w.key(name);
            w.string(value);
          }
          w.end_object();
          w.key("success_when");
          write_optional_text(w, check.success_when);
          w.key("timeout_ms");
          w.integer(check.timeout_ms);
        } else {
          w.string("unsupported");
        }
      },
      verification);
  w.end_object();
}

}  // namespace qz::preflight
