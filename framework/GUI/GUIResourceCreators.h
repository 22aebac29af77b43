#pragma once
// The resource cache's decoders of the editor's images: bitmaps ("A") and
// image fonts ("B") from files, and processed copies of bitmaps ("a"-"f":
// resize, resize at double density, colour adjustment, halving, doubling,
// tint). The resource library cannot see the renderer, so this library adds
// them to every cache.
//
// Creators run on the thread that gets a cache entry (the editor's message
// thread); the cache owns what they make.
#include "Resources/Cache/ResourceCache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/// A bitmap from a file's bytes; drawing options from its name, JPEG when it
/// ends in "jpg", scale 2 when the name marks double density. Counts its
/// pixel bytes in oBytes and in the process's bitmap byte counter.
std::shared_ptr<iUserResourceBase> createBitmapResource(size_t iSize, const uint8_t* iData, const std::string& iPath,
                                                        const std::string& iOptions, int64_t& oBytes);
/// An image font (automatic spacing, scale 2 for a double-density name) with
/// the name's blend mode, tint when it has none. Counts the file's size.
std::shared_ptr<iUserResourceBase> createFontResource(size_t iSize, const uint8_t* iData, const std::string& iPath,
                                                      const std::string& iOptions, int64_t& oBytes);
/// A processed copy of the key's source bitmap. A source that is not a bitmap
/// throws std::runtime_error "pevrelProcessBitmap error: <key>".
std::shared_ptr<iUserResourceBase> createProcessedBitmap(cResourceCache& iCache, const std::string& iKey, int iKind,
                                                         int64_t& oBytes);

/// Sets the creators above in one cache.
void registerGUIResourceCreators(cResourceCache& iCache);
/// Sets them in every cache of the process, live or made later. Idempotent.
void installGUIResourceCreators();
