#pragma once
// parse(): one complete JSON text into a Value.
//
// By default a repeated key keeps its first position and its last value (as
// the web view's own JSON parser does with IPC payloads);
// DuplicateKeys::kReject makes it a fault ("duplicate field `k`") for the
// documents that demand it. Anything but whitespace after the value fails with
// "trailing characters".

#include <string_view>

#include "core/json/json_error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::json {

Result<Value, JsonError> parse(std::string_view text, ParseOptions options = {});

}  // namespace qz::json
