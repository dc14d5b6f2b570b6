#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kv {

void LowerCurrentThreadPriority() {
  // On Linux a nice value set on a thread id applies to that thread only.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

}  // namespace kv
