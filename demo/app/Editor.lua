-- QM-70 Tintora demo: the editor. Run by "GUIBoot.lua" once the graph's
-- blocks (and so their meter and history objects) exist. Everything is
-- drawn here in code with the float drawing program and the built-in font:
-- a knob per host parameter (drag up or down; the host sees the gesture),
-- input and output meters, the output level history, a bypass switch and
-- the factory presets.
--
-- The window is "PlugWidth" x "PlugHeight" (Params.csv).

local kWidth = cpp:get('PlugWidth')
local kHeight = cpp:get('PlugHeight')

local kBack = 0x1B1D22
local kPanel = 0x262A31
local kInk = 0xD8DCE2
local kDim = 0x7C8490
local kAccent = 0xE8A33A
local kTrack = 0x3A404A

-- x rounded to single precision (to nearest, ties to even). The host works
-- out its texts in single precision from the parameter's single-precision
-- value; the same steps rounded alike here give the same text also where a
-- value falls half-way between two printed numbers (a drive of 0.015 is
-- 1.5 %, which double precision puts a hair below the half).
local function single(x)
  if x == 0 or x ~= x or x == math.huge or x == -math.huge then
    return x
  end
  local m, e = math.frexp(x) -- x = m * 2^e, 0.5 <= |m| < 1
  local bits = 24
  if e < -125 then
    bits = math.max(0, 149 + e) -- below the normal range
  end
  local scaled = math.ldexp(m, bits)
  local r = math.floor(scaled + 0.5)
  if r - scaled == 0.5 and r % 2 == 1 then
    r = r - 1
  end
  return math.ldexp(r, e - bits)
end

-- Readouts: the texts the host shows for the readout styles of Params.csv
-- ("%", "+-%", "tdb").
local function percent(v)
  return string.format('%.0f%%', single(v * 100))
end
local function signedPercent(v)
  return string.format('%.0f%%', single(single(v - 0.5) * 200))
end
local function threshold(v)
  return string.format('%.0f dB', single(single(v - 1) * 50))
end

-- Knobs: host parameter, label, position of the centre, readout, bipolar
-- (the arc starts at the centre, where the parameter changes nothing).
local kKnobRadius = 19
local knobs = {
  { 'Shaper_Attack',   'ATTACK',  48,  78,  signedPercent, true },
  { 'Shaper_Sustain',  'SUSTAIN', 112, 78,  signedPercent, true },
  { 'TapeDrive',       'TAPE',    176, 78,  percent },
  { 'CompThreshold',   'COMP',    240, 78,  threshold },
  { 'Verb_RoomSize',   'ROOM',    304, 78,  percent },
  { 'Verb_Mix',        'REVERB',  48,  170, percent },
  { 'Width_Width',     'WIDTH',   112, 170, signedPercent, true },
  { 'Limit_Threshold', 'LIMIT',   176, 170, percent },
  { 'Mix',             'MIX',     240, 170, percent },
  { 'OutGain',         'OUTPUT',  304, 170, percent },
}

-- Meters: model value, x; all share the top and the height.
local kMeterTop, kMeterHeight, kMeterWidth = 54, 172, 12
local meters = {
  { 'In_MeasuredPeakL', 364 }, { 'In_MeasuredPeakR', 378 },
  { 'Out_MeasuredPeakL', 406 }, { 'Out_MeasuredPeakR', 420 },
}
local kMeterArea = { 356, 36, 88, 206 }

-- The output history: its ring holds one slot per column (256); the graph
-- reads it through the ring's id table.
local kHistory = { 16, 244, 256, 44 }
local historyId = cpp:nameToId('Out_AudioVizHistoryConf')

local kBypass = { 296, 252, 148, 28 }

-- Factory presets: preset texts ("Name,\"value\"" rows) in Presets/, chosen
-- with the arrows of the header (or a click on the name for the next one).
local presets = { 'Clean Start', 'Drum Room', 'Warm Tape', 'Wide Wash' }
local kPresetPrev = { 150, 5, 18, 18 }
local kPresetName = { 170, 5, 140, 18 }
local kPresetNext = { 312, 5, 18, 18 }
local kPresetBar = { 150, 5, 180, 18 }

local P, n = {}, 0
local function add(...)
  local values = { ... }
  for i = 1, #values do
    n = n + 1
    P[n] = values[i]
  end
end

