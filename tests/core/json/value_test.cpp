#include "core/json/value.hpp"

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::json {
namespace {

// Integers follow the sign rule whatever C++ type they came from; 1 and 1.0
// differ; object equality ignores key order.
TEST(ValueTest, EqualityRules) {
  EXPECT_EQ(Value(5), Value(std::uint64_t{5}));
  EXPECT_EQ(Value(5).kind(), Value::Kind::kUnsigned);
  EXPECT_EQ(Value(-5).kind(), Value::Kind::kSigned);
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(Object{{"a", 1}, {"b", 2}}), Value(Object{{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value(Object{{"a", 1}}), Value(Object{{"a", 1}, {"b", 2}}));
  EXPECT_NE(Value(Array{1, 2}), Value(Array{2, 1}));
  EXPECT_EQ(Value(0.85f), Value(0.85));
}

// Replacing a key keeps its position; erase keeps the rest in order.
TEST(ValueTest, ObjectOrder) {
  Object o;
  o.insert_or_assign("z", 1);
  o.insert_or_assign("a", 2);
  o.insert_or_assign("z", "x");
  EXPECT_EQ(to_string(Value(o)), R"({"z":"x","a":2})");
  EXPECT_TRUE(o.erase("z"));
  EXPECT_FALSE(o.erase("z"));
  EXPECT_EQ(to_string(Value(o)), R"({"a":2})");
}

// erase_moving_last puts the last member into the hole.
TEST(ValueTest, EraseMovingLast) {
  Object o{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  EXPECT_TRUE(o.erase_moving_last("b"));
  EXPECT_EQ(to_string(Value(o)), R"({"a":1,"d":4,"c":3})");
  EXPECT_TRUE(o.erase_moving_last("c"));  // the last one itself
  EXPECT_EQ(to_string(Value(o)), R"({"a":1,"d":4})");
  EXPECT_FALSE(o.erase_moving_last("z"));
  EXPECT_TRUE(o.erase_moving_last("a"));
  EXPECT_TRUE(o.erase_moving_last("d"));
  EXPECT_TRUE(o.empty());
}

TEST(ValueTest, Accessors) {
  Result<Value, JsonError> v = parse(R"({"n":-3,"u":18446744073709551615,"f":2.5,"s":"t","b":true})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->find("n")->as_i64(), -3);
  EXPECT_EQ(v->find("n")->as_u64(), std::nullopt);
  EXPECT_EQ(v->find("u")->as_i64(), std::nullopt);
  EXPECT_EQ(v->find("u")->as_u64(), UINT64_MAX);
  EXPECT_EQ(v->find("f")->as_f64(), 2.5);
  EXPECT_EQ(v->find("f")->as_i64(), std::nullopt);
  EXPECT_EQ(*v->find("s")->as_string(), "t");
  EXPECT_EQ(v->find("b")->as_bool(), true);
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->find("s")->find("x"), nullptr);
}

}  // namespace
}  // namespace qz::json
