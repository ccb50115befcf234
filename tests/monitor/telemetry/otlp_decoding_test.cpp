/*
 * Feeds OTLP trace exports, as protobuf bytes and as JSON, through the two parsers and checks the
 * span rows they produce. Both parsers hand their spans to a SpanMapper, which settles the
 * project, the status, the times and the attribute text. Most tests build small messages by hand,
 * and two use recorded fixtures. Where both encodings can carry the same value, the rows are
 * expected to agree. Malformed or too deeply nested input has to come back as an error for the
 * whole request, never as partial rows.
 */
#include "monitor/telemetry/otlp_decoding.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "monitor/telemetry/protobuf_wire.hpp"
#include "support/otlp_fixtures.hpp"
#include "support/protobuf_writer.hpp"

namespace qz::monitor::telemetry {
namespace {

using namespace qz::testing;

// By default no sender project is known and nothing is monitored, so the project must come from
// the span's own data. The callback counts its calls through reads, which must outlive the mapper
// since only the pointer is captured.
SpanMapper mapper(std::optional<std::string> project = std::nullopt, std::vector<std::string> monitored = {},
                  int* reads = nullptr) {
  return SpanMapper({.project_path = std::move(project),
                     .monitored_projects =
                         [monitored, reads] {
                           if (reads != nullptr) ++*reads;
                           return monitored;
                         },
                     .received_at = 1'700'000'000});
}

// The mapper is taken by value, so each call starts with a fresh one and nothing remembered from
// an earlier request leaks in. A parse error is reported and gives no rows.
SpanRows protobuf_rows(std::string_view body, SpanMapper mapper) {
  auto rows = parse_otlp_protobuf(body, mapper);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows.value_or(SpanRows());
}

SpanRows json_rows(std::string_view body, SpanMapper mapper) {
  auto rows = parse_otlp_json(body, mapper);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows.value_or(SpanRows());
}

// Protobuf carries ids as raw bytes, 16 for a trace and 8 for a span; in the rows they become 32
// and 16 hex digits.
const std::string kTrace("\x5b\x8e\xff\xf7\x98\x03\x81\x03\xd2\x69\xb6\x33\x81\x3f\xc6\x0c", 16);
const std::string kSpan("\xee\xe1\x9b\x7e\xc3\xc1\xb1\x74", 8);

// Both encodings of the same export give the same rows: the exporter's
// extra fields (flags, events, dropped counts, the schema URL) are skipped,
// ids become lowercase hex, numeric JSON kinds read as the protobuf names,
// and an HTTP 503 makes an unset status an error.
TEST(OtlpDecodingTest, BothEncodingsOfAnExporterRequestGiveTheSameRows) {
  const SpanRows from_protobuf = protobuf_rows(otlp_fixture("export_two_spans.pb"), mapper());
  const SpanRows from_json = json_rows(otlp_fixture("export_two_spans.json"), mapper());
  for (const SpanRows* rows : {&from_protobuf, &from_json}) {
    ASSERT_EQ(rows->size(), 2u);
    const auto& root = (*rows)[0];
    EXPECT_EQ(root.trace_id, "5b8efff798038103d269b633813fc60c");
    EXPECT_EQ(root.span_id, "eee19b7ec3c1b174");
    EXPECT_EQ(root.parent_span_id, "");
    EXPECT_EQ(root.project_path, "/not/the/sender");
    EXPECT_EQ(root.service_name, "shop-api");
    EXPECT_EQ(root.operation_name, "GET /checkout");
    EXPECT_EQ(root.span_kind, "server");
    EXPECT_EQ(root.environment, "staging");
    EXPECT_EQ(root.started_at, 1'766'170'000);
    // The duration is in milliseconds while started_at is in whole seconds, so it has to be
    // computed from the nanosecond times before they are cut down.
    EXPECT_EQ(root.duration_ms, 250);
    EXPECT_EQ(root.status_code, "error");
    EXPECT_EQ(root.http_status, 503);
    // This is the mapper's received_at, not a time taken from the export.
    EXPECT_EQ(root.created_at, 1'700'000'000);
    const auto& child = (*rows)[1];
    EXPECT_EQ(child.parent_span_id, "eee19b7ec3c1b174");
    EXPECT_EQ(child.span_kind, "client");
    EXPECT_EQ(child.status_code, "ok");
    EXPECT_EQ(child.duration_ms, 30);
  }
  // The comparison is on the exact text, so the order of the keys matters as well as their values.
  EXPECT_EQ(from_protobuf[1].attributes_json,
            R"({"service.name":"shop-api","telemetry.sdk.language":"nodejs","telemetry.sdk.name":"opentelemetry",)"
            R"("telemetry.sdk.version":"1.30.1","quillarbor.project.path":"/not/the/sender",)"
            R"("deployment.environment.name":"staging","process.pid":"4242","db.system":"postgresql"})");
}

TEST(OtlpDecodingTest, TheSendersProjectWinsOverTheAttributes) {
  int reads = 0;
  // The monitored list holds a path ending in the service name, which would match if it were
  // consulted. With a sender project given, it must not even be read.
  for (const auto& row : protobuf_rows(otlp_fixture("export_two_spans.pb"), mapper("/work/shop", {"/x/shop-api"}, &reads))) {
    EXPECT_EQ(row.project_path, "/work/shop");
  }
  EXPECT_EQ(reads, 0);
}

TEST(OtlpDecodingTest, AProjectlessSpanIsFiledByItsServiceNameAndTheConfigurationsAreReadOnce) {
  const std::string spans = pb_bytes(2, otlp_span(kTrace, kSpan)) + pb_bytes(2, otlp_span(kTrace, "other-id"));
  int reads = 0;
  const auto body = otlp_request(pb_bytes(1, otlp_string_attribute("service.name", "shop")), spans);
  // The service name is compared with the last part of each monitored path. Both /other/shop and
  // /third/shop match, and the earlier one in the list wins. Two spans still cause a single read.
  const auto rows = protobuf_rows(body, mapper(std::nullopt, {"/work/alpha", "/other/shop", "/third/shop"}, &reads));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].project_path, "/other/shop");
  EXPECT_EQ(rows[1].project_path, "/other/shop");
  EXPECT_EQ(reads, 1);

  const auto upper = otlp_request(pb_bytes(1, otlp_string_attribute("service.name", "Shop")), spans);
  EXPECT_EQ(protobuf_rows(upper, mapper(std::nullopt, {"/other/shop"}))[0].project_path, "otel://Shop");
  const auto nameless = otlp_request("", pb_bytes(2, otlp_span(kTrace, kSpan)));
  EXPECT_EQ(protobuf_rows(nameless, mapper())[0].project_path, "otel://unknown-service");
  // The substitute name for a service without one goes through the same lookup, so it can match a
  // monitored path as well.
  EXPECT_EQ(protobuf_rows(nameless, mapper(std::nullopt, {"/w/unknown-service"}))[0].project_path,
            "/w/unknown-service");
}

TEST(OtlpDecodingTest, StatusHttpStatusAndTimes) {
  // The code is spliced into the body as raw JSON, which lets one table hold both quoted names and
  // bare numbers.
  struct Case {
    std::string status_code;
    std::string http_attribute;  // JSON attribute value, or empty
    std::string expected_status;
    std::int64_t expected_http;
  };
  // A 503 overrides even an explicit ok, while 499 leaves it alone. The HTTP status is taken from
  // an integer, given as text or as a number. The text "abc" and the double 200.0 count as no
  // status and give 0.
  const Case cases[] = {
      {R"("STATUS_CODE_ERROR")", "", "error", 0},
      {"2", "", "error", 0},
      {R"("STATUS_CODE_OK")", "", "ok", 0},
      {"1", "", "ok", 0},
      {R"("STATUS_CODE_UNSET")", "", "unset", 0},
      {"0", "", "unset", 0},
      {"1", R"({"intValue":"503"})", "error", 503},
      {"1", R"({"stringValue":"abc"})", "ok", 0},
      {"1", R"({"doubleValue":200.0})", "ok", 0},
      {"1", R"({"intValue":499})", "ok", 499},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_code + " " + c.http_attribute);
    const std::string attributes =
        c.http_attribute.empty() ? "" : R"(,"attributes":[{"key":"http.status_code","value":)" + c.http_attribute + "}]";
    const std::string body = R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"traceId":"T","spanId":"S","status":{"code":)" +
                             c.status_code + "}" + attributes + "}]}]}]}";
    const auto rows = json_rows(body, mapper());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status_code, c.expected_status);
    EXPECT_EQ(rows[0].http_status, c.expected_http);
  }
  // Each span bends one or two inputs: an end before the start, a negative and a fractional time,
  // a plus sign, an unknown kind, and an empty trace id.
  const auto rows = json_rows(
      R"({"resourceSpans":[{"scopeSpans":[{"spans":[
          {"traceId":"A","spanId":"1","startTimeUnixNano":"3000000000","endTimeUnixNano":"1000000000"},
          {"traceId":"A","spanId":"2","startTimeUnixNano":"-5","endTimeUnixNano":1.5e18},
          {"traceId":"A","spanId":"3","startTimeUnixNano":"+2000000000","endTimeUnixNano":2500000000,"name":""},
          {"traceId":"A","spanId":"4","kind":7},
          {"traceId":"","spanId":"5"}]}]}]})",
      mapper());
  // Five spans go in, and the one with the empty trace id is dropped without failing the others.
  ASSERT_EQ(rows.size(), 4u);
  // The end (1 s) lies before the start (3 s), and the duration is held at 0 instead of going to
  // -2000.
  EXPECT_EQ(rows[0].duration_ms, 0);
  EXPECT_EQ(rows[0].started_at, 3);
  // "-5" and 1.5e18 are not usable as nanosecond counts and read as 0 rather than failing the
  // request.
  EXPECT_EQ(rows[1].started_at, 0);
  EXPECT_EQ(rows[1].finished_at, 0);
  // The leading plus is accepted: 2.5 s minus 2 s gives 500 ms.
  EXPECT_EQ(rows[2].duration_ms, 500);
  // An empty name that was sent is kept; only a missing one becomes "unnamed".
  EXPECT_EQ(rows[2].operation_name, "");
  EXPECT_EQ(rows[1].operation_name, "unnamed");
  // A kind without a known name is passed on as its number in text form.
  EXPECT_EQ(rows[3].span_kind, "7");
  EXPECT_EQ(rows[0].status_code, "unset");
  EXPECT_EQ(rows[0].environment, "dev");
  EXPECT_EQ(rows[0].attributes_json, "{}");
}

