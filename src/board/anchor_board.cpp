// Anchor so the library always has a source.
