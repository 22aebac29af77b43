#include "InterruptPoints.h"

#include "RenderHost/InterruptCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace RenderHost {

namespace {

/// The armed points, the signal they send, and one command run at a point.
struct sTestPoints
{
    std::vector<std::string> fInterrupts;
    int fSignal = SIGINT;
    std::string fCommandPoint;
    std::string fCommand;
};

sTestPoints& testPoints()
{
    static sTestPoints sPoints;
    return sPoints;
}

/// At an armed point (its first time only), sends the process the armed
/// signal and returns once the waiting thread took it (at once when the
/// tool ignores it); runs the command armed there.
void atPoint(const char* iName)
{
    sTestPoints& points = testPoints();
    if (!points.fCommandPoint.empty() && points.fCommandPoint == iName)
    {
        points.fCommandPoint.clear();
        [[maybe_unused]] const int status = std::system(points.fCommand.c_str());
    }
    std::vector<std::string>& armed = points.fInterrupts;
    // Each time the name is armed, one signal, each taken before the next;
    // one the tool ignores is gone once sent.
    for (auto found = std::find(armed.begin(), armed.end(), iName); found != armed.end();
         found = std::find(armed.begin(), armed.end(), iName))
    {
        armed.erase(found);
        const int taken = interruptSignalsTaken();
        ::kill(::getpid(), points.fSignal);
        while (takesInterruptSignal(points.fSignal) && interruptSignalsTaken() == taken)
            std::this_thread::yield();
    }
}

} // namespace

void armInterruptPointsFromEnvironment()
{
    sTestPoints& points = testPoints();
    const char* armed = std::getenv("PEVREL_RENDER_INTERRUPT_AT");
    const std::string names = armed != nullptr ? armed : "";
    for (std::size_t start = 0; start < names.size();)
    {
        const std::size_t comma = std::min(names.find(',', start), names.size());
        if (comma > start)
            points.fInterrupts.push_back(names.substr(start, comma - start));
        start = comma + 1;
    }
    if (const char* grace = std::getenv("PEVREL_RENDER_INTERRUPT_GRACE_MS"))
        setInterruptGrace(std::chrono::milliseconds(std::atoi(grace)));
    if (const char* signal = std::getenv("PEVREL_RENDER_INTERRUPT_SIGNAL"))
        points.fSignal = std::atoi(signal);
    const char* commandPoint = std::getenv("PEVREL_RENDER_COMMAND_AT");
    const char* command = std::getenv("PEVREL_RENDER_COMMAND");
    if (commandPoint != nullptr && command != nullptr)
    {
        points.fCommandPoint = commandPoint;
        points.fCommand = command;
    }
    setInterruptPointHook(atPoint);
}

} // namespace RenderHost
