// The tools' argument readers (lenient about unknown keys, strict about the
// known ones' types, all or nothing), their answer writers (fixed key order,
// an absent packet id left out) and the fitting of a packet to an agent's
// budget.

#include "project_context/tools/tool_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "project_context/tools/packet_fitting.hpp"

namespace qz::project_context {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed parse
// the caller goes on with a default value, and the failure already recorded shows the text at
// fault.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(ToolRecordsTest, QueryArgumentsReadAllOrNothing) {
  struct Case {
    const char* arguments;
    bool reads;
  };
  // The pairs mark the borders. A null task reads but a null predictedPaths does not. A phase may
  // be an object holding its name with a null value, but not with 1. For maxChars, 4294967296 is
  // one past the largest 32-bit unsigned number, and 10.0 is refused although it is whole. An
  // array is read by position and may stop early, but eight elements are too many.
  const Case cases[] = {
      {R"({})", true},
      {R"({"other":[1,2],"phase":"impact"})", true},
      {R"({"task":null,"maxChars":0})", true},
      {R"({"phase":{"initial":null}})", true},
      {R"(["plan","t"])", true},
      {R"({"predictedPaths":null})", false},
      {R"({"phase":"Lookup"})", false},
      {R"({"phase":{"plan":1}})", false},
      {R"({"maxChars":-1})", false},
      {R"({"maxChars":4294967296})", false},
      {R"({"maxChars":10.0})", false},
      {R"({"predictedPaths":["a",null]})", false},
      {R"("lookup")", false},
      {R"(["plan","t","q",[],[],[],1,"extra"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(read_query_input(parsed(c.arguments)).has_value(), c.reads);
  }
  // The largest maxChars that fits must arrive unchanged, neither wrapped nor clamped. The table
  // above checks only whether a value reads, not what it becomes.
  const auto impact = read_query_input(parsed(R"({"phase":"impact","maxChars":4294967295,"task":"t"})"));
  ASSERT_TRUE(impact.has_value());
  EXPECT_EQ(impact->phase, "impact");
  EXPECT_EQ(impact->max_chars, 4294967295U);
  EXPECT_EQ(impact->task, "t");
}

TEST(ToolRecordsTest, OneBadValueEmptiesTheWholeReport) {
  // The first observation is well formed in this report and the next, so a reader that kept the
  // good parts would return a value and fail the check.
  EXPECT_FALSE(read_report_input(parsed(R"({"observations":[{"claim":"a"},{"negativeKnowledge":"yes"}]})")));
  EXPECT_FALSE(read_report_input(parsed(R"({"observations":[{"claim":"a","evidence":[{"line":-3}]}]})")));
  EXPECT_FALSE(read_report_input(parsed(R"({"observations":[{"claim":null}]})")));
  // The mix that must still read: an observation with no keys, a null packetId, which counts as
  // absent, and an unknown key x.
  const auto report = read_report_input(
      parsed(R"({"taskOutcome":"done","observations":[{},{"claim":"c","evidence":[{"path":"a","line":3}]}],)"
             R"("runtimeProofs":[{"commandOrCheck":"make","outcome":"PASSED"}],"packetId":null,"x":{}})"));
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->observations.size(), 2U);
  // A claim left out becomes an empty string, while the explicit null above is refused. The empty
  // observation also keeps its place in the list, so positions still match the input.
  EXPECT_EQ(report->observations[0].claim, "");
  EXPECT_EQ(report->observations[1].evidence[0].line, 3U);
  EXPECT_EQ(report->runtime_proofs[0].outcome, "PASSED");
  EXPECT_FALSE(report->packet_id.has_value());
}

// A report value of the wrong shape is named by its record, at whatever
// depth it stands; the array form may stop early at every depth.
TEST(ToolRecordsTest, ReportErrorsNameTheRecordThatDidNotFit) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  // The messages are compared as whole texts, so their wording is part of what the reader
  // promises. Strings are quoted and integers stand in backticks. In the last row the sixth
  // element is the surplus one, and the message gives the length received, 6, not the length
  // allowed.
  const Case cases[] = {
      {R"("done")", "invalid type: string \"done\", expected struct ReportInput"},
      {R"({"observations":["a claim"]})", "invalid type: string \"a claim\", expected struct ObservationInput"},
      {R"({"observations":[{"evidence":[3]}]})", "invalid type: integer `3`, expected struct EvidenceInput"},
      {R"({"runtimeProofs":[null]})", "invalid type: null, expected struct RuntimeProofInput"},
      {R"(["done",[],[],null,[],"extra"])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto read = read_report_input(parsed(c.arguments));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
  // Position alone gives the meaning here. The empty array is an observation made of defaults. In
  // the second, the third element sets negative_knowledge and the sixth holds one evidence entry
  // that is itself empty, hence no line. The proof stops after its command, so its outcome is
  // empty.
  const auto positional = read_report_input(parsed(R"(["done",[[],["c",null,true,[],[],[[]]]],[["make"]]])"));
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->task_outcome, "done");
  ASSERT_EQ(positional->observations.size(), 2U);
  EXPECT_EQ(positional->observations[0].claim, "");
  EXPECT_TRUE(positional->observations[1].negative_knowledge);
  ASSERT_EQ(positional->observations[1].evidence.size(), 1U);
  EXPECT_FALSE(positional->observations[1].evidence[0].line.has_value());
  ASSERT_EQ(positional->runtime_proofs.size(), 1U);
  EXPECT_EQ(positional->runtime_proofs[0].command_or_check, "make");
  EXPECT_EQ(positional->runtime_proofs[0].outcome, "");
}

