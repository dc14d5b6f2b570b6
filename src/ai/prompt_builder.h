// Composing an article's prompt from the writing options: one random entry from
// each list and built-in table, then the engine's closing line with the material.
#pragma once

#include <string>

#include "ai/writing_options.h"

namespace kv {

// The prompt text (GBK) for an engine (1 or 2). Advances the shared serial
// generator six times, in the order target, title mode, focus point, requirement,
// expression mode, style; a list without entries leaves its line out (its draw is
// still made, so every prompt takes six steps).
std::string ComposePrompt(int engine, const WritingOptions& options);

struct Engine;

// Writes ComposePrompt(engine number, options) into the engine's slot's prompt,
// replacing it (cut to the field without splitting a character).
void BuildPrompt(Engine& engine, int slotIndex, const WritingOptions& options);

}  // namespace kv
