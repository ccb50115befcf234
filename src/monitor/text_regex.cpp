/*
 * Compiles PCRE2 patterns through the loaded library and runs them over log text. compile puts the
 * limits in front of the pattern and hands the result to a move-only object, which find and
 * replace_all then read. search is find from offset 0 with the position dropped, so both use the
 * calling thread's match block, while replace_all passes none and leaves that to PCRE2. Matching
 * errors are not told as errors: find answers nullopt and replace_all gives the text back
 * unchanged.
 */
#include "monitor/text_regex.hpp"

#include <array>
#include <cstdint>

#include <fmt/core.h>

#include "utils/libpcre2.hpp"

namespace qz::monitor {
namespace {

using utils::libpcre2;

// PCRE2_MATCH_INVALID_UTF lets a subject with broken UTF-8 be searched around the bad bytes;
// without it such a line would fail the match with an error.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

}  // namespace

// Sole owner of the compiled pattern. It is complete only in this file, which is why the moves and
// the destructor are defaulted here and not in the header.
struct TextRegex::Code {
  pcre2_code* code = nullptr;
  ~Code() {
    if (code != nullptr) libpcre2().code_free(code);
  }
};

TextRegex::TextRegex(std::unique_ptr<Code> code) : code_(std::move(code)) {}
// A moved-from object has a null code_, which find and replace_all dereference unchecked, so it
// may only be assigned to or destroyed.
TextRegex::TextRegex(TextRegex&&) noexcept = default;
TextRegex& TextRegex::operator=(TextRegex&&) noexcept = default;
TextRegex::~TextRegex() = default;

Result<TextRegex, std::string> TextRegex::compile(std::string_view pattern) {
  const auto& pcre2 = libpcre2();
  // The limits are written into the pattern so every match honours them
  // without a match context.
  const std::string limited = fmt::format("(*LIMIT_MATCH={})(*LIMIT_DEPTH={}){}", kMatchLimit, kDepthLimit, pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2.compile(reinterpret_cast<PCRE2_SPTR>(limited.data()), limited.size(), kCompileOptions,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    std::array<PCRE2_UCHAR, 256> text{};
    pcre2.get_error_message(error, text.data(), text.size());
    // PCRE2 counts the offset from the start of the limited string. The two limits take 42 bytes,
    // so a fault it places at 45 is told as offset 3 of the caller's pattern.
    const std::size_t prefix = limited.size() - pattern.size();
    return fail(fmt::format("{} at offset {}", reinterpret_cast<const char*>(text.data()),
                            offset >= prefix ? offset - prefix : 0));
  }
  (void)pcre2.jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter is a fine fallback
  auto owned = std::make_unique<Code>();
  owned->code = code;
  return TextRegex(std::move(owned));
}

namespace {

// One match block per thread, reused for every pattern. A block with fewer
// pairs than a pattern's groups still reports a match (0) and its start.
pcre2_match_data* thread_match_block(const pcre2_code* code) {
  // The destructor runs when the thread ends, so a long-lived thread keeps its one block until
  // then.
  struct MatchBlock {
    pcre2_match_data* data = nullptr;
    ~MatchBlock() {
      if (data != nullptr) libpcre2().match_data_free(data);
    }
  };
  thread_local MatchBlock block;
  if (block.data == nullptr) block.data = libpcre2().match_data_create_from_pattern(code, nullptr);
  return block.data;
}

}  // namespace

bool TextRegex::search(std::string_view text, bool* limit_hit) const { return find(text, 0, limit_hit).has_value(); }

std::optional<std::size_t> TextRegex::find(std::string_view text, std::size_t start, bool* limit_hit) const {
  const auto& pcre2 = libpcre2();
  pcre2_match_data* data = thread_match_block(code_->code);
  const int rc =
      pcre2.match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data, nullptr);
  // The flag is only ever set to true here, so the caller must clear it before the call; one flag
  // can then gather hits over several searches.
  if ((rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT) && limit_hit != nullptr) *limit_hit = true;
  // Zero is still a match, so only negative codes end here: no match, a limit, or a start beyond
  // the end of the text. The offset returned below counts from the beginning of text, not from
  // start.
  if (rc < 0) return std::nullopt;
  return static_cast<std::size_t>(pcre2.get_ovector_pointer(data)[0]);
}

std::string TextRegex::replace_all(std::string_view text, std::string_view replacement) const {
  const auto& pcre2 = libpcre2();
  // The first try has 64 bytes to spare. If the result is larger, PCRE2 stores the size it needs,
  // closing zero included, and the second try uses that: a 100-byte text gets 164 bytes, and a
  // 300-byte result comes back as 301 and then fits.
  std::string out(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2.substitute(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      // On success length leaves out the closing zero, so the string is cut to the text alone.
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return std::string(text);  // a limit hit leaves the text as it was
    out.resize(length);
  }
  return std::string(text);
}

}  // namespace qz::monitor
