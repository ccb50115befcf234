#pragma once
// Which sanitizer this build runs under, known at compile time. clang, the
// one compiler of this project, reports the sanitizers through __has_feature.

namespace qz {

#if defined(__has_feature)
inline constexpr bool kAddressSanitizerBuild = __has_feature(address_sanitizer);
inline constexpr bool kThreadSanitizerBuild = __has_feature(thread_sanitizer);
#else
inline constexpr bool kAddressSanitizerBuild = false;
inline constexpr bool kThreadSanitizerBuild = false;
#endif
inline constexpr bool kSanitizerBuild = kAddressSanitizerBuild || kThreadSanitizerBuild;

}  // namespace qz
