#pragma once
// How much of a folder tree one walk of a product may list: the renderer's
// check of a product folder and the plug-in's scan of its resource domains
// stop there with an error of their own, so a product that links to a huge
// tree ("/usr", "/proc") keeps neither busy for long.
namespace TakFiles {

/// Files and folders one walk lists at most: a product holds a few hundred.
constexpr int kMostProductEntries = 100000;

} // namespace TakFiles
