/*
 * Feeds well-formed and broken byte strings through the reader of Content-Length framed JSON
 * messages and compares the results and error texts. A StringSource plays the server's output: its
 * reader goes into a FrameInput, from which read_message takes one frame per call and read_line
 * one stderr line. The source counts the bytes it hands out, which lets the limit tests show how
 * little was fetched before a refusal. The writing direction is covered by frame_message, whose
 * frames are checked in memory.
 */
#include "language_services/lsp_framing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/json/writer.hpp"

namespace qz::language_services {
namespace {

// Input served from a string in reads of at most `block` bytes; counts what
// was handed out, so a test can see that a body was never read.
struct StringSource {
  std::string bytes;
  std::size_t block = 8192;
  std::shared_ptr<std::size_t> served = std::make_shared<std::size_t>(0);

  // The callable keeps a pointer to this source, so the source must stay in place and outlive the
  // FrameInput built on it. Once the bytes run out it returns 0 instead of an error, which the
  // framing code takes as the end of the stream.
  ByteReader reader() {
    return [this](char* out, std::size_t capacity) -> Result<std::size_t, std::string> {
      const std::size_t n = std::min({capacity, block, bytes.size() - *served});
      std::memcpy(out, bytes.data() + *served, n);
      *served += n;
      return n;
    };
  }
};

Result<json::Value, TransportError> read_one(const std::string& bytes) {
  StringSource source{bytes};
  FrameInput input(source.reader());
  return read_message(input);
}

// A successful read collapses to "ok", so callers learn that a frame was accepted, not what it
// parsed to.
std::string error_text(const std::string& bytes) {
  auto read = read_one(bytes);
  return read ? std::string("ok") : read.error().display();
}

TEST(LspFramingTest, HeaderVariantsAreReadOrRefusedWithTheirTexts) {
  struct Case {
    std::string bytes;
    std::string expected;  // "ok" or the error text
  };
  // The last two rows differ in where the input stops: 10 bytes promised and 2 delivered is an I/O
  // error, while ending before the first header byte is a closed stream. The row with extra
  // carriage returns shows that "\r\r\n" still counts as the blank line.
  const std::vector<Case> cases = {
      {"Content-Length: 2\r\n\r\n{}", "ok"},
      {"cOnTeNt-LeNgTh:   2  \r\n\r\n{}", "ok"},
      {"Content-Length: +2\r\n\r\n{}", "ok"},
      {"Content-Length: 2\n\n{}", "ok"},
      {"Content-Length: 2\r\r\r\n\r\r\n{}", "ok"},
      {"Content-Type: application/vscode-jsonrpc\r\nContent-Length: 2\r\n\r\n{}", "ok"},
      {"Content-Length: -2\r\n\r\n{}", "invalid LSP header: Content-Length: -2"},
      {"Content-Length:\r\n\r\n{}", "invalid LSP header: Content-Length:"},
      {"Content-Length: 2x\r\n\r\n{}", "invalid LSP header: Content-Length: 2x"},
      {"Content-Length: 99999999999999999999999\r\n\r\n", "invalid LSP header: Content-Length: 99999999999999999999999"},
      {"no colon here\r\n\r\n{}", "invalid LSP header: no colon here"},
      {"Content-Length: 2\r\ncontent-length: 2\r\n\r\n{}", "invalid LSP header: duplicate Content-Length"},
      {"X-Other: 1\r\n\r\n{}", "invalid LSP header: missing Content-Length"},
      {"X-Bad: \xff\r\n\r\n", "invalid LSP header: header is not ASCII/UTF-8"},
      {"Content-Length: 0\r\n\r\n", "language server sent invalid JSON: "},
      {"Content-Length: 10\r\n\r\n{}", "language server I/O failed: unexpected end of stream"},
      {"", "language server stream closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The parser's own wording follows this prefix, so this row is compared by its start.
    if (c.expected == "language server sent invalid JSON: ") {
      EXPECT_THAT(error_text(c.bytes), ::testing::StartsWith(c.expected));
    } else {
      EXPECT_EQ(error_text(c.bytes), c.expected);
    }
  }
}

TEST(LspFramingTest, HeaderBlockLimitIsExactAndCheckedBeforeReadingFurther) {
  // A block of exactly 16,384 bytes, blank line included, is accepted.
  const std::string head = "Content-Length: 2\r\nX: ";
  // The head is 22 bytes and the two line ends take 4, which leaves 16,384 - 26 = 16,358 bytes of
  // filler.
  const std::size_t filler = kMaxHeaderBlockBytes - head.size() - 2 /* \r\n */ - 2 /* blank line */;
  const std::string exact = head + std::string(filler, 'a') + "\r\n\r\n{}";
  EXPECT_EQ(error_text(exact), "ok");
  const std::string one_more = head + std::string(filler + 1, 'a') + "\r\n\r\n{}";
  EXPECT_EQ(error_text(one_more), "invalid LSP header: header block is too large");

  // A header line that never ends is refused once the budget is spent, not read to its end.
  StringSource endless{"X: " + std::string(1 << 20, 'a')};
  FrameInput input(endless.reader());
  auto read = read_message(input);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "invalid LSP header: header block is too large");
  // Input arrives in blocks, so the count may pass the header limit by up to one block, still far
  // below the 1 MiB on offer.
  EXPECT_LE(*endless.served, kMaxHeaderBlockBytes + kFrameReadBlockBytes);
}

TEST(LspFramingTest, BodyLimitIsCheckedBeforeAnyBodyByteIsRead) {
  // The two quotes count towards the body, so the frame is exactly at the limit while the decoded
  // string is 2 bytes shorter.
  std::string body = "\"" + std::string(kMaxBodyBytes - 2, 'x') + "\"";
  auto accepted = read_one("Content-Length: 8388608\r\n\r\n" + body);
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->as_string()->size(), kMaxBodyBytes - 2);

