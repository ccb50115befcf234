/*
 * Works out the command that installs or updates an agent's CLI, without running it. A channel
 * name is checked, then turned into an npm tag or version, which becomes the suffix of the package
 * name in the finished step. The functions share no state and do not call one another, so the
 * caller carries each result to the next.
 */
#include "agents/cli_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "agents/agent_capabilities.hpp"
#include "agents/npm_dist_tag.hpp"
#include "core/white_space.hpp"

namespace qz::agents {

std::optional<std::string> sanitize_install_channel(std::string_view channel) {
  std::string trimmed(trim_white_space(channel));
  if (trimmed.empty()) return std::nullopt;
  // `1.0.3` passes, while `@next` and `a b` are refused whole rather than stripped. The cast is
  // needed because isalnum is undefined for negative values, which the bytes of non-ASCII text can
  // be.
  const bool clean = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  });
  if (!clean) return std::nullopt;
  return trimmed;
}

bool has_native_claude_install() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  struct stat info {};
  // stat follows symbolic links, so a link whose target is gone counts as no install.
  return ::stat((std::string(home) + "/.local/bin/claude").c_str(), &info) == 0;
}

std::string claude_install_version(const std::string& channel, const CliEnvironment& env) {
  if (channel != "stable") return channel;
  const NpmDistTag stable = lookup_npm_dist_tag(env, kClaudeCodePackage, "stable");
  return stable.kind == NpmDistTag::Kind::kMissing ? "latest" : "stable";
}

Result<CliInstallStep, std::string> build_cli_install_step(agents::AgentId agent,
                                                           const std::optional<std::string>& version,
                                                           bool native_claude,
                                                           const std::optional<std::string>& registry) {
  const std::string message = std::string(agents::agent_display_name(agent)) + " installed successfully. Re-checking\xE2\x80\xA6";
  const auto npm_install = [&](std::string package) {
    std::vector<std::string> args{"install", "-g", std::move(package)};
    if (registry) args.push_back("--registry=" + *registry);
    return CliInstallStep{"npm", std::move(args), message};
  };
  switch (agent) {
    case agents::AgentId::kClaudeCode:
      // A given version goes to npm even beside a native install, as this update command names no
      // version; it takes no registry either.
      if (native_claude && !version) return CliInstallStep{"claude", {"update"}, message};
      // Version "stable" gives `@anthropic-ai/claude-code@stable`.
      return npm_install(std::string(kClaudeCodePackage) + (version ? "@" + *version : std::string()));
    case agents::AgentId::kCodex:
      return npm_install("@openai/codex");
    case agents::AgentId::kOpenCode:
      return npm_install("opencode-ai");
    case agents::AgentId::kGrok:
      break;
  }
  return fail(std::string("io error: no Linux installer for Grok Build"));
}

}  // namespace qz::agents