TEST(OtlpDecodingTest, AttributesKeepTheResourceOrderAndSkipOrNullWhatIsMissing) {
  const auto json = json_rows(
      R"({"resourceSpans":[{"resource":{"attributes":[{"key":"a","value":{"stringValue":"r"}},{"key":"b","value":{"boolValue":true}}]},
          "scopeSpans":[{"spans":[{"traceId":"T","spanId":"S","attributes":[{"key":"c","value":{"arrayValue":{"values":[{"intValue":"1"},{"doubleValue":2.5}]}}},
          {"key":"a","value":{"stringValue":"span"}},{"key":"novalue"},{"key":7,"value":{"stringValue":"x"}}]}]}]}]})",
      mapper());
  ASSERT_EQ(json.size(), 1u);
  // The span's "a" replaces the resource's value but keeps its first place. Entries without a
  // value or with a key that is not a string are left out, and an integer sent as text stays text
  // inside the array.
  EXPECT_EQ(json[0].attributes_json, R"({"a":"span","b":true,"c":["1",2.5]})");

  // Two resource fields: only the first counts. A key-value without value is null.
  const std::string resource_spans = pb_bytes(1, pb_bytes(1, otlp_string_attribute("service.name", "first"))) +
                                     pb_bytes(1, pb_bytes(1, otlp_string_attribute("service.name", "second"))) +
                                     pb_bytes(2, pb_bytes(2, otlp_span(kTrace, kSpan, pb_bytes(9, pb_bytes(1, "k")))));
  const auto protobuf = protobuf_rows(pb_bytes(1, resource_spans), mapper());
  ASSERT_EQ(protobuf.size(), 1u);
  EXPECT_EQ(protobuf[0].service_name, "first");
  // This differs from JSON above, where an attribute without a value is skipped instead of stored
  // as null.
  EXPECT_EQ(protobuf[0].attributes_json, R"({"service.name":"first","k":null})");
}

