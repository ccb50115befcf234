/*
 * Turns parsed JSON values from an agent's event stream into typed records, or into the decode
 * error that stopped the work. An event's `type` string is looked up in a tag table, and the
 * position found there selects the code that reads the other members; nested messages, blocks,
 * deltas and usage go through their own decoders. Strings, arrays and subtrees are moved out of
 * the parsed tree, so a value must not be read again once a reader has taken it. One bad member
 * fails the record around it. Known events, messages, rate limits and results keep unrecognised
 * members in `extra`, while blocks, deltas, usage and permission denials drop them.
 */
#include "agents/claude_code/stream/stream_decode.hpp"

#include <array>
#include <limits>
#include <utility>

#include "core/json/decode_errors.hpp"

namespace qz::agents::claude_code {
namespace stream_decode_detail {

using json::JsonError;
using json::Value;

// A field's value reader: the decoded value, or the field's failure.
DecodeResult<std::string> take_string(Value& value) {
  // Moves the text out instead of copying it, so the caller's value holds an unspecified string
  // afterwards. The error path below is reached only when nothing was moved, so describing the
  // value there is still accurate.
  if (auto* text = value.as_string()) return std::move(*text);
  return std::unexpected(json::invalid_type(json::describe(value), "a string"));
}

// Null becomes an empty optional, while a value of another wrong type is still an error. Since an
// absent member also leaves its field empty, records read this way cannot tell `null` from a
// missing member.
DecodeResult<std::optional<std::string>> take_optional_string(Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  QZ_TRY(auto text, take_string(value));
  return std::optional<std::string>(std::move(text));
}

// Integers of the field's width only: "1.0", "1e0", a string of digits and
// anything negative fail.
template <class Int>
DecodeResult<Int> take_unsigned(const Value& value, std::string_view expected) {
  switch (value.kind()) {
    case Value::Kind::kUnsigned:
      // The comparison runs at the stored width, before the cast, so nothing is truncated. For a
      // 32-bit field 4294967295 passes and 4294967296 is refused, where casting first would have
      // turned it into 0.
      if (value.unsigned_unchecked() <= std::numeric_limits<Int>::max()) {
        return static_cast<Int>(value.unsigned_unchecked());
      }
      return std::unexpected(json::invalid_value(json::describe_integer(value.unsigned_unchecked()), expected));
    case Value::Kind::kSigned:
      // Every value of the signed kind is refused without looking at its sign, so an integer is
      // accepted only if it is stored as kUnsigned.
      return std::unexpected(json::invalid_value(json::describe_integer(value.signed_unchecked()), expected));
    default:
      // An integer too wide for 64 bits is still an integer, so it gets an invalid-value error
      // quoting its digits. Strings, booleans, floats and containers fall through to the
      // invalid-type error instead.
      if (const std::string* digits = value.wide_integer()) {
        return std::unexpected(json::invalid_value(json::describe_integer(*digits), expected));
      }
      return std::unexpected(json::invalid_type(json::describe(value), expected));
  }
}

// `Int` cannot be deduced from the arguments, so callers name it, and they must pass an `expected`
// text that agrees with it, such as "u32" with std::uint32_t. The text only feeds the error
// message; the range check follows `Int`.
template <class Int>
DecodeResult<std::optional<Int>> take_optional_unsigned(const Value& value, std::string_view expected) {
  if (value.is_null()) return std::optional<Int>();
  QZ_TRY(auto n, take_unsigned<Int>(value, expected));
  return std::optional<Int>(n);
}

DecodeResult<std::optional<double>> take_optional_f64(const Value& value) {
  if (value.is_null()) return std::optional<double>();
  // Both tests must hold: the value has to convert to a double and also be of a number kind, so a
  // conversion on its own is not enough to accept it.
  if (auto number = value.as_f64(); number && value.is_number()) return std::optional<double>(*number);
  return std::unexpected(json::invalid_type(json::describe(value), "f64"));
}

DecodeResult<std::optional<bool>> take_optional_bool(const Value& value) {
  if (value.is_null()) return std::optional<bool>();
  if (value.is_bool()) return std::optional<bool>(*value.as_bool());
  return std::unexpected(json::invalid_type(json::describe(value), "a boolean"));
}

// Takes a value of whatever shape without checking it, which is why this reader cannot fail and
// returns a plain optional. Null is folded into "absent"; a field that must keep an explicit null
// has to move the value itself, as the tool input fields do.
std::optional<Value> take_optional_value(Value& value) {
  if (value.is_null()) return std::nullopt;
  return std::move(value);
}

// Only the outer shape is checked. The elements are handed over undecoded, so an array of mixed or
// unexpected elements passes, and an empty array gives an engaged optional that differs from null.
DecodeResult<std::optional<json::Array>> take_optional_array(Value& value) {
  if (value.is_null()) return std::optional<json::Array>();
  if (auto* array = value.as_array()) return std::optional<json::Array>(std::move(*array));
  return std::unexpected(json::invalid_type(json::describe(value), "a sequence"));
}

// Walks an object's members except `skip_key`: `on_member` answers whether it
// took the member (an error ends the walk); members it did not take go to
// `extra` when one is given, in their order, else they are dropped.
template <class OnMember>
DecodeResult<void> walk_members(json::Object& object, OnMember&& on_member, json::Object* extra,
                                std::string_view skip_key = {}) {
  for (auto& [key, value] : object) {
    // The skipped key is passed over before `on_member` sees it, so it reaches neither a field nor
    // `extra`. With the default argument this test is off and every member is offered to the
    // callback.
    if (!skip_key.empty() && key == skip_key) continue;
    QZ_TRY(bool taken, on_member(std::string_view(key), value));
    // A callback that answers false must leave the value untouched, because it is moved into
    // `extra` here. The key is moved only now as well, since `on_member` was given a view into it.
    if (!taken && extra != nullptr) extra->append_unchecked(std::move(key), std::move(value));
  }
  return {};
}

// The tagged records (content blocks and deltas): the variant's position from
// the tag value, which is a string or a non-negative integer.
template <std::size_t N>
DecodeResult<std::size_t> tag_position(const Value& tag, const std::array<std::string_view, N>& names) {
  if (const auto* text = tag.as_string()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (*text == names[i]) return i;
    }
    // N is one past the last name and is the shared "unknown variant" position, so callers must
    // handle it before indexing any table of N entries.
    return N;  // Unknown
  }
  if (tag.kind() == Value::Kind::kUnsigned) {
    // An integer tag is taken as the position itself. With four names, 2 selects the third
    // variant, while 4 or 900 both give N; comparing before the cast keeps a large number from
    // being narrowed into a valid position.
    return tag.unsigned_unchecked() < N ? static_cast<std::size_t>(tag.unsigned_unchecked()) : N;
  }
  if (tag.kind() == Value::Kind::kSigned) {
    return std::unexpected(json::invalid_value(json::describe_integer(tag.signed_unchecked()), "variant index"));
  }
  // An integer beyond 64 bits is past every variant when it is positive.
  if (const std::string* digits = tag.wide_integer()) {
    // The digits are kept as text, so the sign is read from the first character: a positive one is
    // unknown like any other index past the end, and a negative one is an error like the signed
    // case above.
    if (digits->front() != '-') return N;
    return std::unexpected(json::invalid_value(json::describe_integer(*digits), "variant index"));
  }
  return std::unexpected(json::invalid_type(json::describe(tag), "variant identifier"));
}

// A tagged record split into its variant position and the rest: the object's
// other members, or the array's other elements.
struct TagSplit {
  // Ranges from 0 to the number of names, where the number itself means the tag was not
  // recognised.
  std::size_t position = 0;
  // Doubles as the form marker: null means the record came as an array and `positional_rest` holds
  // its elements. It points into the value given to split_tag, so that value must outlive the
  // split.
  json::Object* object_rest = nullptr;  // the value's own object, `type` still in it
  json::Array positional_rest;
};

// Accepts both spellings of a tagged record. {"type":"text","text":"hi"} and ["text","hi"] both
// give position 0, the first with a pointer to the object and the second with "hi" as the only
// remaining element. The object keeps its `type` member, so whoever walks it must skip that key.
template <std::size_t N>
DecodeResult<TagSplit> split_tag(Value& value, const std::array<std::string_view, N>& names) {
  TagSplit split;
  if (auto* object = value.as_object()) {
    Value* tag = object->find("type");
    if (tag == nullptr) return std::unexpected(json::missing_field("type"));
    QZ_TRY(split.position, tag_position(*tag, names));
    split.object_rest = object;
    return split;
  }
  if (auto* array = value.as_array()) {
    // An empty array has no first element to act as the tag, so it is reported just like an object
    // without `type`. The check also has to come before front(), which is undefined on an empty
    // array.
    if (array->empty()) return std::unexpected(json::missing_field("type"));
    QZ_TRY(split.position, tag_position(array->front(), names));
    // Moves everything after the tag, so later indexes are one lower than in the source array:
    // element 1 becomes positional_rest[0].
    split.positional_rest.assign(std::make_move_iterator(array->begin() + 1), std::make_move_iterator(array->end()));
    return split;
  }
  return std::unexpected(json::invalid_type(json::describe(value), "internally tagged enum"));
}

// Both bounds are inclusive, and the error names `high` as the expected count even when fewer
// would do. With bounds 0 and 1, three elements give an error that reports length 3 and expects 1.
// For tagged records the count leaves out the tag; for plain structs it is the whole array.
DecodeResult<void> expect_length(const json::Array& rest, std::size_t low, std::size_t high,
                                 std::string_view record) {
  if (rest.size() < low || rest.size() > high) {
    return std::unexpected(json::invalid_length(rest.size(), json::with_elements(record, high)));
  }
  return {};
}

// ----- content blocks -------------------------------------------------------

constexpr std::array<std::string_view, 4> kContentBlockTags = {"text", "tool_use", "tool_result", "thinking"};

// Reads the members of an already identified block. No `extra` object is given to the walks, so
// members without a field are dropped and the callbacks' true or false answer changes nothing
// here. A member of the wrong type is reported before a missing one, because the required checks
// run after the whole walk.
DecodeResult<ContentBlock> content_block_from_object(std::size_t position, json::Object& object) {
  using namespace content_block;
  switch (position) {
    case 0: {
      // Held in an optional during the walk so that a missing `text` can be told apart from an
      // empty string, which is valid.
      std::optional<std::string> text;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key != "text") return false;
            QZ_TRY(text, take_string(value));
            return true;
          },
          nullptr, "type"));
      if (!text) return std::unexpected(json::missing_field("text"));
      return Text{std::move(*text)};
    }
    case 1: {
      std::optional<std::string> id;
      std::optional<std::string> name;
      std::optional<Value> input;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "id") {
              QZ_TRY(id, take_string(value));
            } else if (key == "name") {
              QZ_TRY(name, take_string(value));
            } else if (key == "input") {
              // Moved as it is, without take_optional_value, so an explicit null counts as a
              // present input. Only leaving the member out triggers the missing-field error.
              input = std::move(value);
            }
            return true;
          },
          nullptr, "type"));
      // The members may come in whatever order the sender chose, so presence is tested after the
      // walk. The order of these tests decides which absence is reported: with all three missing,
      // the error names `id`.
      if (!id) return std::unexpected(json::missing_field("id"));
      if (!name) return std::unexpected(json::missing_field("name"));
      if (!input) return std::unexpected(json::missing_field("input"));
      return ToolUse{std::move(*id), std::move(*name), std::move(*input)};
    }
    case 2: {
      std::optional<std::string> tool_use_id;
      ToolResult result;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "tool_use_id") {
              QZ_TRY(tool_use_id, take_string(value));
            } else if (key == "content") {
              result.content = take_optional_value(value);
            } else if (key == "is_error") {
              QZ_TRY(result.is_error, take_optional_bool(value));
            }
            return true;
          },
          nullptr, "type"));
      // Only the id is required. A missing or null `content` or `is_error` leaves its field empty
      // and the block still decodes.
      if (!tool_use_id) return std::unexpected(json::missing_field("tool_use_id"));
      result.tool_use_id = std::move(*tool_use_id);
      return result;
    }
    case 3: {
      // `thinking` is not required: without it the record is returned with its default contents.
      // If the member is present it must be a string, so null fails.
      Thinking thinking;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "thinking") {
              QZ_TRY(thinking.thinking, take_string(value));
            }
            return true;
          },
          nullptr, "type"));
      return thinking;
    }
    default:
      // An unrecognised tag is accepted whatever other members the object has, so new block types
      // do not make the surrounding message fail.
      return Unknown{};
  }
}

