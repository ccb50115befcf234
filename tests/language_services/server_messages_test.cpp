// One client's handling of what a server sends, without a process: messages
// are handed to dispatch_incoming as the reader thread would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "language_services/language_server_client.hpp"
#include "support/block_on.hpp"

namespace qz::language_services {
namespace {

using ::testing::ElementsAre;

// Nothing reads from or writes to a server here: requests stay in the client's outgoing queue, and
// answers arrive when a test calls receive. The sinks write into the fixture's own vectors, which
// are declared before the client so that they are destroyed after it.
class ServerMessagesTest : public ::testing::Test {
 protected:
  ServerMessagesTest() {
    LanguageServiceSinks sinks;
    sinks.status = [this](const LanguageServiceStatus& status) { statuses.push_back(status); };
    sinks.diagnostics = [this](const LanguageServiceDiagnostics& record) { published.push_back(record); };
    client = std::make_shared<LanguageServerClient>("fake", "/w", "/w", sinks, ServerProcess{}, runtime->executor(),
                                                    LanguageClientTimings{});
  }
  // The destructor body runs before the members are destroyed, so the runtime is shut down while
  // the client and the vectors its sinks write to still exist.
  ~ServerMessagesTest() override { runtime->shutdown(); }

  // The parse result is dereferenced unchecked, so the text must be valid JSON.
  void receive(std::string_view text) { client->dispatch_incoming(*json::parse(text)); }

  // Ids count up from 1 in each fixture, which is why tests can write them as literals. The
  // one-second deadline covers handing the request over, not waiting for its answer; that is the
  // limit given to answer().
  SentRequest send() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    auto sent = qz::testing::block_on(runtime->executor(), client->send_request("m", nullptr, deadline));
    EXPECT_TRUE(sent);
    return std::move(*sent);
  }
  // Uses up the request and folds both outcomes into one string: the result as JSON text, or the
  // error's display text.
  std::string answer(SentRequest sent, std::chrono::milliseconds limit = std::chrono::milliseconds(200)) {
    auto result = qz::testing::block_on(runtime->executor(), client->await_response(std::move(sent), limit));
    return result ? json::to_string(*result) : result.error().display();
  }

  // The URI is pasted in without JSON escaping, so it must not contain quotes or backslashes.
  // Without a version the member is left out entirely, as opposed to being sent as null.
  void publish(const std::string& uri, std::optional<int> version) {
    std::string text = R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":")" + uri + "\"";
    if (version) text += ",\"version\":" + std::to_string(*version);
    receive(text + R"(,"diagnostics":[{"message":"m"}]}})");
  }

  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  std::vector<LanguageServiceStatus> statuses;
  std::vector<LanguageServiceDiagnostics> published;
  std::shared_ptr<LanguageServerClient> client;
};

TEST_F(ServerMessagesTest, AnswersFindTheirRequestsByIntegerOrTextId) {
  auto first = send();
  auto second = send();
  auto third = send();
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(third.id, 3);
  receive(R"({"jsonrpc":"2.0","id":"1","result":{"ok":true}})");
  EXPECT_EQ(answer(std::move(first)), R"({"ok":true})");
  receive(R"({"jsonrpc":"2.0","id":2.0,"result":1})");  // a fractional id names no request
  // The code is not a number and there is no message, so both fall back to defaults: -32603 and a
  // fixed text.
  receive(R"({"jsonrpc":"2.0","id":2,"error":{"code":"x"}})");
  EXPECT_EQ(answer(std::move(second)), "language server RPC error -32603: unknown language server error");
  // A response with neither result nor error still completes the request, with null as its result.
  receive(R"({"jsonrpc":"2.0","id":3})");
  EXPECT_EQ(answer(std::move(third)), "null");
  receive("[1,2]");  // not an object: dropped
}

// A text id reads as a signed decimal: one sign, then digits only.
TEST_F(ServerMessagesTest, TextIdsAreReadAsSignedDecimals) {
  struct Case {
    std::string id;
    bool answers;
  };
  // Case i names request i + 1, so a refused id fails for its form and not because its number is
  // unknown. "\\t2" reaches the JSON parser as an escape and becomes a tab followed by 2.
  const Case cases[] = {{"+1", true}, {"\\t2", false}, {" 3", false}, {"4 ", false}, {"+-5", false}, {"6", true}};
  std::vector<SentRequest> sent;
  for (std::size_t i = 0; i < std::size(cases); ++i) sent.push_back(send());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    receive(R"({"jsonrpc":"2.0","id":")" + cases[i].id + R"(","result":"answered"})");
    // Refused ids have to run into the time-out, so they get a short limit; accepted ones get 5
    // seconds so that a slow machine does not fail them.
    EXPECT_EQ(answer(std::move(sent[i]), std::chrono::milliseconds(cases[i].answers ? 5000 : 20)),
              cases[i].answers ? R"("answered")" : "language server request timed out")
        << "id " << cases[i].id;
  }
}

TEST_F(ServerMessagesTest, PendingRequestsAreBounded) {
  std::vector<SentRequest> waiting;
  for (std::size_t i = 0; i < kMaxPendingRequests; ++i) waiting.push_back(send());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto refused = qz::testing::block_on(runtime->executor(), client->send_request("m", nullptr, deadline));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "language server has too many pending requests");
  // The first cancel removes the request, so the second finds nothing. The outcome is kept for the
  // waiter, which sees the cancellation even though it starts waiting afterwards.
  EXPECT_TRUE(client->cancel_request(waiting.front().id));
  EXPECT_FALSE(client->cancel_request(waiting.front().id));
  EXPECT_EQ(answer(std::move(waiting.front())), "language server request was cancelled");
}

