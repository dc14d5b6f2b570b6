// Whether this build runs under AddressSanitizer. Allocators of our own (pools,
// huge-page blocks) step aside in such builds, so that every buffer comes from the
// ordinary heap and keeps its guarded edges.
#pragma once

namespace kv {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace kv
