#include "core/message_number.hpp"

#include <limits>

namespace qz {
namespace {

// Message numbers never use an exponent or a needless ".0", and keep every
// digit that tells the value apart.
TEST(MessageNumberTest, ShortestPlainDecimal) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {2.0, "2"},
      {0.5, "0.5"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456789.125, "123456789.125"},
      {-3.25, "-3.25"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_message_number(c.value), c.text);
  }
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(format_message_number(5e-324), "0." + std::string(323, '0') + "5");
}

}  // namespace
}  // namespace qz
