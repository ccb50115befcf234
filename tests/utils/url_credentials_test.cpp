#include "utils/url_credentials.hpp"

#include <gtest/gtest.h>

namespace qz::utils {
namespace {

TEST(MaskUrlCredentials, MasksTheWholeUserInformation) {
  const std::pair<std::string, std::string> cases[] = {
      {"fatal: https://user:token@host/repo.git", "fatal: https://***@host/repo.git"},
      {"https://user:p@ss@host/x", "https://***@host/x"},
      {"SSH://git@host:22/r and http://a@b/c", "SSH://***@host:22/r and http://***@b/c"},
      {"https://host/path@not-userinfo", "https://host/path@not-userinfo"},
      {"https://@host/x", "https://@host/x"},
      {"no url user@host", "no url user@host"},
      {"://user@host", "://user@host"},
      {"  https://u@h  ", "  https://***@h  "},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_url_credentials(text), masked) << text;
}

}  // namespace
}  // namespace qz::utils