// The positional form, where the order of elements replaces the names. It is stricter than the
// object form about optional fields: a tool result must spell them out, as in
// ["tool_result","id",null,null], whereas an object may omit them.
DecodeResult<ContentBlock> content_block_from_array(std::size_t position, json::Array& rest) {
  using namespace content_block;
  switch (position) {
    case 0: {
      QZ_TRY_VOID(expect_length(rest, 1, 1, "struct variant ContentBlock::Text"));
      QZ_TRY(auto text, take_string(rest[0]));
      return Text{std::move(text)};
    }
    case 1: {
      QZ_TRY_VOID(expect_length(rest, 3, 3, "struct variant ContentBlock::ToolUse"));
      QZ_TRY(auto id, take_string(rest[0]));
      QZ_TRY(auto name, take_string(rest[1]));
      return ToolUse{std::move(id), std::move(name), std::move(rest[2])};
    }
    case 2: {
      QZ_TRY_VOID(expect_length(rest, 3, 3, "struct variant ContentBlock::ToolResult"));
      ToolResult result;
      QZ_TRY(result.tool_use_id, take_string(rest[0]));
      result.content = take_optional_value(rest[1]);
      QZ_TRY(result.is_error, take_optional_bool(rest[2]));
      return result;
    }
    case 3: {
      // The one variant here with a variable length, matching the object form where its member may
      // be absent: ["thinking"] and ["thinking","text"] both decode.
      QZ_TRY_VOID(expect_length(rest, 0, 1, "struct variant ContentBlock::Thinking"));
      Thinking thinking;
      if (!rest.empty()) {
        QZ_TRY(thinking.thinking, take_string(rest[0]));
      }
      return thinking;
    }
    default:
      // An unknown tag must stand alone in the array form. ["other"] decodes to Unknown, but
      // ["other",1] is a length error, although an object with extra members would pass.
      QZ_TRY_VOID(expect_length(rest, 0, 0, "unit variant ContentBlock::Unknown"));
      return Unknown{};
  }
}

