#pragma once
// A compiled PCRE2 pattern in UTF and Unicode-property mode, shared
// read-only between threads once built. Matches run with match and depth
// limits, so a pathological pattern on a long line ends as "no match" with
// `limit_hit` set rather than running away.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::monitor {

class TextRegex {
 public:
  // The compiler's reason on failure, with the offset of the fault.
  static Result<TextRegex, std::string> compile(std::string_view pattern);

  TextRegex(TextRegex&&) noexcept;
  TextRegex& operator=(TextRegex&&) noexcept;
  ~TextRegex();

  // Whether the pattern matches somewhere in `text`; a hit limit counts as no
  // match and sets `limit_hit` when given.
  [[nodiscard]] bool search(std::string_view text, bool* limit_hit = nullptr) const;
  // Where the first match at or after `start` begins, if any.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view text, std::size_t start,
                                                bool* limit_hit = nullptr) const;
  // Every non-overlapping match replaced by `replacement` ($1 names group 1).
  [[nodiscard]] std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct Code;
  explicit TextRegex(std::unique_ptr<Code> code);
  std::unique_ptr<Code> code_;
};

}  // namespace qz::monitor