TEST(OtlpDecodingTest, JsonScopesAndDocumentErrors) {
  const std::string span = R"({"spans":[{"traceId":"T","spanId":"S"}]})";
  // The older list is a fallback only when scopeSpans is absent. Here the key is present, though
  // null, so the span under the old name is not read.
  EXPECT_TRUE(json_rows(R"({"resourceSpans":[{"scopeSpans":null,"instrumentationLibrarySpans":[)" + span + "]}]}",
                        mapper())
                  .empty());
  EXPECT_EQ(json_rows(R"({"resourceSpans":[{"instrumentationLibrarySpans":[)" + span + "]}]}", mapper()).size(), 1u);
  // An empty list is a valid export with nothing in it, unlike a missing or wrongly typed one,
  // which is an error.
  EXPECT_TRUE(json_rows(R"({"resourceSpans":[]})", mapper()).empty());

  auto m = mapper();
  for (std::string_view body : {R"({"resourceSpans":{}})", "[]", "{}"}) {
    EXPECT_EQ(parse_otlp_json(body, m).error(), "OTLP JSON is missing resourceSpans") << body;
  }
  // Only the prefix is fixed; the detail after it comes from the JSON parser.
  EXPECT_TRUE(parse_otlp_json("{", m).error().starts_with("invalid OTLP JSON: "));
}

