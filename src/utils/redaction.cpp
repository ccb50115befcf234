/*
 * Replaces credentials in texts by markers. redact_secrets_in_text makes its input well-formed
 * UTF-8 and then sends it through the regexes of kPatterns, each pass of substitute_all reading
 * what the previous pass wrote. The compiled forms sit in one static CompiledPatterns whose slot i
 * belongs to kPatterns[i], so both arrays must keep the same length and order. A pass that cannot
 * finish yields a bare marker instead of the text. redact_bridge_capability_urls is separate: a
 * plain scan for one path marker, without a regex.
 */
#include "utils/redaction.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/panic/panic.hpp"
#include "core/utf8.hpp"
#include "utils/libpcre2.hpp"

namespace qz::utils {

namespace redaction_detail {

// The key names of patterns 5 and 6: a name ending in one of the suffixes,
// or one of the plain names. Neither pattern anchors at a word boundary.
#define QZ_SECRET_KEY_NAMES                                                                             \
  "(?:[A-Za-z][A-Za-z0-9_-]*(?:API_KEY|ACCESS_TOKEN|REFRESH_TOKEN|AUTH_TOKEN|TOKEN|PASSWORD|PASSWD"     \
  "|CLIENT_SECRET|SECRET|PRIVATE_KEY)\n"                                                                \
  "      | api[-_]?key | access[-_]?token | refresh[-_]?token | auth[-_]?token\n"                     \
  "      | token | password | passwd | client[-_]?secret | secret | private[-_]?key)"

struct PatternSpec {
  const char* name;  // for the compile failure message
  const char* pattern;
  std::uint32_t options;
  const char* replacement;
};

constexpr std::uint32_t kUnicode = PCRE2_UTF | PCRE2_UCP;

const std::array<PatternSpec, 6> kPatterns = {{
    {"private-key",
     R"(-----BEGIN(?: [A-Za-z0-9]+)* PRIVATE KEY-----.*?-----END(?: [A-Za-z0-9]+)* PRIVATE KEY-----)",
     kUnicode | PCRE2_CASELESS | PCRE2_DOTALL, "[REDACTED PRIVATE KEY]"},
    {"credential-URL", R"(\b([a-z][a-z0-9+.-]*://)[^\s/@:]+:[^\s/@]+@)", kUnicode | PCRE2_CASELESS,
     "${1}[REDACTED]@"},
    {"authorization", R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{8,})", kUnicode | PCRE2_CASELESS, "${1} [REDACTED]"},
    {"prefixed-token", R"(\b(?:sk-[A-Za-z0-9_-]{12,}|gh[pousr]_[A-Za-z0-9_]{12,}|AKIA[A-Z0-9]{16})\b)", kUnicode,
     "[REDACTED]"},
    {"escaped-JSON secret",
     "(\n  \\\\[\"']\n  " QZ_SECRET_KEY_NAMES "\n  \\\\[\"'] \\s* : \\s* \\\\[\"']\n)\n.*?\n(\\\\[\"'])",
     kUnicode | PCRE2_CASELESS | PCRE2_EXTENDED, "${1}[REDACTED]${2}"},
    {"named-secret",
     "(\n  [\"']?\n  " QZ_SECRET_KEY_NAMES
     "\n  [\"']? \\s* [:=] \\s*\n)\n(?! [\"']? \\[REDACTED[^\\]]*\\] )\n(?: \"(?:\\\\.|[^\"\\\\])*+\" | '(?:\\\\.|[^'\\\\])*+' | [^\\s,;}\\]]+ )",
     kUnicode | PCRE2_CASELESS | PCRE2_EXTENDED, "${1}[REDACTED]"},
}};

#undef QZ_SECRET_KEY_NAMES

struct CodeDeleter {
  void operator()(pcre2_code* code) const { libpcre2().code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

struct CompiledPatterns {
  std::array<Code, 6> codes;
};

const CompiledPatterns& compiled_patterns() {
  // A function-local static: compiled by the first caller, others wait.
  static const CompiledPatterns kCompiled = [] {
    const LibPcre2& pcre2 = libpcre2();
    CompiledPatterns out;
    for (std::size_t i = 0; i < kPatterns.size(); ++i) {
      const auto& spec = kPatterns[i];
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code = pcre2.compile(reinterpret_cast<PCRE2_SPTR>(spec.pattern), PCRE2_ZERO_TERMINATED,
                                       spec.options, &error, &offset, nullptr);
      if (code == nullptr) QZ_PANIC("{} redaction regex is valid", spec.name);
      (void)pcre2.jit_compile(code, PCRE2_JIT_COMPLETE);  // an interpreter fallback is fine
      // The slot takes ownership here, so the code is freed through CodeDeleter.
      out.codes[i].reset(code);
    }
    return out;
  }();
  return kCompiled;
}

// What a text whose matching could not finish is replaced by.
constexpr const char* kWithheldText = "[REDACTED]";

// Every non-overlapping match of `code` in `text` replaced.
std::string substitute_all(const pcre2_code* code, const std::string& text, const char* replacement) {
  const LibPcre2& pcre2 = libpcre2();
  // Markers can be longer than what they replace, hence the 64 spare bytes, which also hold the
  // terminating zero. Eight "token=a" entries grow by 9 bytes each, 72 in all, and so need the
  // second attempt.
  std::vector<PCRE2_UCHAR> out(text.size() + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2.substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED, out.data(),
                                    &length);
    if (rc == 0) return text;  // no match: unchanged
    if (rc > 0) return std::string(reinterpret_cast<const char*>(out.data()), length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      // PCRE2_SUBSTITUTE_OVERFLOW_LENGTH made the failed call report the size it needs in
      // `length`, so one retry is enough.
      out.resize(length + 1);
      continue;
    }
    // A match-limit failure: whether the text holds a secret is unknown, so
    // none of it goes on.
    return kWithheldText;
  }
  return kWithheldText;
}

}  // namespace redaction_detail

std::string redact_secrets_in_text(std::string_view text) {
  using namespace redaction_detail;
  const auto& patterns = compiled_patterns();
  // The patterns are compiled with PCRE2_UTF, so ill-formed bytes would make the match fail and
  // the whole text be withheld.
  std::string current = to_valid_utf8(text);
  for (std::size_t i = 0; i < kPatterns.size(); ++i) {
    current = substitute_all(patterns.codes[i].get(), current, kPatterns[i].replacement);
  }
  return current;
}

std::string redact_bridge_capability_urls(std::string_view text) {
  constexpr std::string_view kMarker = "/pc-mcp/";
  const auto in_capability = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (auto found = text.find(kMarker, at); found != std::string_view::npos; found = text.find(kMarker, at)) {
    std::size_t end = found + kMarker.size();
    // Copies up to and including the marker; the run after it is skipped, not copied.
    // "/pc-mcp/ab_1/x" gives "/pc-mcp/<redacted>/x".
    out.append(text.substr(at, end - at));
    while (end < text.size() && in_capability(text[end])) ++end;
    out += "<redacted>";
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace qz::utils
