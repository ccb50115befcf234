/*
 * Reads port numbers out of dev-server output with PCRE2 patterns. Both detect_dev_server_port and
 * extract_occupied_port first strip the escape sequences, then put the same question: does the
 * line speak of a port in use? If so, only the occupied port may be taken from it, otherwise only
 * the server's own, so one line never yields both. The patterns are compiled on first use and
 * kept; one that does not compile ends in a panic.
 */
#include "preview/port_patterns.hpp"

#include <array>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "core/white_space.hpp"
#include "utils/libpcre2.hpp"

namespace qz::preview {
namespace port_patterns_detail {

using utils::libpcre2;
using utils::LibPcre2;

constexpr std::string_view kLogTarget = "quillarbor_lib::preview::port_detector";

// The label serves only to name the pattern in an error message.
struct PatternSpec {
  const char* pattern;
  const char* label;
};

// Tried from top to bottom, and the first usable port wins, so order matters. The port must be
// capture group 1, which is why the other groups are non-capturing.
constexpr std::array<PatternSpec, 7> kPortPatterns{{
    {R"(Local:\s+https?://(?:localhost|127\.0\.0\.1|0\.0\.0\.0):(\d+))", "Vite Local"},
    {R"(ready started server on .+?:(\d+))", "Next.js ready"},
    {R"(Local:\s+https?://localhost:(\d+))", "Next.js Local"},
    {R"(https?://(?:localhost|127\.0\.0\.1|0\.0\.0\.0):(\d+))", "generic URL"},
    {R"((?i)listening on (?:port )?(\d+))", "listening on port"},
    {R"((?i)server (?:running|started|listening) (?:at|on) .+?:(\d+))", "server running"},
    {R"(Uvicorn running on https?://(?:127\.0\.0\.1|0\.0\.0\.0):(\d+))", "Uvicorn"},
}};

// Needs the number right after "port", as in "Port 3000 is already in use", which gives 3000.
constexpr const char* kOccupiedPortPattern =
    R"((?i)(?:port\s+)(\d+)(?:\s+is\s+(?:already\s+)?in\s+use|.*EADDRINUSE|.*address already|\s+is\s+occupied|\s+is\s+already\s+running))";
// Catches the form with three colons, as in "address already in use :::3000". It is loose and
// case-sensitive, and is used only on lines already known to report a port in use.
constexpr const char* kFallbackPortPattern = R"((?::::|port\s+)(\d+))";
constexpr const char* kAnsiPattern = R"(\x1b\[[0-9;]*[A-Za-z]|\x1b\].*?(?:\x1b\\|\x07)|\x1b[()][A-Z0-9]|\x1b[=>])";
constexpr const char* kPortInUsePattern =
    "(?i)(?:already in use|is in use|in use.*trying|using available port|EADDRINUSE|address already|port is "
    "occupied|is already running on port)";

struct CodeDeleter {
  void operator()(pcre2_code* code) const { libpcre2().code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

// Output lines may hold bytes that are not UTF-8; they must not stop a match.
// "\d" and "\s" are Unicode classes: a run of digits that holds a digit of
// another script is read whole, and then is no port.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

// Holds either the code or, when code is null, the reason.
struct Compiled {
  Code code;
  std::string error;
};

Compiled compile_pattern(std::string_view pattern) {
  const LibPcre2& pcre2 = libpcre2();
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2.compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    // The error text is cut to this buffer's size if it is longer.
    std::array<PCRE2_UCHAR, 256> text{};
    pcre2.get_error_message(error, text.data(), text.size());
    return {nullptr, fmt::format("{} at offset {}", reinterpret_cast<const char*>(text.data()), offset)};
  }
  (void)pcre2.jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter is a fine fallback
  return {Code(code), {}};
}

Code compile_or_die(const char* pattern, std::string_view fatal_prefix) {
  auto compiled = compile_pattern(pattern);
  if (!compiled.code) QZ_PANIC("{}", fatal_prefix);
  return std::move(compiled.code);
}

// The static is initialised once, even when several threads arrive together, and the codes are
// then only read. The same holds for the single patterns below, whose returned pointers stay valid
// because the statics own them.
const std::vector<Code>& port_patterns() {
  static const std::vector<Code> kCompiled = [] {
    std::vector<Code> out;
    for (const auto& spec : kPortPatterns) {
      auto compiled = compile_pattern(spec.pattern);
      if (!compiled.code) QZ_PANIC("PORT_PATTERNS[{}]: invalid regex: {}", spec.label, compiled.error);
      out.push_back(std::move(compiled.code));
    }
    return out;
  }();
  return kCompiled;
}

const pcre2_code* ansi_re() {
  static const Code kCode = compile_or_die(kAnsiPattern, "ANSI_RE: invalid regex pattern");
  return kCode.get();
}

const pcre2_code* port_in_use_re() {
  static const Code kCode = compile_or_die(kPortInUsePattern, "PORT_IN_USE_RE: invalid regex pattern");
  return kCode.get();
}

const pcre2_code* occupied_port_re() {
  static const Code kCode = compile_or_die(kOccupiedPortPattern, "OCCUPIED_PORT_RE: invalid regex pattern");
  return kCode.get();
}

const pcre2_code* fallback_port_re() {
  static const Code kCode = compile_or_die(kFallbackPortPattern, "FALLBACK_PORT_RE: invalid regex pattern");
  return kCode.get();
}

// Room for one match's results, made anew for each search so that shared compiled patterns carry
// no state between calls. Copying is barred because two owners would free the same block.
struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(libpcre2().match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { libpcre2().match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

// Group 1 of the first match, when there is one.
std::optional<std::string_view> first_group(const pcre2_code* code, std::string_view line) {
  const LibPcre2& pcre2 = libpcre2();
  MatchData match(code);
  const int rc = pcre2.match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, match.data, nullptr);
  // The result is one more than the highest group that was set: negative for no match, 1 for a
  // match without group 1, and 2 or more when group 1 may be set.
  if (rc < 2) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2.get_ovector_pointer(match.data);
  // The vector holds start and end pairs, so entries 2 and 3 bound group 1. The view returned
  // below points into `line` and must not outlive it.
  if (ovector[2] == PCRE2_UNSET) return std::nullopt;
  return line.substr(ovector[2], ovector[3] - ovector[2]);
}

bool matches(const pcre2_code* code, std::string_view line) {
  MatchData match(code);
  return libpcre2().match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, match.data, nullptr) > 0;
}

// Accepts ASCII digits up to 65535. Checking after each digit keeps the value small enough never
// to overflow, however long the run: "70000" is turned down at its fifth digit. Zero passes here;
// the callers reject everything below 1024.
std::optional<std::uint16_t> ascii_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Copies the text between the matches: with a colour code before and after "Local", the first
// round appends nothing and the second appends "Local". An escape sequence that no alternative
// covers stays in the text.
std::string remove_escape_sequences(std::string_view line) {
  const LibPcre2& pcre2 = libpcre2();
  const pcre2_code* code = ansi_re();
  std::string out;
  MatchData match(code);
  std::size_t start = 0;
  while (start <= line.size()) {
    const int rc =
        pcre2.match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), start, 0, match.data, nullptr);
    if (rc <= 0) break;
    const PCRE2_SIZE* ovector = pcre2.get_ovector_pointer(match.data);
    out.append(line.substr(start, ovector[0] - start));
    // Every alternative consumes at least the escape character.
    start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
  }
  // The text after the last match, or the whole line when nothing matched.
  if (start < line.size()) out.append(line.substr(start));
  return out;
}

}  // namespace port_patterns_detail

