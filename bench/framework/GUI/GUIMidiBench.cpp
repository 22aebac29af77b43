// The MIDI script functions from the editor's script state (unit: ms per
// call), on one input: a drum file of four tracks, 20,000 note events in all
// (a note every eighth on each track at 960 ticks per quarter note, 156
// bars), in "app/bench":
// - loadMidiFile as a script table, as hex text and into a player's rows
//   (the file read, its tracks merged, then the conversion);
// - setTextMidiFile of the same file held as hex text in a model row;
// - processMidiFile of 2,000 events (quantize, swing, velocity and humanize
//   on) from one player's rows into another's;
// - mergeMidiOfAllPlugInstances over 8 instances (the window's model and
//   seven other stores alive in the process), each row holding a file of
//   1,000 events as hex text; the rows are written again, untimed, before
//   every call.
// The window runs over a product of our own whose "GUIBoot.lua" does nothing.
// No JUCE counterpart: the reading and conversions are the project's own.
#include <benchmark/benchmark.h>

#include "../../support/BenchWindow.h"

#include "GUI/GUIErrorSink.h"

#include "MidiFile/MidiFile.h"
#include "MidiFile/MidiStreams.h"
#include "Model/MidiEvent.h"
#include "Model/Store.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTracks = 4;
constexpr int kEventsPerTrack = 5000;

/// Four drum tracks of alternating note-ons and note-offs on sixteenths.
cMidiFile largeFile()
{
    cMidiFile file;
    const uint8_t notes[kTracks] = {36, 38, 42, 46};
    for (int t = 0; t < kTracks; ++t)
    {
        cMidiTrack track;
        for (int k = 0; k < kEventsPerTrack; ++k)
        {
            PlugWrap::cMidiEvent event;
            const bool on = k % 2 == 0;
            event.fTime = 120;
            event.fStatus = on ? 0x99 : 0x89;
            event.fData1 = notes[t];
            event.fData2 = on ? static_cast<uint8_t>(60 + (k * 7) % 60) : 0;
            track.fEvents.push_back(event);
        }
        file.fTracks.push_back(track);
    }
    return file;
}