// ----- stream deltas ---------------------------------------------------------

constexpr std::array<std::string_view, 3> kStreamDeltaTags = {"text_delta", "input_json_delta", "thinking_delta"};

// Runs parallel to kStreamDeltaTags: entry i names the one payload member of the delta with tag i.
// Adding or reordering a tag means changing this table and the position tests in
// stream_delta_from_piece together.
constexpr std::array<std::string_view, 3> kStreamDeltaMembers = {"text", "partial_json", "thinking"};

// Builds a delta from its single payload, found by name or by place by the caller. `position` must
// be below the number of known tags, since it indexes the member table. An empty `piece` means the
// member was absent, which is different from a pointer to a null value.
DecodeResult<StreamDelta> stream_delta_from_piece(std::size_t position, std::optional<Value*> piece) {
  using namespace stream_delta;
  // The partial JSON payload is the lenient case: an absent member and an explicit null both give
  // a delta without text. The other two kinds need a string and fail on either.
  if (position == 1) {
    if (!piece) return InputJsonDelta{};
    QZ_TRY(auto text, take_optional_string(**piece));
    return InputJsonDelta{std::move(text)};
  }
  if (!piece) return std::unexpected(json::missing_field(kStreamDeltaMembers[position]));
  QZ_TRY(auto text, take_string(**piece));
  if (position == 0) return TextDelta{std::move(text)};
  return ThinkingDelta{std::move(text)};
}

