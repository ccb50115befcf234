#pragma once
// How a stored browser-proof document is read. The store holds what earlier
// versions of the core wrote into the project, so a failure echoes the text
// it refuses whole (an unknown spelling, a string where a number belongs),
// and an integer is any number written without fraction or exponent, "-0"
// among them.

#include "core/json/reader.hpp"

namespace qz::browser_proof {

inline constexpr json::ParseOptions kStoredDocumentReading{.minus_zero = json::MinusZero::kInteger,
                                                           .echoes = json::Echoes::kWhole};

}  // namespace qz::browser_proof
