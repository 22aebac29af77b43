/*
 * Holds the process's GUI factory behind a mutex and calls a copy outside the lock, so a factory
 * may replace itself; none installed gives null.
 */
#include "Instance/InstanceInterfaces.h"

#include <mutex>

namespace {

std::mutex gFactoryMutex;
tGuiOwnerFactory gFactory;

} // namespace

void setGuiOwnerFactory(tGuiOwnerFactory iFactory)
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gFactory = std::move(iFactory);
}

std::unique_ptr<iGGUI> createGGUI()
{
    tGuiOwnerFactory factory;
    {
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        factory = gFactory;
    }
    return factory ? factory() : nullptr;
}
