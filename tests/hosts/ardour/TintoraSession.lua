-- Drives Ardour's headless Lua session (ardour7-lua) for the real-host tests.
--   TintoraSession.lua create DIR NAME PLUGIN-ID LV2|VST3 FRAMES [Name=value | Name@F=v,F=v,... ...]
--     makes a 48 kHz session with one stereo track "Tintora" holding a region
--     of FRAMES frames (its two mono files are written by Ardour and filled by
--     the test afterwards) without fades, puts the plug-in on the track, sets
--     the named parameters through Ardour's controls (value 0..1 across the
--     control's range), saves, and marks the region as the session range.
--     "Name@F=v,..." automates the parameter instead: from frame F on it is v
--     (steps, no ramp), the points at exact frames (one parameter a session);
--   TintoraSession.lua read DIR NAME
--     loads the saved session again.
--   TintoraSession.lua export DIR NAME OUT.wav CYCLE
--     loads the saved session with the engine running cycles of CYCLE frames
--     and exports its range to OUT.wav in 32-bit float (ardour7-export runs
--     cycles of 1,024 frames only); prints no controls.
-- Both print the plug-in's controls as Ardour holds them, one line each:
--   PARAM <tab> name <tab> lower <tab> upper <tab> normal <tab> value <tab> toggled (1: a switch)
-- and "create" prints "SOURCE <tab> path" for every file the region plays. Any failure ends the
-- script with an error, which ardour7-lua turns into a non-zero exit.

local kSampleRate = 48000
-- Ardour 7 keeps positions in superclock ticks: 282,240,000 per second.
local kSuperclockRate = 282240000

local function startDummyEngine(cycle)
    local backend = AudioEngine:set_backend("None (Dummy)", "", "")
    assert(backend, "no dummy audio backend")
    backend:set_device_name("Silence")
    backend:set_sample_rate(kSampleRate)
    if cycle then
        assert(backend:set_buffer_size(cycle) == 0, "the dummy audio engine takes no cycles of " .. cycle)
    end
    assert(AudioEngine:start(false) == 0, "the dummy audio engine does not start")
    if cycle then
        assert(backend:buffer_size() == cycle, "the dummy audio engine runs cycles of " .. backend:buffer_size())
    end
end

-- An export format and preset of our own in the user's configuration (the
-- private HOME): plain WAV in 32-bit float, no broadcast chunk.
local kExportPreset = "5e1f0a7c-0001-4000-8000-70657672656c"
local kExportFormat = "5e1f0a7c-0000-4000-8000-70657672656c"

local function writeExportPreset()
    local folder = os.getenv("HOME") .. "/.config/ardour7/export"
    os.execute("mkdir -p '" .. folder .. "'")
    local format = assert(io.open(folder .. "/pevrel-float.format", "w"))
    format:write(string.format([[<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Pevrel float" id="%s" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
]], kExportFormat))
    format:close()
    local preset = assert(io.open(folder .. "/pevrel-float.preset", "w"))
    preset:write(string.format([[<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="%s" name="Pevrel float">
  <ExportFormat id="%s"/>
</ExportPreset>
]], kExportPreset, kExportFormat))
    preset:close()
end

local function theTrack(session)
    local route = session:route_by_name("Tintora")
    assert(not route:isnil(), "no track \"Tintora\"")
    return route:to_track()
end

local function controlsOf(processor)
    local automatable = processor:to_insert():to_automatable()
    local controls = {}
    for parameter in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(parameter, false)
        if not control:isnil() then
            controls[#controls + 1] = control
        end
    end
    return controls
end

-- The name Ardour shows: the descriptor's label (an LV2 parameter's control
-- is named "property-<URI>" inside Ardour), else the control's name.
local function shownName(control)
    local label = control:desc().label
    if label ~= nil and label ~= "" then
        return label
    end
    return control:name()
end

local function printControls(processor)
    for _, control in ipairs(controlsOf(processor)) do
        local d = control:desc()
        print(string.format("PARAM\t%s\t%.9g\t%.9g\t%.9g\t%.9g\t%d", shownName(control), d.lower, d.upper, d.normal,
                            control:get_value(), d.toggled and 1 or 0))
    end
end

-- The files a stereo region plays, as Ardour wrote them.
local function printSources(region)
    for channel = 0, 1 do
        print("SOURCE\t" .. region:source(channel):to_filesource():path())
    end
end

-- The points of the automated parameter, in Ardour's saved form ("a" and
-- superclock ticks): the Lua API places points in the list's own time,
-- musical time for a plug-in's parameter, whose ticks are no whole frames,
-- so the saved session is given them afterwards.
local gAutomationEvents = nil

