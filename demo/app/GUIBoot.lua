-- QM-70 Tintora demo: the editor's boot script. It runs once, when the
-- plug-in instance boots, in the editor's own script state, and builds the
-- effect graph that receives the host's input, then hands it to the audio
-- engine (which takes it over when the host next prepares it):
--
--   in -> inMeter -> shaper -> chain (tape saturation, compressor) -> verb
--      -> width -> limiter -> wet --+--> outGain -> bypass(i00) -> outMeter -> outHistory -> out
--   in -> align -> dry -------------+
--         align -----------------------------------> bypass(i01)
--
-- "Mix" crossfades dry and wet and "OutGain" sets their level;
-- "BypassSwitch" at 1 selects the untouched input, past the output level,
-- and the selector crossfades a switch made while sound plays; the meters
-- and the history feed the editor.
--
-- The shaper looks "Shaper_Nat_Latency" ahead (seconds, at most one; 0 by
-- default), so its output comes that much late. "align" is a second shaper
-- with attack and sustain at their centres, which only delays: the dry and
-- the bypassed input go through it, by the same latency, and
-- "PluginLatency" tells the host. A relation copies the shaper's latency
-- into both the moment it changes (from a state load, say, on the host's
-- thread), so the next prepare sizes every line alike and reports what the
-- output really has, whatever "Mix" and "BypassSwitch" say.

local function block(path, class, args, prefix, inState)
  cppProc.createBlock(path, class, args, prefix, inState, inState)
end
local function wire(from, to)
  cppProc.connect(from, to)
end

-- Tape saturation, then a soft-knee compressor, in one plug chain. The
-- model names are taken without the block's prefix ("^"), so the host sees
-- plain parameter names.
local chainTable = table.concat({
  'plug\tparam\tvalue\tmin\tmax\tscale\tcurve',
  'tapeSat\tDrive\t^TapeDrive\t0\t1\tlin',
  '-\t[enabled]\t^TapeOn',
  'modernSoftComp\tThreshold\t^CompThreshold\t-50\t0\tlin',
  '-\tRatio\t3',
  '-\tAttack\t8',
  '-\tRelease\t150',
  '-\tMake-up\t1',
  '-\t[enabled]\t^CompOn',
}, '\n') .. '\n'

block('inMeter', 'cPeakMeasure', '', 'In_')
block('shaper', 'cTransientShaperFX', '', 'Shaper_')
block('align', 'cTransientShaperFX', '', 'Align_', false)
block('chain', 'cPlugChain', 'stereo,' .. chainTable, 'Chain_')
block('verb', 'cSimpleReverb', '', 'Verb_')
block('width', 'cStereoWidth', '', 'Width_')
block('limiter', 'cLimiter', '', 'Limit_')
block('wet', 'cGain', 'Mix', '')
block('dry', 'cGain', '!Mix', '')
block('bypass', 'cSelector', 'in,2,ch,2', 'Bypass')
block('outGain', 'cGain', 'OutGain', '')
block('outMeter', 'cPeakMeasure', '', 'Out_')
block('outHistory', 'cAudioWaveViz', '256', 'Out_')

wire('inAudio', 'inMeter.in')
wire('inMeter.out', 'shaper.in')
wire('shaper.out', 'chain.in')
wire('chain.out', 'verb.in')
wire('verb.out', 'width.in')
wire('width.out', 'limiter.in')
wire('limiter.out', 'wet.in')
wire('inMeter.out', 'align.in')
wire('align.out', 'dry.in')
wire('wet.out', 'outGain.in')
wire('dry.out', 'outGain.in')
wire('outGain.out', 'bypass.i00')
wire('align.out', 'bypass.i01')
wire('bypass.out', 'outMeter.in')
wire('outMeter.out', 'outHistory.in')
wire('outHistory.out', 'outAudio')

cpp:set('Align_Enable', 1)
local function hexId(name)
  return string.format('%X', cpp:nameToId(name))
end
cpp:create('PluginLatency', 0)
cpp:create('LatencyRelations', '')
local latency = hexId('Shaper_Nat_Latency')
cpp:set('LatencyRelations', 'I Dc ' .. latency .. ' ' .. hexId('PluginLatency') ..
  ' Dc ' .. latency .. ' ' .. hexId('Align_Nat_Latency') .. ' ')
cpp:createRelationSpecParam(cpp:nameToId('LatencyRelations'))

cppProc.swapAudioRoot()

-- The editor draws the meters and history of the blocks made above.
INCLUDE('Editor.lua')
