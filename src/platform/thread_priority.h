// Thread priorities for work that must not compete with the window's thread.
#pragma once

namespace kv {

// Lets the calling thread run only when a processor would otherwise be idle (or,
// where that cannot be had, at the lowest ordinary priority). For background
// preparation whose result is waited for much later.
void RunCurrentThreadWhenIdle();

}  // namespace kv