TEST_F(ServerMessagesTest, AnAnswerAlreadyThereWinsOverTheDeadline) {
  auto sent = send();
  receive(R"({"jsonrpc":"2.0","id":1,"result":"late but there"})");
  // With a limit of zero the deadline has passed at once, so this holds only if a stored answer is
  // looked at before the clock.
  EXPECT_EQ(answer(std::move(sent), std::chrono::milliseconds(0)), R"("late but there")");
  auto silent = send();
  EXPECT_EQ(answer(std::move(silent), std::chrono::milliseconds(20)), "language server request timed out");
  EXPECT_FALSE(client->cancel_request(2));  // the time-out already cancelled it
}

TEST_F(ServerMessagesTest, DiagnosticsGoToTheDocumentsHoldersAndStaleOnesAreDropped) {
  client->add_session_language("s1", "c");
  client->add_session_language("s2", "cpp");
  // Only s1 holds the document, at version 5, so a publish for it yields one record although two
  // sessions are registered.
  client->documents.lock()->emplace("file:///w/a.c", DocumentEntry{"c", {"s1"}, 5});
  publish("file:///w/a.c", 3);
  EXPECT_TRUE(published.empty());
  // Version 3 was older than the held 5 and was dropped; an equal version passes, and so does a
  // missing one, which cannot be compared.
  publish("file:///w/a.c", 5);
  publish("file:///w/a.c", std::nullopt);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].session_id, "s1");
  EXPECT_EQ(published[0].uri, "quillarbor-file://s1/file/a.c");
  EXPECT_EQ(published[0].relative_path, "a.c");
  EXPECT_EQ(published[1].version, std::nullopt);

  // A document nobody opened goes to every session the server serves.
  published.clear();
  // This path lies outside the root "/w", so the URI is passed on unchanged and there is no
  // relative path.
  publish("file:///elsewhere/b.c", 1);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].uri, "file:///elsewhere/b.c");
  EXPECT_EQ(published[0].relative_path, std::nullopt);
  EXPECT_EQ(published[0].language_id, "c");
  EXPECT_EQ(published[1].session_id, "s2");
}

TEST_F(ServerMessagesTest, TheStoreKeepsTheFirst512DocumentsOutByArrival) {
  for (int i = 0; i < 512; ++i) publish("file:///w/" + std::to_string(i) + ".c", 1);
  // After 0.c to 511.c the store is full. Updating 0.c does not make it newer, so new.c, the 513th
  // document, pushes out 0.c and not 1.c.
  publish("file:///w/0.c", 2);  // re-published: it keeps its place
  publish("file:///w/new.c", 1);
  auto store = client->diagnostics.lock();
  EXPECT_EQ(store->entries.size(), kMaxDiagnosticsDocuments);
  EXPECT_FALSE(store->entries.contains("file:///w/0.c"));
  EXPECT_TRUE(store->entries.contains("file:///w/1.c"));
  EXPECT_TRUE(store->entries.contains("file:///w/new.c"));
}

TEST_F(ServerMessagesTest, AnUnrequestedCloseFailsWaitersAndReportsEverySessionLanguage) {
  client->add_session_language("s1", "c");
  client->add_session_language("s2", "c");
  client->add_session_language("s2", "cpp");
  client->stderr_tail.lock()->push_back("first");
  client->stderr_tail.lock()->push_back("last words");
  auto waiting = send();
  // The first close wins: the second call returns false and its reason appears in no report. The
  // reports join the first reason with the newest stderr line, while the waiting request gets the
  // general transport error.
  EXPECT_TRUE(client->mark_closed("language server exited"));
  EXPECT_FALSE(client->mark_closed("language server output closed"));
  EXPECT_EQ(answer(std::move(waiting)), "language server transport is closed");
  std::vector<std::string> reports;
  for (const auto& status : statuses) reports.push_back(status.session_id + " " + status.language_id + " " + *status.message);
  // One report goes out per pair of session and language, so s2 appears twice.
  EXPECT_THAT(reports, ElementsAre("s1 c language server exited: last words", "s2 c language server exited: last words",
                                   "s2 cpp language server exited: last words"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto after = qz::testing::block_on(runtime->executor(), client->send_request("m", nullptr, deadline));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "language server transport is closed");
}

TEST_F(ServerMessagesTest, AQueueNobodyDrainsHoldsARequestOnlyUntilItsDeadline) {
  // Without a writer the 256 places fill up, as with a server that stopped reading.
  std::vector<SentRequest> waiting;
  for (std::size_t i = 0; i < kOutgoingCapacity; ++i) waiting.push_back(send());
  // The cancel also leaves one request fewer pending, so the next send can meet the full queue and
  // not the limit on pending requests.
  EXPECT_TRUE(client->cancel_request(waiting.back().id));  // its "$/cancelRequest" is dropped, not awaited
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + std::chrono::milliseconds(100);
  auto stuck = qz::testing::block_on(runtime->executor(), client->send_request("m", nullptr, deadline));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_FALSE(stuck);
  // The sender that ran out of time sees a time-out, while older requests see the closed
  // transport. The 30-second limit below keeps their own time-out from being what ends them.
  EXPECT_EQ(stuck.error().display(), "language server request timed out");
  // A stuck writer closes the transport: everything else waiting ends too.
  EXPECT_EQ(answer(std::move(waiting.front()), std::chrono::seconds(30)), "language server transport is closed");
}

}  // namespace
}  // namespace qz::language_services
