/*
 * Drops the calling thread to lowest priority; failure goes unreported.
 */
#include <windows.h>

#include "platform/thread_priority.h"

namespace kv {

// The pseudo-handle needs no closing.
void LowerCurrentThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

}  // namespace kv