TEST(OtlpDecodingTest, WireErrorsFailTheWholeRequest) {
  const std::string good_span = pb_bytes(2, otlp_span(kTrace, kSpan));
  struct Case {
    std::string body;
    std::string error;
  };
  // The low three bits of a tag are the wire type and the rest is the field number. 0x1f gives
  // type 7 and 0x0b type 3, both refused. 0x0a is field 1 with a length, so alone it lacks the
  // length, and with 05 it promises five bytes but has one. 0x09 and 0x0d announce eight and four
  // bytes that are not there.
  const Case cases[] = {
      {std::string(1, '\x1f') + "\x8b\x08", "unsupported protobuf wire type 7"},
      {std::string(10, '\xff') + "\x01", "protobuf varint is too long"},
      {"\x0a", "truncated protobuf varint"},
      {"\x0a\x05\x01", "truncated protobuf bytes"},
      {"\x09\x01\x02", "truncated protobuf fixed64"},
      {"\x0d\x01", "truncated protobuf fixed32"},
      {"\x0b", "unsupported protobuf wire type 3"},
      // Deep inside a span, after a good one.
      {otlp_request("", good_span + pb_bytes(2, otlp_span(kTrace, kSpan, "\x39\x01"))), "truncated protobuf fixed64"},
  };
  for (const Case& c : cases) {
    auto m = mapper();
    auto rows = parse_otlp_protobuf(c.body, m);
    // The last case has a good span before the broken one; getting its row back would hide the
    // loss of the rest.
    ASSERT_FALSE(rows.has_value()) << c.error;
    EXPECT_EQ(rows.error(), c.error);
  }
  // A field of another number is never looked into; the deprecated
  // instrumentation-library list (1000) is not read.
  const std::string skipped = pb_bytes(1, pb_bytes(99, "\xff\xff") + pb_bytes(1000, "\x0b") + pb_bytes(2, good_span));
  // The contents of fields 99 and 1000 would each fail if decoded, one as an unfinished varint and
  // the other as wire type 3. The single row proves that they are stepped over by length.
  EXPECT_EQ(protobuf_rows(skipped, mapper()).size(), 1u);
  // Ten-byte varints: the tenth byte gives bit 63.
  std::size_t cursor = 0;
  // Nine bytes carry 7 bits each, 63 in all, so one more bit fills the 64.
  const std::string max = std::string(9, '\xff') + "\x01";
  EXPECT_EQ(read_protobuf_varint(max, cursor).value(), ~std::uint64_t{0});
  // Zero bytes are a valid protobuf message with every field absent, so this is an empty result
  // and not an error.
  EXPECT_TRUE(protobuf_rows("", mapper()).empty());
}

