#pragma once
// A PCRE2 pattern of the generic scan, compiled once in UTF and
// Unicode-property mode (so "\d" is any decimal digit) and shared read-only
// between threads. A search that hits a match limit counts as no match.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qz::project_context {

struct PatternMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::optional<std::string_view>> groups;  // group 1 first
};

class TextPattern {
 public:
  // A pattern that does not compile matches nothing.
  explicit TextPattern(std::string_view pattern);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  // The first match at or after `start`.
  [[nodiscard]] std::optional<PatternMatch> find(std::string_view text, std::size_t start = 0) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace qz::project_context
