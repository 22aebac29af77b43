/*
 * Ties the name of each effect class to the function that builds it, by handing the factory one
 * string and one function address per effect. No block is constructed here: a creator such as
 * createDelayBlock does its work, binding parameters included, only once it is called with a
 * cConstructInfo.
 */
#include "Effects/EffectBlocks.h"

#include "Effects/AudioWaveVizBlock.h"
#include "Effects/BitColorBlock.h"
#include "Effects/ChorusBlock.h"
#include "Effects/DelayBlock.h"
#include "Effects/FlutterBlock.h"
#include "Effects/LimiterBlock.h"
#include "Effects/PhaserBlock.h"
#include "Effects/PitchShifterBlock.h"
#include "Effects/Reso12Block.h"
#include "Effects/Reso1Block.h"
#include "Effects/ResoXBlock.h"
#include "Effects/SampleDegraderBlock.h"
#include "Effects/ShaperFXAutomationBlock.h"
#include "Effects/SimpleCompBlock.h"
#include "Effects/SimpleReverbBlock.h"
#include "Effects/StereoWidthBlock.h"
#include "Effects/TransientShaperBlock.h"
#include "Effects/TransientShaperFXBlock.h"
#include "Effects/TransientTrigBlock.h"
#include "Effects/TremoloBlock.h"
#include "Effects/WobblerBlock.h"

namespace Block {

// Taking each creator's address makes the linker keep that effect's code, even from a static
// library, with no self-registering globals needed.
void registerEffectBlocks(cBlockFactory& ioFactory)
{
    // Each effect class joins this list when it is built.
    ioFactory.registerClass("cAudioWaveViz", &createAudioWaveVizBlock);
    ioFactory.registerClass("cBitColor", &createBitColorBlock);
    ioFactory.registerClass("cChorus", &createChorusBlock);
    // The string is separate from the C++ type: "cDelay" leads to createDelayBlock, which makes a
    // cDelayBlock. Renaming the type leaves the registered name as it is.
    ioFactory.registerClass("cDelay", &createDelayBlock);
    ioFactory.registerClass("cFlutter", &createFlutterBlock);
    ioFactory.registerClass("cLimiter", &createLimiterBlock);
    ioFactory.registerClass("cPhaser", &createPhaserBlock);
    ioFactory.registerClass("cPitchShifter", &createPitchShifterBlock);
    // The compiler does not match string to creator, so keep near-identical names such as "cReso1"
    // and "cReso12" paired by eye.
    ioFactory.registerClass("cReso1", &createReso1Block);
    ioFactory.registerClass("cReso12", &createReso12Block);
    ioFactory.registerClass("cResoX", &createResoXBlock);
    ioFactory.registerClass("cSampleDegrader", &createSampleDegraderBlock);
    ioFactory.registerClass("cShaperFXAutomation", &createShaperFXAutomationBlock);
    ioFactory.registerClass("cSimpleComp", &createSimpleCompBlock);
    ioFactory.registerClass("cSimpleReverb", &createSimpleReverbBlock);
    ioFactory.registerClass("cStereoWidth", &createStereoWidthBlock);
    ioFactory.registerClass("cTransientShaper", &createTransientShaperBlock);
    ioFactory.registerClass("cTransientShaperFX", &createTransientShaperFXBlock);
    ioFactory.registerClass("cTransientTrig", &createTransientTrigBlock);
    ioFactory.registerClass("cTremolo", &createTremoloBlock);
    ioFactory.registerClass("cWobbler", &createWobblerBlock);
}

} // namespace Block