local function text(x, y, w, h, colour, flags, s)
  add(1001, x, y, w, h, -1, colour, 1, flags, 0, #s)
  for i = 1, #s do
    add(s:byte(i))
  end
end

-- Whether a rectangle meets the pass being drawn.
local function visible(x, y, w, h)
  return x < clipX2 and clipX1 < x + w and y < clipY2 and clipY1 < y + h
end

local function knobRect(k)
  return k[3] - 30, k[4] - 30, 60, 84
end

local function angleOf(v)
  return -135 + 270 * v
end

local function drawKnob(k)
  local name, label, cx, cy, readout, bipolar = k[1], k[2], k[3], k[4], k[5], k[6]
  local v = cpp:get(name)
  add(1011, cx, cy, kKnobRadius + 3, -135, 135, kTrack, 1, 4)
  local from, to = angleOf(bipolar and 0.5 or 0), angleOf(v)
  if to < from then
    from, to = to, from
  end
  if to - from > 0.5 then
    add(1011, cx, cy, kKnobRadius + 3, from, to, kAccent, 1, 4)
  end
  add(1006, cx, cy, kKnobRadius - 3, kKnobRadius - 3, 0x3B414C, 1, -1, 0)
  add(1006, cx, cy, kKnobRadius - 3, kKnobRadius - 3, 0x555D6A, 1, 1, 0)
  local a = math.rad(angleOf(v))
  local s, c = math.sin(a), math.cos(a)
  add(1004, cx + s * 5, cy - c * 5, cx + s * (kKnobRadius - 6), cy - c * (kKnobRadius - 6), kInk, 1, 2, 2.5)
  text(cx - 32, cy + 24, 64, 12, kDim, 1, label)
  text(cx - 32, cy + 37, 64, 12, kInk, 1, readout(v))
end

-- Peak (linear) to the meter's fill: -60 to 0 dBFS.
local function meterFraction(peak)
  if peak <= 0.001 then
    return 0
  end
  return math.min(1, (20 * math.log10(peak) + 60) / 60)
end

local function drawMeters()
  local x, y, w, h = kMeterArea[1], kMeterArea[2], kMeterArea[3], kMeterArea[4]
  add(1002, x, y, w, h, kPanel, 1, 0, 0)
  text(358, 38, 36, 12, kDim, 1, 'IN')
  text(400, 38, 36, 12, kDim, 1, 'OUT')
  for _, m in ipairs(meters) do
    local mx = m[2]
    add(1002, mx, kMeterTop, kMeterWidth, kMeterHeight, 0x14161A, 1, 0, 0)
    local f = meterFraction(cpp:get(m[1]))
    local fill = math.floor(f * kMeterHeight + 0.5)
    if fill > 0 then
      -- Green up to -12 dBFS, amber to -3, red above.
      local bands = { { 0, 0.8, 0x3FBF6A }, { 0.8, 0.95, 0xE8C23A }, { 0.95, 1, 0xE04A3A } }
      for _, b in ipairs(bands) do
        local lo, hi = math.floor(b[1] * kMeterHeight), math.min(fill, math.floor(b[2] * kMeterHeight))
        if hi > lo then
          add(1002, mx, kMeterTop + kMeterHeight - hi, kMeterWidth, hi - lo, b[3], 1, 0, 0)
        end
      end
    end
  end
  for _, db in ipairs({ 0, -12, -24, -48 }) do
    local ty = kMeterTop + kMeterHeight - math.floor((db + 60) / 60 * kMeterHeight)
    add(1002, 394, ty, 10, 1, kDim, 1, 0, 0)
  end
end

local function drawHistory()
  local x, y, w, h = kHistory[1], kHistory[2], kHistory[3], kHistory[4]
  add(1002, x - 2, y - 2, w + 4, h + 4, kPanel, 1, 0, 0)
  add(1002, x, y + math.floor(h / 2), w, 1, kTrack, 1, 0, 0)
  if historyId >= 0 then
    add(1017, x, y, w, h, kAccent, 0.9, historyId, historyId, 1, kAccent, -1, -1, 1, -30, 0.5, 2, 0, -1)
  end
end

local function drawBypass()
  local x, y, w, h = kBypass[1], kBypass[2], kBypass[3], kBypass[4]
  local on = cpp:get('BypassSwitch') >= 0.5
  add(1002, x, y, w, h, on and 0x6A2A24 or kPanel, 1, 0, 0)
  add(1003, x, y, w, h, 1, on and 0xE04A3A or kTrack, 1, 0)
  add(1006, x + 16, y + h / 2, 5, 5, on and 0xFF5A44 or 0x3A2A28, 1, -1, 0)
  text(x + 28, y, w - 34, h, on and kInk or kDim, 0, on and 'BYPASSED' or 'BYPASS')
end

local function presetIndex()
  local i = math.floor(cpp:get('PresetIndex'))
  return (i >= 0 and i < #presets) and i or 0
end

local function drawArrow(r, left)
  add(1002, r[1], r[2], r[3], r[4], kPanel, 1, 0, 0)
  local cx, cy = r[1] + r[3] / 2, r[2] + r[4] / 2
  local d = left and 3 or -3
  add(1005, cx + d, cy - 4, cx + d, cy + 4, kInk, 1, 3, 0, cx - d, cy)
end

local function drawHeader()
  add(1002, 0, 0, kWidth, 28, 0x121418, 1, 0, 0)
  add(1002, 0, 28, kWidth, 1, kAccent, 1, 0, 0)
  text(12, 0, 200, 28, kInk, 0, 'QM-70 TINTORA')
  text(kWidth - 212, 0, 200, 28, kDim, 2, 'VYR AUDIO')
  drawArrow(kPresetPrev, true)
  add(1002, kPresetName[1], kPresetName[2], kPresetName[3], kPresetName[4], 0x1F2228, 1, 0, 0)
  text(kPresetName[1], kPresetName[2], kPresetName[3], kPresetName[4], kAccent, 1, presets[presetIndex() + 1])
  drawArrow(kPresetNext, false)
end

function draw()
  n = 0
  add(1002, 0, 0, kWidth, kHeight, kBack, 1, 0, 0)
  if visible(0, 0, kWidth, 29) then
    drawHeader()
  end
  for _, k in ipairs(knobs) do
    if visible(knobRect(k)) then
      drawKnob(k)
    end
  end
  if visible(kMeterArea[1], kMeterArea[2], kMeterArea[3], kMeterArea[4]) then
    drawMeters()
  end
  if visible(kHistory[1] - 2, kHistory[2] - 2, kHistory[3] + 4, kHistory[4] + 4) then
    drawHistory()
  end
  if visible(kBypass[1], kBypass[2], kBypass[3], kBypass[4]) then
    drawBypass()
  end
  GUIPrimitivesN = n
  GUIPrimitives = P
end

--------------------------------------------------------------------------------
-- Input: a knob follows the mouse while the left button is held (150 pixels
-- for the whole range); the bypass switch toggles on a click. Each edit is a
-- host gesture: begin, the new values, end. While the gesture is open the
-- instance sends every model change of the parameter to the host itself, so
-- setting the value is the whole step (one host notification per change).
--------------------------------------------------------------------------------

local dragging = nil
local dragStartY, dragStartValue = 0, 0

local function inside(x, y, r)
  return x >= r[1] and x < r[1] + r[3] and y >= r[2] and y < r[2] + r[4]
end

local function repaintKnob(k)
  cppProc.wantRepaint(knobRect(k))
end

-- A preset's rows applied as edits the host records (a gesture per host
-- parameter); rows naming no model object are left out.
local function loadFactoryPreset(index)
  local preset = getTextResource('app', 'Presets/' .. presets[index + 1] .. '.csv', false)
  for name, value in string.gmatch(preset, '([^,\r\n]+),"?([^"\r\n]*)"?') do
    local v = tonumber(value)
    if v ~= nil and cpp:objectExists(name) then
      cppProc.beginEditAutomationParam(name)
      cpp:set(name, v)
      cppProc.endEditAutomationParam(name)
    end
  end
  cpp:set('PresetIndex', index)
  cppProc.wantRepaint(kPresetBar[1], kPresetBar[2], kPresetBar[3], kPresetBar[4])
end

local function onMouseDown()
  local x, y = cpp:get('MouseX'), cpp:get('MouseY')
  if cpp:get('MouseDown') == 0 then
    if dragging then
      cppProc.endEditAutomationParam(dragging[1])
      dragging = nil
    end
    return
  end
  for _, k in ipairs(knobs) do
    local dx, dy = x - k[3], y - k[4]
    if dx * dx + dy * dy <= (kKnobRadius + 6) * (kKnobRadius + 6) then
      dragging = k
      dragStartY, dragStartValue = y, cpp:get(k[1])
      cppProc.beginEditAutomationParam(k[1])
      return
    end
  end
  if inside(x, y, kPresetPrev) then
    loadFactoryPreset((presetIndex() + #presets - 1) % #presets)
    return
  end
  if inside(x, y, kPresetNext) or inside(x, y, kPresetName) then
    loadFactoryPreset((presetIndex() + 1) % #presets)
    return
  end
  if inside(x, y, kBypass) then
    local value = cpp:get('BypassSwitch') >= 0.5 and 0 or 1
    cppProc.beginEditAutomationParam('BypassSwitch')
    cpp:set('BypassSwitch', value)
    cppProc.endEditAutomationParam('BypassSwitch')
  end
end

local function onMouseMove()
  if not dragging then
    return
  end
  local v = dragStartValue + (dragStartY - cpp:get('MouseY')) / 150
  v = math.max(0, math.min(1, v))
  if v ~= cpp:get(dragging[1]) then
    cpp:set(dragging[1], v)
  end
end

onChange('MouseDown', onMouseDown)
onChange('MousePosChange', onMouseMove)

-- A value changed by the mouse, the host or a state load: redraw its knob.
for _, k in ipairs(knobs) do
  onChange(k[1], repaintKnob, k)
end
onChange('PresetIndex', function()
  cppProc.wantRepaint(kPresetBar[1], kPresetBar[2], kPresetBar[3], kPresetBar[4])
end)
onChange('BypassSwitch', function()
  cppProc.wantRepaint(kBypass[1], kBypass[2], kBypass[3], kBypass[4])
end)

-- The meters and the history move with the audio: redrawn at the idle rate.
function idle()
  cppProc.wantRepaint(kMeterArea[1], kMeterArea[2], kMeterArea[3], kMeterArea[4])
  cppProc.wantRepaint(kHistory[1] - 2, kHistory[2] - 2, kHistory[3] + 4, kHistory[4] + 4)
end
