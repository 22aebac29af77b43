-- QM-70 Tintora demo: the graph the audio engine builds at boot. The editor
-- side publishes the graph that receives the host input; this one keeps a
-- level stage ready and reports the plug-in's latency.
cpp:proc('createBlock', 'dry', 'cGain', '', 'Dry')
cpp:proc('connect', 'inAudio', 'dry.in')
cpp:proc('connect', 'dry.out', 'outAudio')

latency = cpp:proc('getLatencySamples', -2)