-- Steps the control's automation to each value from its frame on and plays
-- it; the points stand in the list until the saved file gets the exact ones.
local function automate(control, points)
    assert(gAutomationEvents == nil, "one automated parameter a session")
    local list = control:alist()
    list:clear_list()
    list:set_interpolation(Evoral.InterpolationStyle.Discrete)
    local events = {}
    for frame, value in points:gmatch("(%d+)=([^,]+)") do
        list:add(Temporal.timepos_t(tonumber(frame)), tonumber(value), false, false)
        events[#events + 1] = string.format("a%d %s", tonumber(frame) * (kSuperclockRate // kSampleRate), value)
    end
    assert(#events > 0, "no automation points in " .. points)
    gAutomationEvents = table.concat(events, "\n")
    control:set_automation_state(ARDOUR.AutoState.Play)
end

local function setParameters(processor, settings)
    local byName = {}
    for _, control in ipairs(controlsOf(processor)) do
        byName[shownName(control)] = control
    end
    for _, setting in ipairs(settings) do
        local name, value = setting:match("^([^=@]+)[=@](.+)$")
        local control = byName[name]
        if not control then
            local names = {}
            for known in pairs(byName) do
                names[#names + 1] = known
            end
            table.sort(names)
            error("the plug-in has no control named \"" .. tostring(name) .. "\"; its controls: "
                  .. table.concat(names, ", "))
        end
        if setting:find("@", 1, true) then
            automate(control, value)
        else
            local d = control:desc()
            control:set_value(d.lower + tonumber(value) * (d.upper - d.lower), PBD.GroupControlDisposition.NoGroup)
        end
    end
end

-- The Lua API has no call that sets the session range, so it goes into the
-- saved file: the export covers exactly the region.
local function writeSessionRange(dir, name, frames)
    local path = dir .. "/" .. name .. ".ardour"
    local file = assert(io.open(path))
    local xml = file:read("*a")
    file:close()
    local range = string.format('<Locations>\n    <Location id="900001" name="session" start="a0" end="a%d" '
                                .. 'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>',
                                frames * (kSuperclockRate // kSampleRate))
    local count
    xml, count = xml:gsub("<Locations/>", range)
    assert(count == 1, "the saved session has no empty location list")
    file = assert(io.open(path, "w"))
    file:write(xml)
    file:close()
end

-- The automated parameter's list in the saved file: in audio time, the
-- exact points.
local function writeAutomation(dir, name)
    if gAutomationEvents == nil then
        return
    end
    local path = dir .. "/" .. name .. ".ardour"
    local file = assert(io.open(path))
    local xml = file:read("*a")
    file:close()
    local count
    xml, count = xml:gsub('time%-domain="[A-Za-z]+" state="Play">%s*<events>[^<]*</events>', function()
        return 'time-domain="AudioTime" state="Play">\n<events>' .. gAutomationEvents .. '\n</events>'
    end)
    assert(count == 1, "the saved session holds " .. count .. " played automation lists")
    file = assert(io.open(path, "w"))
    file:write(xml)
    file:close()
end

local function create(dir, name, pluginId, format, frames, settings)
    local session = create_session(dir, name, kSampleRate)
    assert(session, "the session cannot be created")
    local tracks = session:new_audio_track(2, 2, nil, 1, "Tintora", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true, false)
    assert(tracks:size() == 1, "no track made")
    local track = theTrack(session)
    -- An empty playlist bounced gives a region with its own files at the
    -- session's format, which the test then fills with its input.
    local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), track:main_outs(), false, "demo", false)
    assert(not region:isnil(), "no region made")
    region:to_audioregion():set_fade_in_active(false)
    region:to_audioregion():set_fade_out_active(false)
    track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
    local kinds = {LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3}
    assert(kinds[format], "unknown plug-in format " .. tostring(format))
    local processor = ARDOUR.LuaAPI.new_plugin(session, pluginId, kinds[format], "")
    assert(not processor:isnil(), "Ardour does not find the plug-in " .. pluginId)
    assert(track:add_processor_by_index(processor, 0, nil, true) == 0, "the plug-in does not go onto the track")
    -- An LV2 plug-in's parameters reach Ardour's controls as messages from
    -- its running instance: let the engine run it a while.
    sleep(1)
    setParameters(processor, settings)
    -- Values set on an LV2 plug-in's controls travel to it as messages its
    -- next cycles take: a save before them would store the old values.
    sleep(1)
    printControls(processor)
    printSources(region)
    assert(session:save_state("", false, false, false, false, false) == 0, "the session is not saved")
    close_session()
    writeSessionRange(dir, name, frames)
    writeAutomation(dir, name)
end

local function read(dir, name)
    local session = load_session(dir, name)
    assert(session, "the session does not load")
    local processor = theTrack(session):nth_plugin(0)
    assert(not processor:isnil(), "the track holds no plug-in after loading")
    sleep(1)
    printControls(processor)
    print(string.format("LATENCY\t%d\t%d", processor:signal_latency(), session:worst_latency_preroll()))
    close_session()
end

local function export(dir, name, out)
    local session = load_session(dir, name)
    assert(session, "the session does not load")
    local range = session:locations():session_range_location()
    assert(range, "the session has no range")
    local folder, file = out:match("^(.*)/([^/]+)%.wav$")
    assert(folder, "the output is no .wav path: " .. out)
    local export = session:simple_export()
    assert(export:set_preset(kExportPreset), "Ardour does not take the export preset")
    export:set_folder(folder)
    export:set_name(file)
    export:set_range(range:start():samples(), range:_end():samples())
    assert(export:check_outputs(), "the session has no outputs to export")
    assert(export:run_export(), "the export failed")
    close_session()
end

if arg[1] == "export" then
    writeExportPreset()
    startDummyEngine(tonumber(arg[5]))
    export(arg[2], arg[3], arg[4])
    print("DONE")
    return
end
startDummyEngine()
if arg[1] == "create" then
    local settings = {}
    for i = 7, #arg do
        settings[#settings + 1] = arg[i]
    end
    create(arg[2], arg[3], arg[4], arg[5], tonumber(arg[6]), settings)
elseif arg[1] == "read" then
    read(arg[2], arg[3])
else
    error("usage: TintoraSession.lua create|read ...")
end
print("DONE")
