#pragma once
// Paths, positioned file access and file-system operations.
#include "TakFiles/Exception.h"
#include "TakFiles/File.h"
#include "TakFiles/Path.h"
#include "TakFiles/UInt64HiLo.h"
