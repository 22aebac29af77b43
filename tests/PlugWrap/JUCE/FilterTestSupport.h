#pragma once
// The host processor over a fake instance, driven by the AAX host stand-in,
// with an idle handler whose timers the test drives.
#include "../Idle/ManualIdleDriver.h"
#include "../Reboot/FakePlug.h"
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "LogUtils/Trace.h"
#include "PlugWrap/Idle/IdleHandler.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace PlugWrapTest {

/// A MIDI buffer event from raw bytes, running-status data bytes included
/// (JUCE's addEvent refuses those): sample position, size, bytes.
inline void addRawMidi(juce::MidiBuffer& ioMidi, int iSample, const std::vector<juce::uint8>& iBytes)
{
    const auto size = static_cast<juce::uint16>(iBytes.size());
    const auto* position = reinterpret_cast<const juce::uint8*>(&iSample);
    const auto* sizeBytes = reinterpret_cast<const juce::uint8*>(&size);
    ioMidi.data.addArray(position, static_cast<int>(sizeof(iSample)));
    ioMidi.data.addArray(sizeBytes, static_cast<int>(sizeof(size)));
    for (juce::uint8 byte : iBytes)
        ioMidi.data.add(byte);
}

class FilterFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
    }
    void TearDown() override
    {
        fHost.destroy();
        TraceDetail::resetForTests();
    }

    /// Creates the processor over a fake instance, AAX wrapper type.
    JuceWrapFilter& create()
    {
        sRebootServices services;
        services.fCreateInstance = [this](PlugWrap::iHost* iHost) { return fFactory.make(iHost); };
        EXPECT_TRUE(fHost.create([&] { return new JuceWrapFilter(services, fIdle); }));
        return filter();
    }
    JuceWrapFilter& filter() { return static_cast<JuceWrapFilter&>(fHost.processor()); }
    cFakePlug& plug() { return fFactory.plug(fFactory.count() - 1); }

    TraceDetail::cSilentTraceConsole fSilent;
    cManualIdleDriver fDriver;
    PlugWrap::cIdleHandler fIdle{fDriver};
    cFakePlugFactory fFactory;
    PlugWrap::cAaxHostStandIn fHost;
};

} // namespace PlugWrapTest