// ----- usage -----------------------------------------------------------------

DecodeResult<ServerToolUse> decode_server_tool_use(Value& value) {
  ServerToolUse usage;
  const auto set = [&](std::size_t i, const Value& field) -> DecodeResult<void> {
    // Binds to the field itself, so the assignment below writes straight into the record. Index 0
    // is the search count and every other index the fetch count, the same order as the two array
    // elements.
    auto& slot = i == 0 ? usage.web_search_requests : usage.web_fetch_requests;
    QZ_TRY(slot, take_optional_unsigned<std::uint32_t>(field, "u32"));
    return {};
  };
  if (auto* object = value.as_object()) {
    for (auto& [key, field] : *object) {
      if (key == "web_search_requests") {
        QZ_TRY_VOID(set(0, field));
      } else if (key == "web_fetch_requests") {
        QZ_TRY_VOID(set(1, field));
      }
    }
    // Neither count is required, so an empty object gives a record with its default contents. The
    // array form has to supply both, with null standing for an absent one.
    return usage;
  }
  if (auto* array = value.as_array()) {
    QZ_TRY_VOID(expect_length(*array, 2, 2, "struct ServerToolUse"));
    QZ_TRY_VOID(set(0, (*array)[0]));
    QZ_TRY_VOID(set(1, (*array)[1]));
    return usage;
  }
  return std::unexpected(json::invalid_type(json::describe(value), "struct ServerToolUse"));
}

// The order is a contract. An entry's index is the case number in the setter below and also its
// place in the array form. The cache read count precedes the cache creation count here, while
// kUsageMembers has them the other way round, so the two tables cannot share a setter.
constexpr std::array<std::string_view, 5> kIterationMembers = {
    "input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens", "type"};