TEST(OtlpDecodingTest, ProtobufAnyValues) {
  struct Case {
    std::string message;
    std::string json;
  };
  // Integers become decimal text, and -42 travels as its 64-bit two's complement. The bits
  // 0x4004000000000000 are the double 1.25 * 2 = 2.5, while the NaN pattern becomes null because
  // JSON has no NaN. A string field with the wrong wire type is null too, and of two values the
  // first one counts.
  const Case cases[] = {
      {"", "null"},
      {pb_bytes(1, "text"), R"("text")"},
      {pb_uint(2, 5), "true"},
      {pb_uint(2, 0), "false"},
      {pb_uint(3, static_cast<std::uint64_t>(-42)), R"("-42")"},
      {pb_fixed64(4, 0x4004000000000000), "2.5"},
      {pb_fixed64(4, 0x7FF8000000000000), "null"},
      {pb_bytes(7, "\x01\xab"), R"("01ab")"},
      {pb_fixed32(9, 7), "7"},
      {pb_uint(1, 3), "null"},
      {pb_bytes(1, "a") + pb_uint(2, 1), R"("a")"},
  };
  for (const Case& c : cases) {
    auto value = decode_any_value_protobuf(c.message);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(json::to_string(*value), c.json);
  }
}

// Array and key-list values read as the JSON path stores the same attribute:
// an array becomes a plain array of its decoded elements, a key list stays in
// its OTLP/JSON form. Integers are decimal text over protobuf, so the JSON
// side sends them as text here.
TEST(OtlpDecodingTest, ArrayAndKeyListValuesReadAsOverJson) {
  const auto text = [](std::string_view v) { return pb_bytes(1, v); };
  const auto integer = [](std::int64_t v) { return pb_uint(3, static_cast<std::uint64_t>(v)); };
  // These helpers return complete fields, so neighbours can be joined with + before the enclosing
  // list adds its own length.
  const auto array = [](std::string elements) { return pb_bytes(5, elements); };
  const auto element = [](std::string value) { return pb_bytes(1, value); };
  const auto kvlist = [](std::string entries) { return pb_bytes(6, entries); };
  // It always writes a value, which is why the entry "bare" in the table is put together by hand.
  const auto entry = [](std::string_view key, std::string value) { return pb_bytes(1, pb_bytes(1, key) + pb_bytes(2, value)); };
  struct Case {
    std::string protobuf;  // one AnyValue message
    std::string json;      // the same value in OTLP/JSON
    std::string stored;
  };
  // Bytes inside a key list are base64 (01 ab gives "Aas="), as OTLP/JSON writes them, whereas a
  // plain bytes value is stored as hex. A key list inside an array keeps its OTLP form even though
  // the array around it is unwrapped.
  const Case cases[] = {
      {array(element(text("a")) + element(integer(-7)) + element(pb_fixed64(4, 0x4004000000000000)) +
             element(pb_uint(2, 1))),
       R"({"arrayValue":{"values":[{"stringValue":"a"},{"intValue":"-7"},{"doubleValue":2.5},{"boolValue":true}]}})",
       R"(["a","-7",2.5,true])"},
      {array(""), R"({"arrayValue":{"values":[]}})", "[]"},
      {array(element(array(element(text("in"))))),
       R"({"arrayValue":{"values":[{"arrayValue":{"values":[{"stringValue":"in"}]}}]}})", R"([["in"]])"},
      {kvlist(entry("region", text("eu")) + entry("replicas", integer(3)) + entry("ratio", pb_fixed64(4, 0x4004000000000000)) +
              entry("zones", array(element(text("a")) + element(text("b")))) + entry("inner", kvlist(entry("on", pb_uint(2, 0)))) +
              entry("blob", pb_bytes(7, "\x01\xab")) + pb_bytes(1, pb_bytes(1, "bare"))),
       R"({"kvlistValue":{"values":[{"key":"region","value":{"stringValue":"eu"}},{"key":"replicas","value":{"intValue":"3"}},)"
       R"({"key":"ratio","value":{"doubleValue":2.5}},)"
       R"({"key":"zones","value":{"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}}},)"
       R"({"key":"inner","value":{"kvlistValue":{"values":[{"key":"on","value":{"boolValue":false}}]}}},)"
       R"({"key":"blob","value":{"bytesValue":"Aas="}},{"key":"bare"}]}})",
       ""},
      {array(element(kvlist(entry("k", text("v"))))),
       R"({"arrayValue":{"values":[{"kvlistValue":{"values":[{"key":"k","value":{"stringValue":"v"}}]}}]}})",
       R"([{"kvlistValue":{"values":[{"key":"k","value":{"stringValue":"v"}}]}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto attribute = pb_bytes(9, pb_bytes(1, "x") + pb_bytes(2, c.protobuf));
    const auto from_protobuf = protobuf_rows(otlp_request("", pb_bytes(2, otlp_span(kTrace, kSpan, attribute))), mapper());
    const auto from_json = json_rows(R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"traceId":"T","spanId":"S","attributes":[{"key":"x","value":)" +
                                         c.json + "}]}]}]}]}",
                                     mapper());
    ASSERT_EQ(from_protobuf.size(), 1u);
    ASSERT_EQ(from_json.size(), 1u);
    // Agreement alone would also hold if both paths were wrong in the same way, so the text is
    // then compared with the expected one as well.
    EXPECT_EQ(from_protobuf[0].attributes_json, from_json[0].attributes_json);
    // An empty stored text marks a case whose value is kept exactly as in its JSON form.
    const std::string stored = c.stored.empty() ? c.json : c.stored;
    EXPECT_EQ(from_protobuf[0].attributes_json, R"({"x":)" + stored + "}");
  }
}

