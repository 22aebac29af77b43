/*
 * Keeps one process-wide service pointer behind a mutex; callers get their own shared copy, so a
 * replaced service lives until its last holder releases it.
 */
#include "Scripting/LuaWithModel/LuaWithModelResources.h"

#include <mutex>

namespace {

std::mutex gResourcesLock;
std::shared_ptr<iParamResources> gResources;

} // namespace

void setLuaWithModelResources(std::shared_ptr<iParamResources> iResources)
{
    std::lock_guard<std::mutex> hold(gResourcesLock);
    gResources = std::move(iResources);
}

std::shared_ptr<iParamResources> getLuaWithModelResources()
{
    std::lock_guard<std::mutex> hold(gResourcesLock);
    return gResources;
}
