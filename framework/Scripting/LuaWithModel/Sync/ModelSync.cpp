// The model sync lives in Scripting/Relations/ModelSync.cpp.
