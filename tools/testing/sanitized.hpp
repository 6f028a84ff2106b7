#pragma once

namespace orvalis::testing {

// Whether this tree is built with AddressSanitizer or ThreadSanitizer. Their
// programs reserve terabytes of address space for shadow memory, so a test
// cannot hold them under an address-space limit (prlimit --as): such a limit
// is checked by the plain tree, and the sanitizer trees check the rest of
// the behaviour without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace orvalis::testing
