#pragma once
// Note ids made from free text. Pure.

#include <string>
#include <string_view>

namespace qz::recall {

// ASCII letters lower-cased, digits kept, every other run (non-ASCII
// included) one "-", none at either end. May be empty.
[[nodiscard]] std::string slugify_note_id(std::string_view text);

}  // namespace qz::recall
