/*
 * Checks release content from version string to fetched document. The first tests work on text
 * alone: version syntax, strict JSON reading, then validation, whose first failure decides the
 * message. The fetch tests run the same steps over HTTP against a local fake server, whose address
 * is passed through an environment variable. Small builders splice JSON fragments together so that
 * each case shows just the part it varies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "changelog/release_content_document.hpp"
#include "changelog/release_content_fetch.hpp"
#include "core/json/codec.hpp"
#include "core/semantic_version.hpp"
#include "fakes/fake_provider.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::changelog {
namespace {

using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;

// The extra text goes in just before the closing brace, so a non-empty one has to begin with a
// comma.
std::string document(std::string_view version, std::string_view extra = "") {
  return R"({"schemaVersion":1,"version":")" + std::string(version) + "\"" + std::string(extra) + "}";
}

// The last argument lands inside the media object, after "alt", and must start with a comma; it
// carries keys such as posterUrl.
std::string spotlight(std::string_view id, std::string_view url = "https://cdn.example/a.png",
                      std::string_view more = "") {
  return R"({"id":")" + std::string(id) + R"(","title":"T","description":"D","media":{"type":"image","url":")" +
         std::string(url) + R"(","alt":"A")" + std::string(more) + "}}";
}

// Folds three outcomes into one string: "read failed" when the text cannot be read, the
// validator's message when a rule is broken, or the document encoded again. Success therefore
// begins with "{", which is what several tests look for.
std::string check(std::string_view text) {
  auto read = read_release_content(text);
  if (!read) return "read failed";
  auto valid = validate_release_content(*read);
  return valid ? json::encode_text(*read) : valid.error();
}

// Leading zeros are refused in the core numbers and in a numeric pre-release part, yet allowed in
// build metadata: "1.35.0-01" fails while "+001" passes. Surrounding space is refused here too,
// although the fetch accepts it around a version.
TEST(SemanticVersion, AcceptsOnlyCanonicalVersions) {
  for (const std::string_view good : {"1.35.0", "0.0.0", "1.36.0-beta.1", "1.36.0+build.5", "1.0.0-0.3.7+001"}) {
    EXPECT_EQ(canonical_semantic_version(good), std::string(good)) << good;
  }
  for (const std::string_view bad :
       {"", "v1.35.0", "1.35", "01.35.0", "1.35.0 ", "1.35.0-", "1.35.0-01", "1.2.3.4", "1.35.0+", "1..0"}) {
    EXPECT_EQ(canonical_semantic_version(bad), std::nullopt) << bad;
  }
}

// A missing list reads as empty, but an explicit null fails the read. Unknown keys are skipped
// however deeply they nest, and an unknown note category, including "Feature" with a capital,
// becomes "other". A missing note description is written back as an empty string.
TEST(ReleaseContentDocument, ReadingAndWriting) {
  EXPECT_EQ(check(document("1.35.0")), R"({"schemaVersion":1,"version":"1.35.0","spotlight":[],"releaseNotes":[]})");
  EXPECT_EQ(check(document("1.35.0", R"(,"spotlight":null)")), "read failed");
  EXPECT_EQ(check(document("1.35.0", R"(,"x":{"deep":[1,{"a":[]}]},"releaseNotes":[{"id":"n","category":"Feature",)"
                                     R"("title":"t","description":""},{"id":"m","category":"security","title":"u"}])")),
            R"({"schemaVersion":1,"version":"1.35.0","spotlight":[],"releaseNotes":[{"id":"n","category":"other",)"
            R"("title":"t","description":""},{"id":"m","category":"security","title":"u"}]})");
  EXPECT_EQ(check(R"({"schemaVersion":1,"schemaVersion":1,"version":"1"})"), "read failed");
  EXPECT_EQ(check(R"({"schemaVersion":1.0,"version":"1"})"), "read failed");
  // Fractions and negatives already fail the read, whereas a whole number outside the allowed
  // range is read and then rejected by validation.
  for (const std::string_view duration : {"5000.5", "-1"}) {
    const auto text =
        document("1", R"(,"spotlight":[{"id":"a","title":"T","description":"D","durationMs":)" + std::string(duration) +
                          R"(,"media":{"type":"image","url":"https://x/a","alt":"A"}}])");
    EXPECT_EQ(check(text), "read failed") << duration;
  }
  EXPECT_EQ(check(document("1", R"(,"spotlight":[{"id":"a","title":"T","description":"D","media":{"Type":"image",)"
                                R"("url":"https://x/a","alt":"A"}}])")),
            "read failed");
  // Unlike a note's category, a media type with the wrong case has no fallback and fails the read.
  EXPECT_EQ(check(document("1", R"(,"spotlight":[{"id":"a","title":"T","description":"D","media":{"type":"Image",)"
                                R"("url":"https://x/a","alt":"A"}}])")),
            "read failed");
}

// Several cases break two or more rules at once, so the message shows which check runs first: the
// item count, then ids, then each item's contents. Reordering the checks would change these
// results.
TEST(ReleaseContentDocument, ChecksInOrder) {
  const auto with_spotlight = [](std::vector<std::string> items, std::string notes = "[]") {
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
    return check(document("1", ",\"spotlight\":[" + joined + "],\"releaseNotes\":" + notes));
  };
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(spotlight("s" + std::to_string(i)));
  EXPECT_THAT(with_spotlight(thirty), ::testing::StartsWith("{"));
  // The thirty-first item also has an empty id, which shows that the count is checked before the
  // ids.
  thirty.push_back(spotlight(""));
  EXPECT_EQ(with_spotlight(thirty), "Release content contains too many spotlight items");
  // Ids are checked item by item: here the repeated "a" comes before the empty id, and in the next
  // case the blank one comes first.
  EXPECT_EQ(with_spotlight({spotlight("a"), spotlight("a"), spotlight("")}), "Duplicate spotlight item id");
  EXPECT_EQ(with_spotlight({spotlight(" "), spotlight("a"), spotlight("a")}), "spotlight item id cannot be empty");
  // Ids are compared exactly, so a trailing space or another case makes a different id.
  EXPECT_THAT(with_spotlight({spotlight("a"), spotlight("a "), spotlight("A")}), ::testing::StartsWith("{"));
  // The spotlight item has a blank title and a bad address, yet the repeated note id is reported,
  // because ids in both lists are checked before any contents.
  EXPECT_EQ(with_spotlight({R"({"id":"a","title":" ","description":"D","media":{"type":"gif","url":"/x","alt":"A"}})"},
                           R"([{"id":"n","category":"fix","title":"t"},{"id":"n","category":"fix","title":"t"}])"),
            "Duplicate release-note item id");
  EXPECT_EQ(with_spotlight({R"({"id":"a","title":" ","description":"D","media":{"type":"gif","url":"/x","alt":"A"}})"}),
            "Spotlight title and description cannot be empty");
  EXPECT_EQ(with_spotlight({spotlight("a", "/relative")}), "Invalid spotlight media URL");
  EXPECT_EQ(with_spotlight({spotlight("a", "http://cdn.example/a.png")}), "spotlight media URL must use HTTPS");
  // The scheme is matched without regard to case, and the address is written back as it was given.
  EXPECT_THAT(with_spotlight({spotlight("a", "HTTPS://cdn.example/a.png")}),
              ::testing::HasSubstr(R"("url":"HTTPS://cdn.example/a.png")"));
  // An empty poster address is present and invalid, while null in the next case counts as no
  // poster.
  EXPECT_EQ(with_spotlight({spotlight("a", "https://x/a", R"(,"posterUrl":"")")}), "Invalid spotlight poster URL");
  EXPECT_THAT(with_spotlight({spotlight("a", "https://x/a", R"(,"posterUrl":null)")}), ::testing::StartsWith("{"));
  EXPECT_EQ(with_spotlight({spotlight("a", "https://x/a", R"(,"captionsUrl":"mailto:x")")}),
            "spotlight captions URL must use HTTPS");
  // The value is spliced in unquoted, so each case reaches the reader as a JSON number.
  const auto timed = [&](std::string_view ms) {
    return with_spotlight({R"({"id":"a","title":"T","description":"D","durationMs":)" + std::string(ms) +
                           R"(,"media":{"type":"video","url":"https://x/v","alt":"A"}})"});
  };
  EXPECT_THAT(timed("3000"), ::testing::HasSubstr(R"("durationMs":3000)"));
  EXPECT_THAT(timed("30000"), ::testing::StartsWith("{"));
  // Both limits are inclusive, so these lie one outside each end. Zero is an out-of-range
  // duration, not a way of saying that none is set.
  for (const std::string_view ms : {"2999", "30001", "0"}) {
    EXPECT_EQ(timed(ms), "Spotlight duration must be between 3000 and 30000 ms") << ms;
  }
  EXPECT_EQ(with_spotlight({}, R"([{"id":"n","category":"fix","title":"  "}])"), "Release-note title cannot be empty");
}

// A media address is read as an absolute URL parser reads it: the port, the
// host's percent-decoded code points and an IP address's form can each fail
// the parse, while a host that only looks unusual passes.
TEST(ReleaseContentDocument, MediaAddressesParseAsAbsoluteUrls) {
  const std::string kInvalid = "Invalid spotlight media URL";
  const std::string kNotHttps = "spotlight media URL must use HTTPS";
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"https://cdn.example:99999/a.png", kInvalid},
      {"https://cdn.example:65536/a.png", kInvalid},
      {"https://cdn.example:065535/a.png", ""},
      {"https://cdn.example:/a.png", ""},
      {"https://%63dn.example/a.png", ""},
      {"https://cdn%20x.example/a.png", kInvalid},
      {"https://cdn%25.example/a.png", kInvalid},
      {"https://cdn\x01x.example/a.png", kInvalid},
      {"https://[::1/a.png", kInvalid},
      {"https://[::1]:8443/a.png", ""},
      {"https://[1:2:3:4:5:6:7:8:9]/a.png", kInvalid},
      {"https://[::1:2:3:4:5:6:7:8]/a.png", kInvalid},
      {"https://[::ffff:192.168.0.1]/a.png", ""},
      {"https://[::ffff:192.168.0.01]/a.png", kInvalid},
      {"https://1.2.3.999/a.png", kInvalid},
      {"https://0x7f.1/a.png", ""},
      {"https://09.example/a.png", ""},
      {"https://user@/a.png", kInvalid},
      {"HTTPS://CDN.example/a.png", ""},
      {"http://cdn.example:99999/a.png", kInvalid},
      {"http://cdn.example/a.png", kNotHttps},
      {"mailto:someone@example.com", kNotHttps},
  };
  for (const auto& [url, expected] : cases) {
    const auto checked = check_release_url(url, "spotlight media");
    EXPECT_EQ(checked ? std::string() : checked.error(), expected) << url;
  }
}

// Runs the fetch on a separate I/O thread against a fake server. Members are destroyed in reverse
// order, so the server goes first and the I/O thread last.
class ReleaseContentFetch : public ::testing::Test {
 protected:
  // Blocks the test thread until the fetch finishes. The result has three outcomes: an error, a
  // success holding no content, or a success holding a document.
  Result<std::optional<ReleaseContent>, std::string> fetch(std::string version) {
    return qz::testing::block_on(io_.executor(), fetch_release_content(std::move(version)));
  }
  void serve(FakeProvider::Script script) {
    // The server has to exist first, because its address becomes part of the variable's value. A
    // test must call serve before a fetch that is meant to reach it.
    fake_ = std::make_unique<FakeProvider>(std::move(script));
    base_ = std::make_unique<qz::testing::ScopedEnv>("QUILLARBOR_RELEASE_CONTENT_BASE_URL",
                                                     fake_->url() + "/release-content");
  }

  qz::testing::IoThread io_;
  std::unique_ptr<qz::testing::ScopedEnv> base_;
  std::unique_ptr<FakeProvider> fake_;
};

TEST_F(ReleaseContentFetch, VersionsStatusesAndLimits) {
  // The script captures these variables by reference, so assigning one of them before a fetch sets
  // the next answer.
  std::string body = document("1.35.0");
  int status = 200;
  bool streamed = false;
  std::string location;
  serve([&](const ProviderRequest&) {
    if (!location.empty()) {
      auto answer = ProviderAnswer::json(302, "");
      answer.headers.push_back("Location: " + location);
      return answer;
    }
    // Sends the same body in two pieces, which makes the size limit apply to what arrives in
    // total.
    if (streamed) return ProviderAnswer::streamed({body.substr(0, body.size() / 2), body.substr(body.size() / 2)});
    return ProviderAnswer::json(status, body);
  });
  // Surrounding white space is trimmed before the version is checked and used in the request path.
  auto fetched = fetch(" 1.35.0\n");
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  ASSERT_TRUE(fetched->has_value());
  EXPECT_EQ((*fetched)->version, "1.35.0");
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].path, "/release-content/1.35.0.json");
  EXPECT_EQ(fake_->requests()[0].header("user-agent"), "Quillarbor/1.35.0");
  EXPECT_EQ(fake_->requests()[0].header("accept"), "application/json");

  EXPECT_EQ(fetch("v1.35.0").error(), "Invalid release version");
  // The count is still one: a malformed version is refused before any request is sent.
  EXPECT_EQ(fake_->requests().size(), 1u);

  // A 404 means that the release has no content, which is a success without a value; other failing
  // statuses such as 500 are errors.
  status = 404;
  auto none = fetch("1.35.0");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  status = 500;
  EXPECT_EQ(fetch("1.35.0").error(), "Release-content API returned HTTP 500");
  status = 200;
  // The document is valid in itself but names another version, so it must not be shown for this
  // update.
  body = document("1.35.1");
  EXPECT_EQ(fetch("1.35.0").error(), "Release-content version does not match the requested update");
  body = R"({"schemaVersion":2,"version":"1.35.0"})";
  EXPECT_EQ(fetch("1.35.0").error(), "Unsupported release-content schema version");
  body = "";
  EXPECT_THAT(fetch("1.35.0").error(), ::testing::StartsWith("Invalid release-content response: "));

  // Exactly 1 MiB is read; one byte more is refused, announced or not.
  const auto padded = [](std::size_t size) {
    // The spaces go before the closing brace, so the text stays valid JSON and is exactly size
    // bytes long. The size must be no smaller than the document, or the unsigned subtraction wraps
    // around.
    auto text = document("1.35.0");
    text.insert(text.size() - 1, std::string(size - text.size(), ' '));
    return text;
  };
  body = padded(kMaxReleaseContentBytes);
  EXPECT_TRUE(fetch("1.35.0").has_value());
  body = padded(kMaxReleaseContentBytes + 1);
  EXPECT_EQ(fetch("1.35.0").error(), "Release-content response is too large");
  // The body is still one byte over the limit, now arriving in pieces.
  streamed = true;
  EXPECT_EQ(fetch("1.35.0").error(), "Release-content response is too large");
  body = padded(kMaxReleaseContentBytes);
  EXPECT_TRUE(fetch("1.35.0").has_value());

  // From here on the server answers with a 302 to itself, and the fetch must report a failed
  // request.
  location = fake_->url() + "/elsewhere.json";
  EXPECT_THAT(fetch("1.35.0").error(), ::testing::StartsWith("Release-content request failed: "));
}

}  // namespace
}  // namespace qz::changelog