std::unique_ptr<PevrelBench::cBenchWindow> makeMidiWindow()
{
    return std::make_unique<PevrelBench::cBenchWindow>(
        [](const std::filesystem::path& iApp) {
            std::filesystem::create_directories(iApp / "bench");
            std::vector<uint8_t> bytes;
            cMidiParserWriteStreamMem sink(bytes);
            writeMidiFile(largeFile(), &sink, 0);
            std::ofstream(iApp / "bench/large.mid", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        },
        [](Model::iStore& ioModel) {
            for (const char* player : {"P", "Q"})
            {
                const std::string name = player;
                ioModel.create((name + "_LengthPPQ").c_str(), Model::kTypeFloat);
                ioModel.create((name + "_TempoBPM").c_str(), Model::kTypeFloat);
                ioModel.create((name + "_TimeSign").c_str(), Model::kTypeString);
                ioModel.create((name + "_Events_1").c_str(), Model::kTypeString);
            }
            std::vector<char> hex;
            cMidiParserWriteTextMem sink(hex);
            writeMidiFile(largeFile(), &sink, 0);
            hex.push_back('\0');
            ioModel.setString(ioModel.create("MidiText", Model::kTypeString), hex.data(), -1);
        });
}

/// Times the chunk; a chunk that failed through proc (its report is the last
/// GUI error) marks the run as failed.
void runLoop(benchmark::State& ioState, const char* iChunk)
{
    auto window = makeMidiWindow();
    const std::string before = getLastGUIError();
    for (auto _ : ioState)
        window->lua().doString(iChunk, "");
    if (getLastGUIError() != before)
        ioState.SkipWithError(getLastGUIError().c_str());
}

void BM_LoadMidiFile_Table_20kEvents(benchmark::State& ioState)
{
    runLoop(ioState, "t = cppProc.loadMidiFile('app', 'bench/large.mid', false)");
}
BENCHMARK(BM_LoadMidiFile_Table_20kEvents)->Unit(benchmark::kMillisecond);

void BM_LoadMidiFileToHex_20kEvents(benchmark::State& ioState)
{
    runLoop(ioState, "t = cppProc.loadMidiFileToHex('app', 'bench/large.mid', false)");
}
BENCHMARK(BM_LoadMidiFileToHex_20kEvents)->Unit(benchmark::kMillisecond);

void BM_LoadMidiFile_PlayerRows_20kEvents(benchmark::State& ioState)
{
    runLoop(ioState, "cppProc.loadMidiFile('app', 'bench/large.mid', false, 'P')");
}
BENCHMARK(BM_LoadMidiFile_PlayerRows_20kEvents)->Unit(benchmark::kMillisecond);

void BM_SetTextMidiFile_20kEvents(benchmark::State& ioState)
{
    runLoop(ioState, "cppProc.setTextMidiFile('MidiText', 'P')");
}
BENCHMARK(BM_SetTextMidiFile_20kEvents)->Unit(benchmark::kMillisecond);

void BM_ProcessMidiFile_2000Events(benchmark::State& ioState)
{
    auto window = makeMidiWindow();
    Model::iStore& model = *window->window().getModel();
    // 2,000 events: sixteenth notes at 1920 per quarter note, 125 bars.
    std::vector<PlugWrap::cMidiEvent> events;
    for (int k = 0; k < 2000; ++k)
    {
        PlugWrap::cMidiEvent event;
        event.fTime = k * 480 + (k % 3) * 17;
        event.fStatus = 0x99;
        event.fData1 = static_cast<uint8_t>(k % 4 == 0 ? 36 : k % 4 == 2 ? 38 : 42);
        event.fData2 = static_cast<uint8_t>(50 + (k * 13) % 70);
        events.push_back(event);
    }
    model.setString(model.nameToId("P_Events_1"), reinterpret_cast<const char*>(events.data()),
                    static_cast<int32_t>(events.size() * sizeof(PlugWrap::cMidiEvent)));
    model.setFloat(model.nameToId("P_LengthPPQ"), 2000.0f * 480.0f);
    model.setFloat(model.nameToId("P_TempoBPM"), 120.0f);
    const int32_t timeSign[4] = {4, 2, 24, 8};
    model.setString(model.nameToId("P_TimeSign"), reinterpret_cast<const char*>(timeSign), sizeof(timeSign));
    for (auto _ : ioState)
        window->lua().doString("cppProc.processMidiFile({Enable = 1, Quantize_Enable = 1, Swing_Enable = 1, "
                               "Swing_Amount = 0.7, Velocity_Enable = 1, Humanize_Vel_Enable = 1, "
                               "Humanize_Vel = 0.3}, 'P', 1, 'Q', 1)",
                               "");
    if (model.getStringSize(model.nameToId("Q_Events_1")) == 0)
        ioState.SkipWithError("processMidiFile wrote no events");
}
BENCHMARK(BM_ProcessMidiFile_2000Events)->Unit(benchmark::kMillisecond);

void BM_MergeMidiOfAllPlugInstances_8x1000Events(benchmark::State& ioState)
{
    auto window = makeMidiWindow();
    Model::iStore& model = *window->window().getModel();
    std::vector<Model::tStorePtr> others;
    for (int k = 0; k < 7; ++k)
        others.push_back(Model::createStore(64));
    model.create("Midi", Model::kTypeString);
    for (const Model::tStorePtr& store : others)
        store->create("Midi", Model::kTypeString);
    // One track of 1,000 alternating note-ons and note-offs per instance,
    // each instance on its own note.
    std::vector<std::string> texts;
    for (int k = 0; k < 8; ++k)
    {
        cMidiFile file;
        file.fTracks.emplace_back();
        for (int e = 0; e < 1000; ++e)
        {
            PlugWrap::cMidiEvent event;
            event.fTime = 240;
            event.fStatus = e % 2 == 0 ? 0x99 : 0x89;
            event.fData1 = static_cast<uint8_t>(36 + k);
            event.fData2 = e % 2 == 0 ? 100 : 0;
            file.fTracks[0].fEvents.push_back(event);
        }
        std::vector<char> hex;
        cMidiParserWriteTextMem sink(hex);
        writeMidiFile(file, &sink, 0);
        texts.emplace_back(hex.begin(), hex.end());
    }
    auto writeRows = [&] {
        model.setString(model.nameToId("Midi"), texts[0].c_str(), -1);
        for (size_t k = 0; k < others.size(); ++k)
            others[k]->setString(others[k]->nameToId("Midi"), texts[k + 1].c_str(), -1);
    };
    const std::string before = getLastGUIError();
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        writeRows();
        ioState.ResumeTiming();
        window->lua().doString("cppProc.mergeMidiOfAllPlugInstances('Midi')", "");
    }
    if (getLastGUIError() != before)
        ioState.SkipWithError(getLastGUIError().c_str());
    else if (model.getStringSize(model.nameToId("Midi")) <= static_cast<int32_t>(texts[0].size()))
        ioState.SkipWithError("mergeMidiOfAllPlugInstances merged nothing");
}
BENCHMARK(BM_MergeMidiOfAllPlugInstances_8x1000Events)->Unit(benchmark::kMillisecond);

} // namespace
