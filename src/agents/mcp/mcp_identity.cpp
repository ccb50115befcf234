/*
 * Reduces a server's launch settings to a comparable identity string and a readable detail text.
 * URLs lose credential parameters and differences in query order; commands lose their folder,
 * Windows suffix, package runner and version. Equal strings are what lets callers group servers,
 * so any change to these steps changes which servers merge.
 */
#include "agents/mcp/mcp_identity.hpp"

#include <algorithm>

namespace qz::agents {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char matters: std::tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view after_last_separator(std::string_view command) {
  const auto cut = command.find_last_of("/\\");
  return cut == std::string_view::npos ? command : command.substr(cut + 1);
}

}  // namespace

std::vector<std::string> strip_runner_flags(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    if (arg == "-y" || arg == "--yes" || arg == "-q" || arg == "--silent") continue;
    out.push_back(arg);
  }
  return out;
}

// Example: h/mcp/?b=2&Token=t&a=1 becomes http:h/mcp?a=1&b=2. Only keys are lowercased, and only
// for the comparison; kept parameters retain their spelling.
std::string mcp_url_identity(std::string_view url) {
  const auto question = url.find('?');
  std::string_view base = url.substr(0, question);
  std::vector<std::string> kept;
  if (question != std::string_view::npos) {
    std::string_view query = url.substr(question + 1);
    while (true) {
      const auto amp = query.find('&');
      const std::string_view piece = query.substr(0, amp);
      const std::string key = ascii_lower(piece.substr(0, piece.find('=')));
      if (key != "token" && key != "apikey" && key != "api_key" && key != "access_token") kept.emplace_back(piece);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  std::sort(kept.begin(), kept.end());
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string identity = "http:" + std::string(base);
  if (!kept.empty()) {
    identity += "?";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) identity += "&";
      identity += kept[i];
    }
  }
  return identity;
}

std::string mcp_package_name(std::string_view text) {
  const auto slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  const auto at = last.rfind('@');
  if (at != std::string_view::npos && at > 0) last = last.substr(0, at);
  return std::string(last);
}

std::string mcp_stdio_identity(std::string_view command, const std::vector<std::string>& args) {
  std::string program(after_last_separator(command));
  if (program.size() >= 4 && (program.ends_with(".cmd") || program.ends_with(".exe"))) program.resize(program.size() - 4);
  std::vector<std::string> rest = strip_runner_flags(args);
  std::string subject;
  if (program == "npx" || program == "npm" || program == "pnpm" || program == "bunx") {
    if (!rest.empty() && rest.front() == "exec") rest.erase(rest.begin());
    if (rest.empty()) {
      subject = program;
    } else {
      subject = mcp_package_name(rest.front());
      rest.erase(rest.begin());
    }
  } else {
    subject = mcp_package_name(program);
  }
  std::string identity = "stdio:" + subject;
  for (const auto& arg : rest) {
    // A control character as separator keeps the single argument "a b" distinct from the two
    // arguments "a" and "b".
    identity += '\x01';
    identity += arg;
  }
  return identity;
}

std::string mcp_server_detail(const std::optional<std::string>& command, const std::vector<std::string>& args,
                              const std::optional<std::string>& url) {
  // Drops the five characters of the "http:" prefix that mcp_url_identity adds.
  if (url) return mcp_url_identity(*url).substr(5);
  // The view may refer to the temporary from value_or, so it is copied within this statement.
  std::string detail(after_last_separator(command.value_or("")));
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  if (!joined.empty()) detail += " " + joined;
  return detail;
}

}  // namespace qz::agents
