#include "storage/serial.h"

#include <atomic>

namespace kv {
namespace {
std::atomic<int32_t> g_state{1};
}

int32_t ParkMillerStep(int32_t state) {
  // The product is formed in 32-bit two's-complement arithmetic as the format
  // defines it; doing it in 64 bits and truncating gives the same bits without
  // signed overflow.
  int64_t wide = static_cast<int64_t>(state) * 16807 - static_cast<int64_t>(state / 127773) * 2147483647LL;
  int32_t next = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
  if (next <= 0) next = static_cast<int32_t>(static_cast<uint32_t>(next) + 2147483647u);
  return next;
}

void SeedSerial(int32_t seed) {
  // 0 and +-(2^31 - 1) are fixed points of the step (each leads to 2^31 - 1 and stays
  // there), so every serial would be the same; such a seed starts from 1 instead.
  if (seed % 2147483647 == 0) seed = 1;
  g_state.store(seed);
}
int32_t SerialState() { return g_state.load(); }

int32_t NextSerial() {
  int32_t cur = g_state.load();
  int32_t next;
  do {
    next = ParkMillerStep(cur);
  } while (!g_state.compare_exchange_weak(cur, next));
  return next;
}

}  // namespace kv
