#pragma once
// Whether the build runs under ThreadSanitizer, and the two calls that show
// it a hand-off between threads that it cannot see itself, because the
// synchronisation happens inside a library not built for it (Qt's event
// queue). Without the sanitizer both calls do nothing.

#if defined(__SANITIZE_THREAD__)  // GCC
#define RASTOVA_THREAD_SANITIZER 1
#elif defined(__has_feature)  // clang
#if __has_feature(thread_sanitizer)
#define RASTOVA_THREAD_SANITIZER 1
#endif
#endif

#if defined(RASTOVA_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace rastova::win {

// Everything this thread wrote before calling ReleaseHandOff(object) is
// visible to a thread after it calls AcquireHandOff(object).
inline void ReleaseHandOff([[maybe_unused]] const void* object) {
#if defined(RASTOVA_THREAD_SANITIZER)
  __tsan_release(const_cast<void*>(object));
#endif
}

inline void AcquireHandOff([[maybe_unused]] const void* object) {
#if defined(RASTOVA_THREAD_SANITIZER)
  __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace rastova::win
