#include "language_services/language_service_request_result.hpp"

#include "core/json/codec.hpp"

namespace qz::language_services {
namespace {

// Without an answer the object has only `status`; an answer is passed on as received.
TEST(LanguageServiceRequestResultTest, GoldenJson) {
  LanguageServiceRequestResult result{{"s1", "rust", std::nullopt, "/p", LanguageServiceState::kStarting, std::nullopt},
                                      std::nullopt};
  EXPECT_EQ(json::encode_text(result),
            R"({"status":{"sessionId":"s1","languageId":"rust","serverId":null,"workspacePath":"/p",)"
            R"("state":"starting","message":null}})");
  result.result = json::Value(json::Object{{"contents", json::Array{}}});
  EXPECT_THAT(json::encode_text(result), ::testing::EndsWith(R"("message":null},"result":{"contents":[]}})"));
}

}  // namespace
}  // namespace qz::language_services
