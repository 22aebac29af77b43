#pragma once
// What the connection's own methods write through the framework globals' resource
// service: the script profiler's report and the model dump. The globals
// offer these operations as iParamResources; until they stand, and in tests,
// whoever makes connections installs an implementation here.
#include "Resources/Params/ParamResources.h"

#include <memory>

/// Installs the process-wide service; null removes it (the profile report
/// then fails to save and the model dump only traces that it was skipped).
void setLuaWithModelResources(std::shared_ptr<iParamResources> iResources);
std::shared_ptr<iParamResources> getLuaWithModelResources();

/// Where the profiler's report goes (flat flag off).
inline constexpr const char* kLuaProfileReportDomain = "user";
inline constexpr const char* kLuaProfileReportName = "Settings/lua_profile_report.txt";
