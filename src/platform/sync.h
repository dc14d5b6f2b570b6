// The process-wide locks, created before any thread that uses them starts.
#pragma once

#include <mutex>

namespace kv {

// Scene and fragment tables, the fragment files and the text widgets' changed flags.
std::mutex& DataLock();
// The key-activity countdown.
std::mutex& KeyActivityLock();
// The engines' reply buffers while a request worker writes them.
std::mutex& EngineTextLock();

}  // namespace kv
