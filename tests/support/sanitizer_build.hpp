#pragma once
// Which sanitizer this test program was built with, known at compile time,
// and how much longer the time budgets of work that starts a child program
// of ours must be under one: every instrumented executable starts several
// times slower (the command gate's helper takes about 1.8 s under ASan), so a
// budget sized for the release build would run out before the child began.
// Release budgets stay as they are: scale a budget only where the child's
// start-up is inside it.
// clang reports the sanitizers through __has_feature only, g++ through
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__.

#if defined(__SANITIZE_ADDRESS__)
#define QZ_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QZ_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZ_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace qz::testing {

#if defined(QZ_TEST_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#if defined(QZ_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif
inline constexpr bool kSanitizerBuild = kAddressSanitizerBuild || kThreadSanitizerBuild;

// The factor for such a budget: 1 in the release build.
inline constexpr int kSanitizerTimeScale = kSanitizerBuild ? 8 : 1;

}  // namespace qz::testing

#undef QZ_TEST_ADDRESS_SANITIZER
#undef QZ_TEST_THREAD_SANITIZER
