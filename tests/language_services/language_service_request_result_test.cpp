#include "language_services/language_service_request_result.hpp"

#include "core/json/codec.hpp"

namespace qz::language_services {
namespace {

// Without an answer the object has only `status`; an answer is passed on as
// received. Absent optional members of the status are left out, never null.
TEST(LanguageServiceRequestResultTest, GoldenJson) {
  LanguageServiceRequestResult result{{"s1", "rust", std::nullopt, "/p", LanguageServiceState::kStarting, std::nullopt},
                                      std::nullopt};
  EXPECT_EQ(json::encode_text(result),
            R"({"status":{"sessionId":"s1","languageId":"rust","workspacePath":"/p","state":"starting"}})");
  result.result = json::Value(json::Object{{"contents", json::Array{}}});
  EXPECT_THAT(json::encode_text(result), ::testing::EndsWith(R"("state":"starting"},"result":{"contents":[]}})"));

  LanguageServiceStatus full{"s1", "rust", "rust-analyzer", "/p", LanguageServiceState::kFailed, "exited"};
  EXPECT_EQ(json::encode_text(full),
            R"({"sessionId":"s1","languageId":"rust","serverId":"rust-analyzer","workspacePath":"/p",)"
            R"("state":"failed","message":"exited"})");
}

}  // namespace
}  // namespace qz::language_services