std::optional<DetectedPort> match_port_patterns(std::string_view line) {
  using namespace port_patterns_detail;
  for (const auto& code : port_patterns()) {
    const auto digits = first_group(code.get(), line);
    if (!digits) continue;
    const auto port = ascii_port(*digits);
    // An unusable number does not end the search; a later pattern may still find a port elsewhere
    // in the line.
    if (!port || *port < 1024) continue;
    return DetectedPort{*port, fmt::format("http://localhost:{}", *port)};
  }
  return std::nullopt;
}

std::optional<DetectedPort> detect_dev_server_port(std::string_view line) {
  using namespace port_patterns_detail;
  // Colour codes often sit between the colon and the digits of a URL, where they would keep the
  // patterns from matching.
  const std::string cleaned = remove_escape_sequences(line);
  if (matches(port_in_use_re(), cleaned)) {
    QZ_LOG_DEBUG(kLogTarget, "Skipping port-in-use line: {}", trim_white_space(cleaned));
    return std::nullopt;
  }
  auto detected = match_port_patterns(cleaned);
  if (detected) {
    QZ_LOG_DEBUG(kLogTarget, "Detected dev server port {} from line: {}", detected->port, trim_white_space(cleaned));
  }
  return detected;
}

std::optional<std::uint16_t> extract_occupied_port(std::string_view line) {
  using namespace port_patterns_detail;
  const std::string cleaned = remove_escape_sequences(line);
  // Without this test the loose fallback would take any "port 3000" for an occupied one.
  if (!matches(port_in_use_re(), cleaned)) return std::nullopt;
  auto valid_port = [](std::optional<std::string_view> digits) -> std::optional<std::uint16_t> {
    if (!digits) return std::nullopt;
    auto port = ascii_port(*digits);
    if (!port || *port < 1024) return std::nullopt;
    return port;
  };
  if (auto port = valid_port(first_group(occupied_port_re(), cleaned))) {
    QZ_LOG_DEBUG(kLogTarget, "Extracted occupied port {} from line: {}", *port, trim_white_space(cleaned));
    return port;
  }
  // Reached when the strict pattern found nothing or gave a number outside 1024 to 65535.
  if (auto port = valid_port(first_group(fallback_port_re(), cleaned))) {
    QZ_LOG_DEBUG(kLogTarget, "Extracted occupied port {} (fallback) from line: {}", *port, trim_white_space(cleaned));
    return port;
  }
  return std::nullopt;
}

// Compiles with the same options as the built-in patterns and returns the text port_patterns would
// panic with, so a bad pattern can be examined without ending the program.
std::optional<std::string> port_pattern_compile_error(std::string_view pattern, std::string_view label) {
  auto compiled = port_patterns_detail::compile_pattern(pattern);
  if (compiled.code) return std::nullopt;
  return fmt::format("PORT_PATTERNS[{}]: invalid regex: {}", label, compiled.error);
}

}  // namespace qz::preview
