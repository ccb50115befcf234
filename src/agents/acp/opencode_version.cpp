/*
 * Runs the executable for its version text, picks the version number out of that text and ranks it
 * against the verified release. The steps are separate functions meant to be chained: the text
 * from the first feeds the second, and the third takes the second's optional result as it is. None
 * of them yields kNotInstalled, so that verdict is the caller's to give.
 */
#include "agents/acp/opencode_version.hpp"

#include <array>
#include <vector>

#include "agents/cli_environment.hpp"
#include "agents/codex/codex_cli.hpp"
#include "agents/process/probe_child.hpp"
#include "agents/semantic_version.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::agents::acp {

std::string_view debug_name(OpenCodeVersionSupport support) {
  // Indexed by the enumerator's value, so the order here must follow the enum's declaration.
  constexpr std::array<std::string_view, 4> kNames = {"Supported", "UntestedNewer", "UnsupportedOld", "NotInstalled"};
  return kNames.at(static_cast<std::size_t>(support));
}

std::string_view json_text(OpenCodeVersionSupport support) {
  constexpr std::array<std::string_view, 4> kTexts = {"supported", "untested_newer", "unsupported_old",
                                                      "not_installed"};
  return kTexts.at(static_cast<std::size_t>(support));
}

std::optional<std::string> read_opencode_version(const std::string& executable) {
  const auto env = agents::default_cli_environment();
  const ProbeOutcome run = run_probe_child({{executable, "--version"}, env.search_path, env.version_time_limit});
  if (!run.succeeded()) return std::nullopt;
  std::string text(trim_white_space(to_valid_utf8(run.out)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> extract_version_number(std::string_view text) {
  const std::vector<std::string_view> words = split_white_space(text);
  // Searched from the end, so of two words that both read as versions the later one wins.
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    if (auto token = codex::extract_version_token(*word)) return token;
  }
  return std::nullopt;
}

OpenCodeVersionSupport classify_opencode_version(const std::optional<std::string>& parsed_version) {
  if (!parsed_version) return OpenCodeVersionSupport::kUntestedNewer;
  auto version = parse_semantic_version(*parsed_version);
  if (!version) return OpenCodeVersionSupport::kUntestedNewer;
  // Parsed once, on the first call that gets this far; the dereference relies on the constant
  // being a valid semantic version.
  static const SemanticVersion verified = *parse_semantic_version(kVerifiedOpenCodeVersion);
  if (*version < verified) return OpenCodeVersionSupport::kUnsupportedOld;
  if (*version > verified) return OpenCodeVersionSupport::kUntestedNewer;
  return OpenCodeVersionSupport::kSupported;
}

}  // namespace qz::agents::acp
