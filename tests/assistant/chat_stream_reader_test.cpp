// Provider event streams read into deltas and token counts, fed in pieces
// cut at every byte.

#include "assistant/chat_stream_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_provider.hpp"

namespace qz::assistant {
namespace {

using qz::testing::StreamFraming;

// Feeds a provider's event bytes to a new reader piece by piece and keeps what comes out: each
// text handed to the callback, in order, and the token counts read at the end. One test varies
// where the bytes are cut while the content stays the same, and the other feeds each stream in one
// piece and varies the content. Every run makes its own reader, so no half-read line is carried
// from one case to the next.
struct Read {
  std::vector<std::string> deltas;
  StreamUsage usage;
};

Read read_pieces(StreamDialect dialect, const std::vector<std::string>& pieces) {
  Read read;
  // The callback receives a view, so the text is copied into a string that stays valid after the
  // call. One entry is added per call, which lets the tests see a delta that was split or merged.
  ChatStreamReader reader(dialect, [&](std::string_view text) { read.deltas.emplace_back(text); });
  for (const auto& piece : pieces) reader.feed(piece);
  // The counts are taken after the last piece, since a stream may carry them in its final events.
  read.usage = reader.usage();
  return read;
}

// A character split between two chunks (two-, three- and four-byte forms)
// arrives whole, wherever the cut falls.
TEST(ChatStreamReader, KeepsCharactersWholeAcrossEveryCut) {
  const std::vector<std::string> texts = {"ă ș ț", "中文", "😀 ok"};
  const struct {
    StreamDialect dialect;
    // The dialect chooses how the reader parses, the framing how the fake writes the bytes. Two
    // framings share the chat completions dialect and must read alike.
    StreamFraming framing;
  } cases[] = {{StreamDialect::kChatCompletions, StreamFraming::kOpenAi},
               {StreamDialect::kChatCompletions, StreamFraming::kOpenRouter},
               {StreamDialect::kAnthropic, StreamFraming::kAnthropic},
               {StreamDialect::kGemini, StreamFraming::kGemini}};
  for (const auto& c : cases) {
    const std::string bytes = qz::testing::framed_events(c.framing, texts);
    // The cut runs from 1 to one less than the size, so neither piece is empty. It also falls
    // inside field names, JSON escapes and line ends, not just inside characters.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(c.framing) << " cut at " << cut);
      const Read read = read_pieces(c.dialect, qz::testing::cut_at(bytes, {cut}));
      ASSERT_EQ(read.deltas, texts);
    }
    // One byte a chunk.
    std::vector<std::size_t> every;
    // A cut before each byte but the first gives as many pieces as there are bytes.
    for (std::size_t i = 1; i < bytes.size(); ++i) every.push_back(i);
    EXPECT_EQ(read_pieces(c.dialect, qz::testing::cut_at(bytes, every)).deltas, texts);
  }
}

TEST(ChatStreamReader, TakesOnlyTheFieldsEachProviderSends) {
  const struct {
    const char* name;
    StreamDialect dialect;
    // In the Anthropic stream an event line serves one data line: `no event` follows a used-up
    // `content_block_delta` and is dropped. In the Gemini stream `second` is lost because the
    // first part of its chunk holds no text.
    std::string stream;
    std::vector<std::string> deltas;
    // In the first case 7 is read after `[DONE]`, so that marker does not stop the counting. The
    // later 1.5 is no whole number and leaves the 7 in place, -1 is not taken, and 99999999999 is
    // capped at 4294967295, the largest 32-bit value.
    StreamUsage usage;
  } cases[] = {
      {"chat completions: [DONE], no-space data, late usage, unusable counts",
       StreamDialect::kChatCompletions,
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n"
       "data:{\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n"
       "data: not json\n"
       "data: [DONE]\n"
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":-1}}\n"
       "data: {\"usage\":{\"prompt_tokens\":1.5,\"completion_tokens\":99999999999}}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"no line feed\"}}]}",
       {"a"},
       {7, 4294967295U}},
      {"anthropic: counts by event, a data line without its event line, other events",
       StreamDialect::kAnthropic,
       "event: message_start\n"
       "data: {\"message\":{\"usage\":{\"input_tokens\":12}}}\n"
       "event: content_block_delta\n"
       "data: {\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n"
       "data: {\"delta\":{\"text\":\"no event\"}}\n"
       "event: error\n"
       "data: {\"delta\":{\"text\":\"in error\"}}\n"
       "event: content_block_delta\n"
       "data: {\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hm\"}}\n"
       "event: message_delta\n"
       "data: {\"usage\":{\"output_tokens\":345}}\n",
       {"x"},
       {12, 345}},
      {"anthropic: message_start whose usage is not an object",
       StreamDialect::kAnthropic,
       "event: message_start\ndata: {\"message\":{\"usage\":5}}\n",
       {},
       {0, 0}},
      {"gemini: first part only, usage metadata",
       StreamDialect::kGemini,
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"one\"}]}}]}\r\n\r\n"
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"inlineData\":{}},{\"text\":\"second\"}]}}],"
       "\"usageMetadata\":{\"promptTokenCount\":3,\"candidatesTokenCount\":4}}\r\n",
       {"one"},
       {3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = read_pieces(c.dialect, {c.stream});
    EXPECT_EQ(read.deltas, c.deltas);
    EXPECT_EQ(read.usage, c.usage);
  }
}

}  // namespace
}  // namespace qz::assistant