  // The extra byte makes the announced length true, so the refusal comes from the limit and not
  // from a short body.
  StringSource over{"Content-Length: 8388609\r\n\r\n" + body + "x"};
  FrameInput input(over.reader());
  auto refused = read_message(input);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "LSP body exceeds 8388608 bytes");
  EXPECT_LE(*over.served, std::size_t{kFrameReadBlockBytes});  // one buffered block, not the body
}

TEST(LspFramingTest, MessagesFollowEachOtherAcrossSmallReads) {
  // The first frame is 21 header bytes plus 7 of body. With full 3-byte reads the tenth one
  // returns "}Co", so the start of the next header has to stay buffered in the FrameInput between
  // calls.
  StringSource source{"Content-Length: 7\r\n\r\n{\"a\":1}Content-Length: 2\r\n\r\n[]", 3};
  FrameInput input(source.reader());
  auto first = read_message(input);
  auto second = read_message(input);
  auto third = read_message(input);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(json::to_string(*first), R"({"a":1})");
  EXPECT_EQ(json::to_string(*second), "[]");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind, TransportErrorKind::kStreamClosed);
}

TEST(LspFramingTest, WrittenFramesCarryOnlyTheLengthHeaderAndAreBounded) {
  // The length counts UTF-8 bytes: the text has 21 characters, but "é" takes two bytes, giving 22.
  auto framed = frame_message(json::Object{{"id", 1}, {"method", "é"}});
  ASSERT_TRUE(framed);
  EXPECT_EQ(*framed, "Content-Length: 22\r\n\r\n{\"id\":1,\"method\":\"é\"}");
  // Quoting the string adds 2 bytes, which puts the encoded body over the limit.
  auto huge = frame_message(json::Value(std::string(kMaxBodyBytes, 'x')));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, TransportErrorKind::kBodyTooLarge);
}

TEST(LspFramingTest, StderrLinesAreCutAndTheRestOfTheLineIsDropped) {
  StringSource source{std::string(10000, 'e') + "\nnext\n"};
  FrameInput input(source.reader());
  std::string line;
  ASSERT_TRUE(input.read_line(line, 4096, true));
  // The newline is not part of a cut line; the remaining 5,904 characters and the newline are
  // skipped, so the next call starts at "next".
  EXPECT_EQ(line.size(), 4096u);
  line.clear();
  ASSERT_TRUE(input.read_line(line, 4096, true));
  EXPECT_EQ(line, "next\n");
}

}  // namespace
}  // namespace qz::language_services
