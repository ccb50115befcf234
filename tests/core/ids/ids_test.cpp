#include "core/ids/ids.hpp"

#include <set>

namespace qz::ids {
namespace {

// Shape of both id kinds (version and variant nibbles included), and no
// repeats across many draws.
TEST(IdsTest, ShapesAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto uuid = new_uuid_v4();
    ASSERT_TRUE(is_lowercase_uuid(uuid)) << uuid;
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << uuid;
    EXPECT_TRUE(seen.insert(uuid).second);

    auto request = new_request_id();
    ASSERT_EQ(request.size(), 36U);
    EXPECT_TRUE(request.starts_with("req_"));
    EXPECT_EQ(request.find_first_not_of("0123456789abcdef", 4), std::string::npos) << request;
    EXPECT_TRUE(seen.insert(request).second);
  }
  EXPECT_FALSE(is_lowercase_uuid("3F2B8C1E-9D4A-4B7E-8F00-1C2D3E4F5A6B"));
  EXPECT_FALSE(is_lowercase_uuid("3f2b8c1e9d4a4b7e8f001c2d3e4f5a6b"));
}

}  // namespace
}  // namespace qz::ids
