// Thread priorities for work that must not compete with the window's thread.
#pragma once

namespace kv {

// Gives the calling thread the lowest ordinary priority: it runs at full speed on
// a processor nobody else wants and takes only a small share of a busy one (it is
// never starved outright, so a thread waiting for it is not held up for long).
// For background preparation whose result is waited for much later.
void LowerCurrentThreadPriority();

}  // namespace kv
