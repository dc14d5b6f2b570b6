// The serial generator: one Park-Miller minimal standard state (multiplier 16807,
// modulus 2^31 - 1) in the storage state, seeded from the tick count at start-up.
// Stamps take their serials from it; the prompt builder and the article file names
// draw their random numbers from the same state, so every consumer advances it.
#pragma once

#include <cstdint>

namespace kv {

struct StorageState;

// One Park-Miller step in 32-bit two's-complement arithmetic (Schrage's method):
// next = state * 16807 - (state / 127773) * 2147483647, plus 2147483647 when <= 0.
int32_t ParkMillerStep(int32_t state);

// A seed that is a fixed point of the step (0, +-(2^31 - 1)) is replaced by 1.
void SeedSerial(int32_t seed);
void SeedSerial(StorageState& state, int32_t seed);
int32_t SerialState();
// Advances the shared state once and returns the new value. Thread-safe.
int32_t NextSerial();
int32_t NextSerial(StorageState& state);

}  // namespace kv
