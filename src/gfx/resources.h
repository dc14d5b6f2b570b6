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

// Loads the named image (decoded, ARGB32; 24-bit images get alpha 0xFF). Empty when
// missing or undecodable, with one logged warning per name. Decoded images are
// kept (up to 64 MB in all), so loading again only copies pixels.
// kOnce: a picture used once (the start page's wallpaper) is not kept.
enum class ResourceUse { kKeep, kOnce };
Image LoadResourceImage(std::string_view name, ResourceUse use = ResourceUse::kKeep);
// True when a resource of that name is embedded.
bool HasResource(std::string_view name);
// The names of every embedded resource, in build order (diagnostics, tests).
std::vector<std::string_view> ResourceNames();
// Decodes PNG or BMP bytes into an image (empty on failure, on damaged data and
// on images over 16384 a side or 2^26 pixels).
Image DecodeImage(const unsigned char* data, size_t size);

}  // namespace kv
