#pragma once

// Compile time: whether this build runs under a sanitizer (scripts/sanitize.sh, or clang's own
// flags). TOLVESCA2_SANITIZED is 1 there and 0 otherwise, for #if and for code alike.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TOLVESCA2_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define TOLVESCA2_SANITIZED 1
 #endif
#endif

#ifndef TOLVESCA2_SANITIZED
 #define TOLVESCA2_SANITIZED 0
#endif