// Values nest only so deep: a body of nested arrays fails the request
// instead of recursing through the whole 10 MiB.
TEST(OtlpDecodingTest, DeeplyNestedValuesFailTheRequest) {
  // Each level is a prefix before the level inside it: gathered outermost
  // last, then written outermost first.
  const auto array_level = [](std::size_t inner) {
    // Only the headers are returned, and inner is the byte count of what follows them. Around the
    // 6-byte leaf, the element header takes 2 bytes and announces 6, and the array header takes 2
    // and announces 8, so the level adds 4 bytes.
    const std::string element = pb_tag(1, 2) + pb_varint(inner);
    return pb_tag(5, 2) + pb_varint(element.size() + inner) + element;
  };
  const auto kvlist_level = [](std::size_t inner) {
    // A level here also carries its key. Around the 6-byte leaf the key and value header take 5
    // bytes, the entry header announces 5 + 6 = 11, and the list header announces 7 + 6 = 13, so
    // the level adds 9 bytes.
    const std::string key_value = pb_bytes(1, "k") + pb_tag(2, 2) + pb_varint(inner);
    const std::string entry = pb_tag(1, 2) + pb_varint(key_value.size() + inner) + key_value;
    return pb_tag(6, 2) + pb_varint(entry.size() + inner) + entry;
  };
  // Arrays and key lists nest through different messages, so the depth limit has to hold for each
  // of them.
  for (const bool arrays : {true, false}) {
    const std::string leaf = pb_bytes(1, "leaf");
    std::vector<std::string> prefixes;
    std::size_t size = leaf.size();
    // Even at 18 bytes a level, the most a key-list level needs here, 200,000 levels stay under 4
    // MB, so depth and not size is what is refused.
    for (int depth = 0; depth < 200'000; ++depth) {
      prefixes.push_back(arrays ? array_level(size) : kvlist_level(size));
      // The next level out has to announce this level's headers too, so the size grows before the
      // next round.
      size += prefixes.back().size();
    }
    std::string value;
    value.reserve(size);
    // The last prefix is the outermost and is written first. Appending into reserved space avoids
    // copying the whole value once for each level.
    for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) value += *prefix;
    value += leaf;
    const auto attribute = pb_bytes(9, pb_bytes(1, "x") + pb_bytes(2, value));
    auto m = mapper();
    auto rows = parse_otlp_protobuf(otlp_request("", pb_bytes(2, otlp_span(kTrace, kSpan, attribute))), m);
    ASSERT_FALSE(rows.has_value()) << arrays;
    EXPECT_EQ(rows.error(), "protobuf value nested too deeply");
  }
}

}  // namespace
}  // namespace qz::monitor::telemetry
