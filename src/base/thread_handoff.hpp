// Marks a hand-over of data to another thread through GLib (a source attached to another
// thread's main context, g_main_context_invoke): GLib orders the two sides with locks of its
// own, futex calls in a library built without ThreadSanitizer, so in a ThreadSanitizer build
// the data's first use on the other thread would show as racing with its making. The marks
// tell ThreadSanitizer about that order; in every other build they are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace zentrova::base {

// On the handing thread, once `data` is ready and before GLib is given it.
inline void hand_over(const void* data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(data));
#else
    (void)data;
#endif
}

// On the receiving thread, before `data` is first used.
inline void take_over(const void* data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(data));
#else
    (void)data;
#endif
}

}  // namespace zentrova::base
