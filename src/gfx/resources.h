// Image resources embedded in the binary, looked up by name (PNG or BMP data).
// A missing name gives an empty image and a logged warning; drawing goes on.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "gfx/image.h"

namespace kv {

struct EmbeddedResource {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Loads the named image (decoded, ARGB32). Empty when missing or undecodable.
Image LoadResourceImage(std::string_view name);
// True when a resource of that name is embedded.
bool HasResource(std::string_view name);
// The names of every embedded resource, in build order (diagnostics, tests).
std::vector<std::string_view> ResourceNames();
// Decodes PNG or BMP bytes into an image (empty on failure).
Image DecodeImage(const unsigned char* data, size_t size);

}  // namespace kv