DecodeResult<UsageIteration> decode_usage_iteration(Value& value) {
  UsageIteration iteration;
  // One setter serves both input forms: objects reach it through the name lookup and arrays
  // through the element index, so each field's type and range rules are written once.
  const auto set = [&](std::size_t i, Value& field) -> DecodeResult<void> {
    switch (i) {
      case 0: {
        QZ_TRY(iteration.input_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      case 1: {
        QZ_TRY(iteration.output_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      case 2: {
        QZ_TRY(iteration.cache_read_input_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      case 3: {
        QZ_TRY(iteration.cache_creation_input_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      default: {
        QZ_TRY(iteration.type, take_optional_string(field));
        break;
      }
    }
    return {};
  };
  if (auto* object = value.as_object()) {
    for (auto& [key, field] : *object) {
      for (std::size_t i = 0; i < kIterationMembers.size(); ++i) {
        if (key == kIterationMembers[i]) {
          QZ_TRY_VOID(set(i, field));
          break;
        }
      }
    }
    // Names that match no table entry are dropped without an error, and no member is required.
    return iteration;
  }
  if (auto* array = value.as_array()) {
    QZ_TRY_VOID(expect_length(*array, 5, 5, "struct UsageIteration"));
    // The length check above guarantees that all five elements exist, so the indexing stays in
    // bounds.
    for (std::size_t i = 0; i < 5; ++i) {
      QZ_TRY_VOID(set(i, (*array)[i]));
    }
    return iteration;
  }
  return std::unexpected(json::invalid_type(json::describe(value), "struct UsageIteration"));
}

// Null gives an empty optional, while [] gives an engaged optional holding an empty vector.
// Decoding stops at the first bad element and the records built so far are discarded, so a list is
// never returned in part.
template <class Record, class DecodeOne>
DecodeResult<std::optional<std::vector<Record>>> decode_optional_list(Value& value, DecodeOne&& decode_one) {
  if (value.is_null()) return std::optional<std::vector<Record>>();
  auto* array = value.as_array();
  if (array == nullptr) return std::unexpected(json::invalid_type(json::describe(value), "a sequence"));
  std::vector<Record> records;
  records.reserve(array->size());
  for (auto& element : *array) {
    QZ_TRY(auto record, decode_one(element));
    records.push_back(std::move(record));
  }
  return std::optional<std::vector<Record>>(std::move(records));
}

// The index of each name is both the setter's case number and the position in the array form. A
// new member needs a matching case, and it also changes the two literal sevens in decode_usage.
constexpr std::array<std::string_view, 7> kUsageMembers = {
    "input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens",
    "service_tier", "server_tool_use", "iterations"};

DecodeResult<UsageInfo> decode_usage(Value& value) {
  UsageInfo usage;
  const auto set = [&](std::size_t i, Value& field) -> DecodeResult<void> {
    switch (i) {
      case 0: {
        QZ_TRY(usage.input_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      case 1: {
        QZ_TRY(usage.output_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      case 2: {
        QZ_TRY(usage.cache_creation_input_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      case 3: {
        QZ_TRY(usage.cache_read_input_tokens, take_optional_unsigned<std::uint64_t>(field, "u64"));
        break;
      }
      case 4: {
        QZ_TRY(usage.service_tier, take_optional_string(field));
        break;
      }
      case 5: {
        // decode_server_tool_use rejects null as a wrong type, so null has to be caught here to
        // leave the optional record unset.
        if (!field.is_null()) {
          QZ_TRY(usage.server_tool_use, decode_server_tool_use(field));
        }
        break;
      }
      default: {
        // Null is handled inside the list decoder, so no separate test is needed as it is for
        // `server_tool_use`.
        QZ_TRY(usage.iterations, decode_optional_list<UsageIteration>(field, decode_usage_iteration));
        break;
      }
    }
    return {};
  };
  if (auto* object = value.as_object()) {
    for (auto& [key, field] : *object) {
      for (std::size_t i = 0; i < kUsageMembers.size(); ++i) {
        if (key == kUsageMembers[i]) {
          QZ_TRY_VOID(set(i, field));
          break;
        }
      }
    }
    return usage;
  }
  if (auto* array = value.as_array()) {
    QZ_TRY_VOID(expect_length(*array, 7, 7, "struct UsageInfo"));
    for (std::size_t i = 0; i < 7; ++i) {
      QZ_TRY_VOID(set(i, (*array)[i]));
    }
    return usage;
  }
  return std::unexpected(json::invalid_type(json::describe(value), "struct UsageInfo"));
}

// Keeps null handling apart from decode_usage, which treats null as a wrong type. Callers that
// allow a missing usage come through here, while decode_usage_info calls the strict version.
DecodeResult<std::optional<UsageInfo>> decode_optional_usage(Value& value) {
  if (value.is_null()) return std::optional<UsageInfo>();
  QZ_TRY(auto usage, decode_usage(value));
  return std::optional<UsageInfo>(std::move(usage));
}

DecodeResult<PermissionDenial> decode_permission_denial(Value& value) {
  PermissionDenial denial;
  if (auto* object = value.as_object()) {
    // Separate flags are used because the fields alone cannot show whether they were set: an empty
    // name or a null input is a legitimate value that must not be mistaken for an absent member.
    bool has_name = false;
    bool has_id = false;
    bool has_input = false;
    for (auto& [key, field] : *object) {
      if (key == "tool_name") {
        QZ_TRY(denial.tool_name, take_string(field));
        has_name = true;
      } else if (key == "tool_use_id") {
        QZ_TRY(denial.tool_use_id, take_string(field));
        has_id = true;
      } else if (key == "tool_input") {
        // Stored without a type check. Null is kept and counts as present, so
        // {"tool_name":"a","tool_use_id":"b","tool_input":null} decodes.
        denial.tool_input = std::move(field);
        has_input = true;
      }
    }
    if (!has_name) return std::unexpected(json::missing_field("tool_name"));
    if (!has_id) return std::unexpected(json::missing_field("tool_use_id"));
    if (!has_input) return std::unexpected(json::missing_field("tool_input"));
    return denial;
  }
  if (auto* array = value.as_array()) {
    QZ_TRY_VOID(expect_length(*array, 3, 3, "struct PermissionDenial"));
    QZ_TRY(denial.tool_name, take_string((*array)[0]));
    QZ_TRY(denial.tool_use_id, take_string((*array)[1]));
    denial.tool_input = std::move((*array)[2]);
    return denial;
  }
  return std::unexpected(json::invalid_type(json::describe(value), "struct PermissionDenial"));
}

// ----- event variants ----------------------------------------------------------

DecodeResult<std::optional<std::uint32_t>> take_index(const Value& value) {
  return take_optional_unsigned<std::uint32_t>(value, "u32");
}

// `position` is an index into kStreamEventTags, so the case numbers must follow that table's
// order. The object is consumed: recognised members are moved into the event and the rest, apart
// from `type`, into its `extra`.
DecodeResult<RawStreamEvent> decode_variant(std::size_t position, json::Object& object) {
  using namespace stream_event;
  switch (position) {
    case 0: {
      System event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "subtype") {
              QZ_TRY(event.subtype, take_optional_string(value));
            } else if (key == "session_id") {
              QZ_TRY(event.session_id, take_optional_string(value));
            } else if (key == "model") {
              QZ_TRY(event.model, take_optional_string(value));
            } else if (key == "tools") {
              QZ_TRY(event.tools, take_optional_array(value));
            } else if (key == "mcp_servers") {
              QZ_TRY(event.mcp_servers, take_optional_array(value));
            } else {
              return false;
            }
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 1: {
      // Kept outside the event so that absence can be detected after the walk. A null message
      // fails even earlier, because decode_assistant_message accepts objects only.
      std::optional<AssistantMessage> message;
      Assistant event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "message") {
              QZ_TRY(message, decode_assistant_message(std::move(value)));
            } else if (key == "session_id") {
              QZ_TRY(event.session_id, take_optional_string(value));
            } else {
              return false;
            }
            return true;
          },
          &event.extra, "type"));
      if (!message) return std::unexpected(json::missing_field("message"));
      event.message = std::move(*message);
      return event;
    }
    case 2: {
      ContentBlockStart event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "index") {
              QZ_TRY(event.index, take_index(value));
            } else if (key == "content_block") {
              // decode_content_block has no notion of an absent block and would fail on null, so
              // null is filtered out first and the field stays empty. The callback still answers
              // true, which keeps the null member out of `extra`.
              if (!value.is_null()) {
        QZ_TRY(event.content_block, decode_content_block(std::move(value)));
      }
            } else {
              return false;
            }
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 3: {
      ContentBlockDelta event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "index") {
              QZ_TRY(event.index, take_index(value));
            } else if (key == "delta") {
              if (!value.is_null()) {
        QZ_TRY(event.delta, decode_stream_delta(std::move(value)));
      }
            } else {
              return false;
            }
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 4: {
      ContentBlockStop event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key != "index") return false;
            QZ_TRY(event.index, take_index(value));
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 5: {
      // decode_result_event walks its object without a skip key, so a `type` left in place would
      // end up in the result's `extra`. It has to be removed before the object is moved into a new
      // value.
      object.erase("type");
      QZ_TRY(auto body, decode_result_event(Value(std::move(object))));
      return Result{std::move(body)};
    }
    // Both message boundary events carry no typed fields. The callback refuses every member, so
    // the walk moves all of them except `type` into `extra`, and the position then picks the
    // record to wrap them in.
    case 6:
    case 8: {
      json::Object extra;
      QZ_TRY_VOID(walk_members(
          object, [](std::string_view, Value&) -> DecodeResult<bool> { return false; }, &extra, "type"));
      if (position == 6) return MessageStart{std::move(extra)};
      return MessageStop{std::move(extra)};
    }
    case 7: {
      MessageDelta event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "delta") {
              // The delta of this event is kept as raw JSON and is not run through
              // decode_stream_delta, which is meant for content block deltas and would demand a
              // `type` tag.
              event.delta = take_optional_value(value);
            } else if (key == "usage") {
              QZ_TRY(event.usage, decode_optional_usage(value));
            } else {
              return false;
            }
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 9: {
      RateLimitEvent event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key != "rate_limit_info") return false;
            if (!value.is_null()) {
        QZ_TRY(event.rate_limit_info, decode_rate_limit_info(std::move(value)));
      }
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 10: {
      ToolProgress event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key == "tool_use_id") {
              QZ_TRY(event.tool_use_id, take_optional_string(value));
            } else if (key == "tool_name") {
              QZ_TRY(event.tool_name, take_optional_string(value));
            } else if (key == "elapsed_time_seconds") {
              QZ_TRY(event.elapsed_time_seconds, take_optional_f64(value));
            } else {
              return false;
            }
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 11: {
      User event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key != "message") return false;
            // Unlike the assistant event, a user event may have a null or missing message; the
            // field simply stays empty. A message that is present goes through the same decoder
            // and must be an object.
            if (!value.is_null()) {
        QZ_TRY(event.message, decode_assistant_message(std::move(value)));
      }
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    case 12: {
      ControlResponse event;
      QZ_TRY_VOID(walk_members(
          object,
          [&](std::string_view key, Value& value) -> DecodeResult<bool> {
            if (key != "response") return false;
            event.response = take_optional_value(value);
            return true;
          },
          &event.extra, "type"));
      return event;
    }
    default:
      // Reached for position 13, the lookup's "not found" answer. The event's members are not
      // kept.
      return Unknown{};
  }
}

// The position of each tag is the case number in decode_variant. Inserting a tag in the middle
// shifts every later case, so new tags belong at the end together with a new case.
constexpr std::array<std::string_view, 13> kStreamEventTags = {
    "system",        "assistant",     "content_block_start", "content_block_delta", "content_block_stop",
    "result",        "message_start", "message_delta",       "message_stop",        "rate_limit_event",
    "tool_progress", "user",          "control_response"};

}  // namespace stream_decode_detail

using namespace stream_decode_detail;

// Gives the tag's position, or the table size, 13, when it is unknown. The comparison is exact,
// including case.
std::size_t match_stream_event_tag(std::string_view tag) {
  for (std::size_t i = 0; i < kStreamEventTags.size(); ++i) {
    if (tag == kStreamEventTags[i]) return i;
  }
  return kStreamEventTags.size();
}

// Unlike blocks and deltas, an event needs a string tag; an integer is not accepted as a position.
// An unknown string is not an error and yields the Unknown event, so unfamiliar event types do not
// stop the caller.
DecodeResult<RawStreamEvent> decode_stream_event(json::Value value) {
  if (auto* object = value.as_object()) {
    const json::Value* tag = object->find("type");
    if (tag == nullptr) return std::unexpected(json::missing_field("type"));
    const auto* tag_text = tag->as_string();
    if (tag_text == nullptr) return std::unexpected(json::invalid_type(json::describe(*tag), "a string"));
    return decode_variant(match_stream_event_tag(*tag_text), *object);
  }
  if (auto* array = value.as_array()) {
    if (array->empty()) return std::unexpected(json::missing_field("type"));
    const auto* tag_text = array->front().as_string();
    if (tag_text == nullptr) {
      return std::unexpected(json::invalid_type(json::describe(array->front()), "a string"));
    }
    // No known event can be read from an array, yet an unknown tag still gives Unknown, whatever
    // follows it. ["other",1] therefore decodes, while ["system"] is refused as a sequence.
    if (match_stream_event_tag(*tag_text) == kStreamEventTags.size()) return stream_event::Unknown{};
    return std::unexpected(json::invalid_type("sequence", "internally tagged enum RawStreamEvent"));
  }
  return std::unexpected(json::invalid_type(json::describe(value), "internally tagged enum RawStreamEvent"));
}

// Looks for an envelope of the form {"type":"stream_event","event":...} and decodes what is
// inside. The event alternative is returned only when the envelope was recognised and its content
// decoded. A value that is not such an envelope comes back unchanged, so the caller can go on to
// decode it directly.
std::variant<RawStreamEvent, json::Value> unwrap_stream_event(json::Value value) {
  auto* object = value.as_object();
  if (object == nullptr) return value;
  const json::Value* tag = object->find("type");
  if (tag == nullptr || tag->as_string() == nullptr || *tag->as_string() != "stream_event") return value;
  json::Value* inner = object->find("event");
  if (inner == nullptr) return value;
  // Moved out before the erase, because `inner` points into the object and must not be used once
  // its member is gone.
  json::Value taken = std::move(*inner);
  object->erase("event");
  auto decoded = decode_stream_event(std::move(taken));
  if (decoded) return std::move(*decoded);
  return value;
}

DecodeResult<ContentBlock> decode_content_block(json::Value value) {
  QZ_TRY(auto split, split_tag(value, kContentBlockTags));
  // The split may point into `value`, which is a parameter of this function and therefore lives
  // until the block has been built.
  if (split.object_rest != nullptr) return content_block_from_object(split.position, *split.object_rest);
  return content_block_from_array(split.position, split.positional_rest);
}

DecodeResult<StreamDelta> decode_stream_delta(json::Value value) {
  QZ_TRY(auto split, split_tag(value, kStreamDeltaTags));
  // Must come before the member table is used: an unknown tag has position 3, one past the end of
  // kStreamDeltaMembers. As with content blocks, an unknown object may carry other members but an
  // unknown array may not.
  if (split.position >= kStreamDeltaTags.size()) {
    if (split.object_rest == nullptr) {
      QZ_TRY_VOID(expect_length(split.positional_rest, 0, 0, "unit variant StreamDelta::Unknown"));
    }
    return stream_delta::Unknown{};
  }
  if (split.object_rest != nullptr) {
    // Stays empty unless the payload member is found, which lets stream_delta_from_piece separate
    // a missing member from a null one. Other members are ignored.
    std::optional<json::Value*> piece;
    for (auto& [key, member] : *split.object_rest) {
      if (key == kStreamDeltaMembers[split.position]) piece = &member;
    }
    return stream_delta_from_piece(split.position, piece);
  }
  QZ_TRY_VOID(expect_length(split.positional_rest, 1, 1, "struct variant StreamDelta"));
  return stream_delta_from_piece(split.position, &split.positional_rest[0]);
}

// Takes ownership of the value and passes it on as an lvalue, since decode_usage moves strings out
// of the value it is given.
DecodeResult<UsageInfo> decode_usage_info(json::Value value) { return decode_usage(value); }

// Only the object form is accepted; there is no positional form as there is for usage. Each known
// member is optional, and since no key is skipped, a `type` member would be kept in `extra` with
// the other unknown ones.
DecodeResult<RateLimitInfo> decode_rate_limit_info(json::Value value) {
  auto* object = value.as_object();
  if (object == nullptr) return std::unexpected(json::invalid_type(json::describe(value), "struct RateLimitInfo"));
  RateLimitInfo info;
  QZ_TRY_VOID(walk_members(
      *object,
      [&](std::string_view key, json::Value& member) -> DecodeResult<bool> {
        if (key == "status") {
          QZ_TRY(info.status, take_optional_string(member));
        } else if (key == "resetsAt") {
          // Read as a floating-point number, so a fractional value is accepted here, unlike the
          // integer fields of the result event.
          QZ_TRY(info.resets_at, take_optional_f64(member));
        } else if (key == "utilization") {
          QZ_TRY(info.utilization, take_optional_f64(member));
        } else if (key == "rateLimitType") {
          QZ_TRY(info.rate_limit_type, take_optional_string(member));
        } else if (key == "overageStatus") {
          QZ_TRY(info.overage_status, take_optional_string(member));
        } else if (key == "overageDisabledReason") {
          QZ_TRY(info.overage_disabled_reason, take_optional_string(member));
        } else if (key == "isUsingOverage") {
          QZ_TRY(info.is_using_overage, take_optional_bool(member));
        } else {
          return false;
        }
        return true;
      },
      &info.extra));
  return info;
}

// Shared by assistant and user events. No member is required, so an empty object is a valid
// message, but null is not; callers that allow null must test for it first.
DecodeResult<AssistantMessage> decode_assistant_message(json::Value value) {
  auto* object = value.as_object();
  if (object == nullptr) {
    return std::unexpected(json::invalid_type(json::describe(value), "struct AssistantMessage"));
  }
  AssistantMessage message;
  QZ_TRY_VOID(walk_members(
      *object,
      [&](std::string_view key, json::Value& member) -> DecodeResult<bool> {
        if (key == "role") {
          QZ_TRY(message.role, take_optional_string(member));
        } else if (key == "content") {
          // `content` must be null or an array of blocks; a bare string fails as "not a sequence".
          // The lambda is needed because the list decoder passes each element by reference, while
          // decode_content_block takes its value by ownership.
          QZ_TRY(message.content, decode_optional_list<ContentBlock>(member, [](json::Value& block) {
                   return decode_content_block(std::move(block));
                 }));
        } else if (key == "model") {
          QZ_TRY(message.model, take_optional_string(member));
        } else if (key == "stop_reason") {
          QZ_TRY(message.stop_reason, take_optional_string(member));
        } else if (key == "usage") {
          QZ_TRY(message.usage, decode_optional_usage(member));
        } else {
          return false;
        }
        return true;
      },
      &message.extra));
  return message;
}

// Reads the body of a result event, with each known member optional. When called from
// decode_variant the `type` member has already been removed; for other callers it would land in
// `extra`.
DecodeResult<ResultEvent> decode_result_event(json::Value value) {
  auto* object = value.as_object();
  if (object == nullptr) return std::unexpected(json::invalid_type(json::describe(value), "struct ResultEvent"));
  ResultEvent result;
  bool cost_seen = false;
  QZ_TRY_VOID(walk_members(
      *object,
      [&](std::string_view key, json::Value& member) -> DecodeResult<bool> {
        if (key == "subtype") {
          QZ_TRY(result.subtype, take_optional_string(member));
        } else if (key == "duration_ms") {
          QZ_TRY(result.duration_ms, take_optional_unsigned<std::uint64_t>(member, "u64"));
        } else if (key == "session_id") {
          QZ_TRY(result.session_id, take_optional_string(member));
        } else if (key == "result") {
          QZ_TRY(result.result, take_optional_string(member));
        } else if (key == "cost_usd" || key == "total_cost_usd") {
          // Two names for one field: both in one line is a repeated field.
          if (cost_seen) return std::unexpected(json::duplicate_field("cost_usd"));
          // Set before the value is read, so a null counts as a use of the name too:
          // {"cost_usd":null,"total_cost_usd":1.5} is refused. A test on the field itself would
          // miss that case, since null leaves it empty. The error says `cost_usd` whichever name
          // came second.
          cost_seen = true;
          QZ_TRY(result.cost_usd, take_optional_f64(member));
        } else if (key == "is_error") {
          QZ_TRY(result.is_error, take_optional_bool(member));
        } else if (key == "usage") {
          QZ_TRY(result.usage, decode_optional_usage(member));
        } else if (key == "num_turns") {
          QZ_TRY(result.num_turns, take_optional_unsigned<std::uint32_t>(member, "u32"));
        } else if (key == "duration_api_ms") {
          QZ_TRY(result.duration_api_ms, take_optional_unsigned<std::uint64_t>(member, "u64"));
        } else if (key == "stop_reason") {
          QZ_TRY(result.stop_reason, take_optional_string(member));
        } else if (key == "terminal_reason") {
          QZ_TRY(result.terminal_reason, take_optional_string(member));
        } else if (key == "api_error_status") {
          // Limited to 16 bits, so 65535 is accepted and 65536 fails the whole result event; a
          // number sent as a string fails as well.
          QZ_TRY(result.api_error_status, take_optional_unsigned<std::uint16_t>(member, "u16"));
        } else if (key == "modelUsage") {
          // Kept as raw JSON with no check of its shape, so this member cannot make the result
          // fail.
          result.model_usage = take_optional_value(member);
        } else if (key == "permission_denials") {
          // One malformed denial fails the list and with it the result event, since each entry
          // must have a name, an id and an input.
          QZ_TRY(result.permission_denials, decode_optional_list<PermissionDenial>(member, decode_permission_denial));
        } else {
          return false;
        }
        return true;
      },
      &result.extra));
  return result;
}

}  // namespace qz::agents::claude_code
