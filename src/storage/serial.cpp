#include "storage/serial.h"

#include "storage/storage_state.h"

namespace kv {

int32_t ParkMillerStep(int32_t state) {
  // The product is formed in 32-bit two's-complement arithmetic as the format
  // defines it; doing it in 64 bits and truncating gives the same bits without
  // signed overflow.
  int64_t wide = static_cast<int64_t>(state) * 16807 - static_cast<int64_t>(state / 127773) * 2147483647LL;
  int32_t next = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
  if (next <= 0) next = static_cast<int32_t>(static_cast<uint32_t>(next) + 2147483647u);
  return next;
}

void SeedSerial(int32_t seed) { SeedSerial(Storage(), seed); }
void SeedSerial(StorageState& s, int32_t seed) {
  // 0 and +-(2^31 - 1) are fixed points of the step (each leads to 2^31 - 1 and stays
  // there), so every serial would be the same; such a seed starts from 1 instead.
  if (seed % 2147483647 == 0) seed = 1;
  s.serial.store(seed);
}
int32_t SerialState() { return Storage().serial.load(); }

int32_t NextSerial() { return NextSerial(Storage()); }
int32_t NextSerial(StorageState& s) {
  int32_t cur = s.serial.load();
  int32_t next;
  do {
    next = ParkMillerStep(cur);
  } while (!s.serial.compare_exchange_weak(cur, next));
  return next;
}

}  // namespace kv