TEST(ToolRecordsTest, AnswersKeepTheirKeyOrder) {
  QueryOutput disabled{.status = "disabled", .phase = "plan", .reason = "disabled"};
  // Compared as text, because a comparison of parsed values need not notice keys in another order.
  EXPECT_EQ(json::to_string(write_query_output(disabled)),
            R"({"status":"disabled","phase":"plan","packet":"","citations":[],"reason":"disabled",)"
            R"("indexGeneration":0,"liveStateGeneration":0})");
  // Two kinds of absence are told apart: a citation's missing revision, line and symbol are
  // written as null, while a missing packet id drops its key, as in the disabled answer above. The
  // negative generation shows that the number is written signed.
  QueryOutput compiled{
      .status = "compiled",
      .phase = "lookup",
      .packet = "p",
      .citations =
          {{.id = "c1", .path = "a.rs", .revision = std::nullopt, .line = std::nullopt, .symbol = std::nullopt}},
      .packet_id = "packet-1",
      .index_generation = -2,
      .live_state_generation = 3};
  EXPECT_EQ(json::to_string(write_query_output(compiled)),
            R"({"status":"compiled","phase":"lookup","packet":"p","citations":[{"id":"c1","path":"a.rs",)"
            R"("revision":null,"line":null,"symbol":null}],"packetId":"packet-1","reason":"",)"
            R"("indexGeneration":-2,"liveStateGeneration":3})");

  EXPECT_EQ(json::to_string(write_report_output(build_report_output({}, {}, {}, {}))),
            R"({"status":"discarded","acceptedObservationIds":[],"discarded":[],"verifiedProofIds":[],)"
            R"("provisionalProofIds":[]})");
  // The status follows from which lists are filled. A single id in the last list is enough for
  // "accepted", an accepted observation beside a discarded one gives "partially_accepted", and
  // with nothing accepted the answer stays "discarded", whether or not there are reasons to list.
  EXPECT_EQ(build_report_output({}, {}, {}, {"proof-1"}).status, "accepted");
  EXPECT_EQ(build_report_output({"obs-1"}, {{.index = 1, .reason = "duplicate"}}, {}, {}).status, "partially_accepted");
  EXPECT_EQ(
      json::to_string(write_report_output(build_report_output({}, {{.index = 4, .reason = "empty_claim"}}, {}, {}))),
      R"({"status":"discarded","acceptedObservationIds":[],"discarded":[{"index":4,"reason":"empty_claim"}],)"
      R"("verifiedProofIds":[],"provisionalProofIds":[]})");

  const std::string result = mcp_tool_result_json(write_query_output(disabled));
  const auto value = parsed(result);
  // The text content must be the serialised form of the structured content, so a client that reads
  // either one gets the same answer.
  EXPECT_EQ(*(*value.find("content")->as_array())[0].find("text")->as_string(),
            json::to_string(*value.find("structuredContent")));
  EXPECT_EQ(value.find("isError")->as_bool(), false);
}

TEST(PacketFittingTest, CutsTheLeastImportantLinesFirst) {
  const std::string header = R"(<quillarbor_project_context schema_version="1">)";
  const FittedPacket packet{
      .text = header +
              "\n\nMUST FOLLOW\n- keep [c1]\n\nTASK-SPECIFIC ARCHITECTURE\n- arch [c2]\n\n"
              "OPTIONAL REFERENCES\n- ref one [c3]\n- ref two\n\nCITATIONS\n[c1] a\n[c2] b\n[c3] c\n\n"
              "</quillarbor_project_context>",
      .citations = {{.id = "c1", .path = "a"}, {.id = "c2", .path = "b"}, {.id = "c3", .path = "c"}}};
  const std::size_t full = packet.text.size();
  // The budget is inclusive: a packet of exactly that size comes back untouched.
  EXPECT_EQ(fit_packet_to_budget(packet, full)->text, packet.text);

  // Both reference lines go before the architecture line; c3 goes with its line.
  const auto fitted = fit_packet_to_budget(packet, full - 25);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(fitted->text, header +
                              "\n\nMUST FOLLOW\n- keep [c1]\n\nTASK-SPECIFIC ARCHITECTURE\n- arch [c2]\n\n"
                              "CITATIONS\n[c1] a\n[c2] b\n\n</quillarbor_project_context>");
  // The citation list shrinks together with the text, so no entry is left for a mark the packet no
  // longer shows.
  EXPECT_EQ(fitted->citations.size(), 2U);

  // A budget that holds only the header leaves no room for the closing tag, so the result is empty
  // rather than a packet cut off in the middle.
  EXPECT_FALSE(fit_packet_to_budget(packet, header.size()).has_value());
  // Text over budget that is not laid out in titled sections is refused, not truncated. The next
  // call does the same for a line standing before the first title.
  EXPECT_FALSE(fit_packet_to_budget({.text = "no packet layout at all, and too long", .citations = {}}, 5));
  EXPECT_FALSE(fit_packet_to_budget(
      {.text = header + "\n- before any title\n\n</quillarbor_project_context>", .citations = {}}, 5));
}

}  // namespace
}  // namespace qz::project_context
