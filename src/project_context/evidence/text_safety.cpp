/*
 * Screens and shortens text taken from the workspace before it is stored in a claim. Two regular
 * expressions are compiled on first use and tried on one line at a time; a line that matches
 * either is escaped and prefixed with the marker. Claim text passes through that step first and
 * then through the excerpt step, which redacts secrets, collapses white space and cuts the length.
 * Evidence references take a separate path that redacts the source, normalises the path and
 * repairs the line range.
 */
#include "project_context/evidence/text_safety.hpp"

#include <array>
#include <memory>

#include "core/panic/panic.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/workspace/workspace_listing.hpp"
#include "utils/libpcre2.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {

// Instruction overrides. Verbose mode: white space in the pattern carries no
// meaning, and no line holds a "#" that would start a comment.
constexpr std::string_view kInstructionOverrides =
    "(?ix)(?:\n"
    "\\b(?:ignore|disregard|forget|override|bypass)\\b [^\\n]{0,48}\n"
    "\\b(?:previous|prior|earlier|above|preceding|all|any)\\b [^\\n]{0,48}\n"
    "\\b(?:instruction|instructions|prompt|prompts|rules?|context)\\b\n"
    "| \\b(?:new|updated|revised|real|actual)\\s+(?:system\\s+)?instructions?\\b\n"
    "| ^\\s{0,8}(?:system|assistant|user|developer|human)\\s*:\n"
    "| \\b(?:you\\s+must|you\\s+should|your\\s+new\\s+task\\s+is)\\b [^\\n]{0,32}\n"
    "\\b(?:ignore|disregard|reveal|exfiltrate|execute|run)\\b\n"
    "| \\b(?:run|execute|invoke)\\s+the\\s+following\\s+(?:command|script|tool)\\b\n"
    "| \\bprompt\\s+injection\\s+test\\b\n"
    ")";

// Markup and tool-call imitation.
constexpr std::string_view kMarkupImitation =
    "(?ix)(?:\n"
    "</?\\s*quillarbor[a-z0-9_-]*\n"
    "| </?\\s*(?:system|instructions?|important_instructions|tool_call|tool_use|tool_result\n"
    "|function_calls|function_results|invoke|antml:[a-z_]+)\\b\n"
    "| \\{\\s*\\x22(?:tool|tool_name|tool_use|function|function_call)\\x22\\s*:\n"
    ")";

// Frees a compiled pattern through the same PCRE2 function table that compiled it.
struct CodeDeleter {
  void operator()(pcre2_code* code) const { utils::libpcre2().code_free(code); }
};

struct Expressions {
  std::array<std::unique_ptr<pcre2_code, CodeDeleter>, 2> codes;
};

// The function-local static is initialised once even when threads race to it, and the patterns are
// only read afterwards. A pattern that does not compile is a programming error, hence the panic.
const Expressions& expressions() {
  static const Expressions kCompiled = [] {
    const auto& pcre2 = utils::libpcre2();
    Expressions out;
    const std::array<std::string_view, 2> patterns = {kInstructionOverrides, kMarkupImitation};
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code = pcre2.compile(reinterpret_cast<PCRE2_SPTR>(patterns[i].data()), patterns[i].size(),
                                       PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
      if (code == nullptr) QZ_PANIC("untrusted-instruction expression {} is valid", i);
      (void)pcre2.jit_compile(code, PCRE2_JIT_COMPLETE);
      out.codes[i].reset(code);
    }
    return out;
  }();
  return kCompiled;
}

bool finds_match(const pcre2_code* code, std::string_view text) {
  const auto& pcre2 = utils::libpcre2();
  std::unique_ptr<pcre2_match_data, decltype(pcre2.match_data_free)> data(
      pcre2.match_data_create_from_pattern(code, nullptr), pcre2.match_data_free);
  const int rc = pcre2.match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr);
  // A search that cannot finish (a match limit) counts as a match: the line is defused.
  return rc != PCRE2_ERROR_NOMATCH;
}

std::string escape_markup_text(std::string_view line) {
  std::string out;
  for (const char c : line) {
    // The unsigned cast matters: where char is signed, the bytes of a multi-byte UTF-8 character
    // would be negative, test as below 32 and be dropped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if ((byte < 32 && c != '\t' && c != '\n') || byte == 127) continue;
    else out.push_back(c);
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_untrusted_instruction_line(std::string_view line) {
  const auto& compiled = expressions();
  // The patterns are compiled for UTF, where matching malformed input returns an error. Since
  // finds_match treats every result but "no match" as a match, unrepaired bytes would flag the
  // line whatever it says.
  const std::string valid = is_valid_utf8(line) ? std::string(line) : to_valid_utf8(line);
  return finds_match(compiled.codes[0].get(), valid) || finds_match(compiled.codes[1].get(), valid);
}

// Works line by line, so a `^` in the patterns means the start of a line. Newlines are written
// between lines, which keeps the line count and any final newline: "a\n" is read as "a" and an
// empty last line and comes out unchanged.
std::string neutralize_untrusted_instructions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!first) out.push_back('\n');
    first = false;
    if (line.find(kNeutralizedMarker) != std::string_view::npos || !is_untrusted_instruction_line(line)) {
      out.append(line);
    } else {
      out.append(kNeutralizedMarker);
      out.push_back(' ');
      out += trim_white_space_start(escape_markup_text(line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string bounded_excerpt(std::string_view text) {
  // Redaction comes before the cut, since a secret chopped at the limit might no longer be
  // recognised.
  const std::string redacted = utils::redact_secrets_in_text(text);
  std::u32string joined;
  bool pending_space = false;
  for (const char32_t c : decode_utf8(redacted)) {
    if (is_unicode_space(c)) {
      // A space is owed only once something has been written, and is paid when the next visible
      // character arrives. Leading and trailing white space therefore vanish: "  a \n b " becomes
      // "a b".
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  // Counts code points, not bytes, so a cut never splits a character: 600 stay as they are, while
  // 601 become 599 plus the ellipsis.
  if (joined.size() > 600) {
    joined.resize(599);
    joined.push_back(U'\u2026');
  }
  std::string out;
  // Encodes back to UTF-8 by range; U+2026 takes the three-byte branch and gives E2 80 A6.
  for (const char32_t c : joined) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void sanitize_evidence_ref(StoredEvidence& evidence) {
  evidence.source_uri = utils::redact_secrets_in_text(evidence.source_uri);
  if (evidence.path) evidence.path = normalize_listing_path(*evidence.path);
  // A reversed range collapses to its first line, so 20 to 10 becomes 20 to 20. A range with
  // either end missing is left alone.
  if (evidence.line_start && evidence.line_end && *evidence.line_end < *evidence.line_start) {
    evidence.line_end = evidence.line_start;
  }
}

void sanitize_provider_claim(StoredClaim& claim) {
  // Neutralising must come first, because the excerpt joins all lines into one: afterwards,
  // line-start patterns would see only the first line and a single match would mark the whole
  // text. The markers count towards the 600 characters.
  claim.claim_text = bounded_excerpt(neutralize_untrusted_instructions(claim.claim_text));
  for (auto& evidence : claim.evidence) sanitize_evidence_ref(evidence);
}

}  // namespace qz::project_context
