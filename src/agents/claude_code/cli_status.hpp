/*
 * Holds the status record that detection creates and the later checks complete, together with its
 * JSON form. The verdict is a variant whose alternative says how the CLI stands, and the trait
 * specialisations give the keys, tags and their order. Structs, variant and traits have to be
 * changed in step.
 */
#pragma once
// The state of the Claude Code CLI as check_claude_status and
// set_claude_binary_override answer with it (snake-case keys).

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "core/json/record.hpp"
#include "core/json/variant_codec.hpp"

namespace qz::agents::claude_code {

namespace cli_support {
struct Supported {};
struct Outdated { std::string reason; };
struct Unknown { std::string reason; };
struct NotInstalled {};
}  // namespace cli_support

// Whether the installed version is supported; tagged by "kind", the tag first.
using CliSupport =
    std::variant<cli_support::Supported, cli_support::Outdated, cli_support::Unknown, cli_support::NotInstalled>;

// Filled in stages: inspect_claude_binary sets the path and version fields,
// check_claude_cli_version the release fields and the verdict, and probe_claude_auth_status the
// sign-in flag.
struct ClaudeCliStatus {
  bool installed = false;
  std::optional<std::string> version;  // as the CLI printed it
  // The canonical form of version, so "claude-code v2.1.116" gives "2.1.116"; empty when the
  // printed text does not parse.
  std::optional<std::string> parsed_version;
  std::optional<std::string> latest_version;
  // The latest release with its patch lowered by up to 10, or the fixed offline minimum when the
  // latest is not known.
  std::optional<std::string> min_supported_version;
  // A default-constructed variant holds its first alternative, Supported, so code that builds a
  // record must assign a verdict, as not_installed_status and inspect_claude_binary do.
  CliSupport support;
  // False also covers a probe that has not run or has failed, so it does not prove that the user
  // is signed out.
  bool authenticated = false;
  std::optional<std::string> binary_path;
};

}  // namespace qz::agents::claude_code

namespace qz::json {

template <>
struct RecordTraits<agents::claude_code::cli_support::Supported> {
  static constexpr std::string_view enum_name = "CliSupport";
  static constexpr std::string_view name = "Supported";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct RecordTraits<agents::claude_code::cli_support::Outdated> {
  using R = agents::claude_code::cli_support::Outdated;
  static constexpr std::string_view enum_name = "CliSupport";
  static constexpr std::string_view name = "Outdated";
  static constexpr auto fields = std::make_tuple(field("reason", &R::reason));
};
template <>
struct RecordTraits<agents::claude_code::cli_support::Unknown> {
  using R = agents::claude_code::cli_support::Unknown;
  static constexpr std::string_view enum_name = "CliSupport";
  static constexpr std::string_view name = "Unknown";
  static constexpr auto fields = std::make_tuple(field("reason", &R::reason));
};
template <>
struct RecordTraits<agents::claude_code::cli_support::NotInstalled> {
  static constexpr std::string_view enum_name = "CliSupport";
  static constexpr std::string_view name = "NotInstalled";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct VariantTraits<agents::claude_code::CliSupport> {
  static constexpr std::string_view name = "CliSupport";
  // Paired with the alternatives of CliSupport by position. An outdated CLI is written as
  // {"kind":"outdated","reason":"..."}, while supported and notInstalled have no reason.
  static constexpr std::array<std::string_view, 4> tags = {"supported", "outdated", "unknown", "notInstalled"};
  static constexpr std::string_view tag_key = "kind";
};

template <>
struct RecordTraits<agents::claude_code::ClaudeCliStatus> {
  using R = agents::claude_code::ClaudeCliStatus;
  static constexpr std::string_view name = "ClaudeCliStatus";
  // Sets the order of the JSON keys. A member added to the struct has to be listed here too to
  // become part of the record's JSON.
  static constexpr auto fields = std::make_tuple(
      field("installed", &R::installed), field("version", &R::version), field("parsed_version", &R::parsed_version),
      field("latest_version", &R::latest_version), field("min_supported_version", &R::min_supported_version),
      field("support", &R::support), field("authenticated", &R::authenticated),
      field("binary_path", &R::binary_path));
};

}  // namespace qz::json
