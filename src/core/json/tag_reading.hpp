#pragma once
// Shared steps of the enumeration and tagged-variant decoders: finding a
// variant by its tag name and reading the {"Variant": ...} object form.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/json/echoed_input.hpp"
#include "core/json/json_error.hpp"
#include "core/json/reader.hpp"
#include "core/result.hpp"

namespace qz::json::detail {

// The index of `name` in `names`, else "unknown variant `name`, expected ...".
Result<std::size_t, JsonError> find_variant(std::string_view name, std::span<const std::string_view> names,
                                            Echoes echoes = Echoes::kHead);

// A variant name in text at the peeked position (a string), placed after it
// on failure; a non-string fails with "invalid type: ..., expected variant
// identifier".
Result<std::size_t, JsonError> read_variant_name(Reader& r, std::span<const std::string_view> names);

// After the value of a {"Variant": ...} object: its closing brace.
Result<void, JsonError> close_variant_object(Reader& r);

}  // namespace qz::json::detail
