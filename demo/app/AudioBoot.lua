-- QM-70 Tintora demo: the audio engine's boot script. The effect graph that
-- receives the host's input is built and published by the editor's
-- "GUIBoot.lua"; this script only reports the plug-in's latency.
latency = cpp:proc('getLatencySamples', -2)
