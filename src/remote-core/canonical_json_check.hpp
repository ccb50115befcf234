#pragma once
// Whether a text is already the canonical text (canonical_json.hpp) of the
// JSON value it holds, decided in one pass over the text without building
// the value: exactly the texts for which parsing, writing the value again
// and comparing give equality. Received plaintexts are checked this way
// before their record is read straight from the text.

#include <string_view>

#include "remote-core/canonical_json.hpp"

namespace qz::remote_core {

// `text` must be valid UTF-8 (the caller checks it first). False for any
// text that is not one JSON value, nests deeper than 127 levels, holds white
// space, members out of order or repeated, an escape the writer does not use,
// or a number the policy refuses or the writer would spell differently.
[[nodiscard]] bool is_canonical_json_text(std::string_view text, NumberPolicy policy);

}  // namespace qz::remote_core
