// Which sanitizer the tests are built with, for the tests that cannot run under one: valgrind
// cannot run a sanitizer's binary, an allocation shim cannot replace AddressSanitizer's
// allocator, and neither sanitizer can live under an address-space limit.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KESTRUM_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define KESTRUM_UNDER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(KESTRUM_UNDER_ASAN)
#define KESTRUM_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(KESTRUM_UNDER_TSAN)
#define KESTRUM_UNDER_TSAN 1
#endif
#endif
#if defined(KESTRUM_UNDER_ASAN) || defined(KESTRUM_UNDER_TSAN)
#define KESTRUM_UNDER_SANITIZER 1
#endif
