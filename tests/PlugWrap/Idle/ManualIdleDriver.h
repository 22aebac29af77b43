#pragma once
// An idle-timer driver whose timers never fire by themselves: tests and
// benchmarks call idleAll (or nothing) when they want idle work to run.
#include "PlugWrap/Idle/IdleHandler.h"

namespace PlugWrapTest {

class cManualIdleDriver final : public PlugWrap::iIdleTimerDriver
{
public:
    void setClient(PlugWrap::iIdleTimerClient*) override {}
    void armPlainTimer(int) override {}
    void killPlainTimer() override {}
    bool startFastTimer() override { return false; }
    void stopFastTimer() override {}
    void postTick() override {}
    double now() override { return 0.0; }
};

} // namespace PlugWrapTest
