#pragma once
// The connection's model sync is the relation-spec engine.
#include "Scripting/Relations/ModelSync.h"
