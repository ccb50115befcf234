#pragma once
// The whole JSON layer: Value, parse(), Writer, and the typed codecs with
// their entry points decode / decode_text / encode / encode_text.

#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "core/json/decode_errors.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/json_error.hpp"
#include "core/json/parse.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/variant_codec.hpp"
#include "core/json/writer.hpp"
