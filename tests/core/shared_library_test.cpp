#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/panic/panic.hpp"

namespace qz {
namespace {

// A small API table over the C library, which every process has loaded.
struct LibcSample {
  decltype(&std::strlen) length = nullptr;
  int (*absolute)(int) = nullptr;
};

constexpr SymbolSlot<LibcSample> kLibcSample[] = {
    symbol_slot<&LibcSample::length>("strlen"),
    symbol_slot<&LibcSample::absolute>("abs"),
};

constexpr SymbolSlot<LibcSample> kLibcSampleWithAGap[] = {
    symbol_slot<&LibcSample::length>("strlen"),
    symbol_slot<&LibcSample::absolute>("qz_no_such_entry_point"),
};

// Catches a slot filled with another entry's address, a table that stops
// early or reads on past a missing symbol, and a panic that does not name
// what is missing.
TEST(SharedLibraryTable, FillsEverySlotAndStopsAtTheFirstMissingSymbol) {
  const auto library = SharedLibrary::open_or_panic("libc.so.6");

  LibcSample api;
  ASSERT_TRUE(library.find_all(kLibcSample, api));
  EXPECT_EQ(api.length("four"), 4u);
  EXPECT_EQ(api.absolute(-7), 7);
  LibcSample resolved;
  library.resolve_all(kLibcSample, resolved);
  EXPECT_EQ(resolved.absolute(-3), 3);

  LibcSample partial;
  EXPECT_FALSE(library.find_all(kLibcSampleWithAGap, partial));
  ASSERT_NE(partial.length, nullptr);
  EXPECT_EQ(partial.length("ab"), 2u);
  EXPECT_EQ(partial.absolute, nullptr);

  try {
    LibcSample missing;
    library.resolve_all(kLibcSampleWithAGap, missing);
    ADD_FAILURE() << "a missing entry point did not panic";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "libc.so.6 lacks the entry point qz_no_such_entry_point");
  }
}

}  // namespace
}  // namespace qz
