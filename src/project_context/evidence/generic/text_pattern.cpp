/*
 * Wraps a PCRE2 pattern: the constructor compiles it, find() runs it with match data made for that
 * one call, so searches share nothing but the compiled code, and the destructor frees that code.
 */
#include "project_context/evidence/generic/text_pattern.hpp"

#include "utils/libpcre2.hpp"

namespace qz::project_context {

struct TextPattern::Code {
  pcre2_code* code = nullptr;
};

TextPattern::TextPattern(std::string_view pattern) : code_(std::make_unique<Code>()) {
  const auto& pcre2 = utils::libpcre2();
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2.compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr);
  // JIT is an optional speed-up: without it match() falls back to the interpreter, so the result
  // is ignored.
  if (code_->code != nullptr) (void)pcre2.jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

TextPattern::~TextPattern() {
  if (code_ && code_->code != nullptr) utils::libpcre2().code_free(code_->code);
}

std::optional<PatternMatch> TextPattern::find(std::string_view text, std::size_t start) const {
  if (code_->code == nullptr || start > text.size()) return std::nullopt;
  const auto& pcre2 = utils::libpcre2();
  std::unique_ptr<pcre2_match_data, decltype(pcre2.match_data_free)> data(
      pcre2.match_data_create_from_pattern(code_->code, nullptr), pcre2.match_data_free);
  // Passing `start` instead of a shortened text lets lookbehinds and "^" see what comes before it.
  const int rc = pcre2.match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                             data.get(), nullptr);
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2.get_ovector_pointer(data.get());
  PatternMatch match{.begin = ovector[0], .end = ovector[1], .groups = {}};
  // rc is the highest group that was set plus one, so unset groups after it are missing from
  // `groups`; check its size before indexing.
  for (int i = 1; i < rc; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
  }
  return match;
}

}  // namespace qz::project_context
