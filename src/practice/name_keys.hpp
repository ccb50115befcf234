#pragma once
// Comparing person and company names as a court's records spell them: with
// or without diacritics, in any case and word order, with or without a
// company's legal-form suffix.

#include <string>
#include <string_view>
#include <vector>

namespace qz::practice {

// The name's upper-case tokens in byte order, legal-form suffixes removed.
[[nodiscard]] std::vector<std::string> name_tokens(std::string_view name);
// The tokens joined by single spaces; empty when nothing is left to compare.
[[nodiscard]] std::string name_key(std::string_view name);
[[nodiscard]] std::vector<std::string> name_keys(const std::vector<std::string>& names);
[[nodiscard]] bool any_name_matches(std::string_view name, const std::vector<std::string>& aliases,
                                    const std::vector<std::string>& keys);

}  // namespace qz::practice
