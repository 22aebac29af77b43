/*
 * Keeps a table from class name to create function, filled in the constructor, and makes a block
 * by looking up the class name in its construct record and passing that record on to the function
 * found.
 */
#include "BlockSystem/BlockFactory.h"

#include "BlockSystem/Container.h"
#include "BlockSystem/Blocks/AudioRecorderAndPlaybackBlock.h"
#include "BlockSystem/Blocks/AudioRecorderBlock.h"
#include "BlockSystem/Blocks/ClickFixBlock.h"
#include "BlockSystem/Blocks/CrossoverBlock.h"
#include "BlockSystem/Blocks/GainBlock.h"
#include "BlockSystem/Blocks/MergeBlock.h"
#include "BlockSystem/Blocks/MonoToStereoBlock.h"
#include "BlockSystem/Blocks/PeakMeasureBlock.h"
#include "BlockSystem/Blocks/SelectorBlock.h"

namespace Block {

cBlockFactory::cBlockFactory()
{
    // Each block class joins this table when it is built.
    registerClass("cContainer", &createContainerBlock);
    // The lookup is exact, case included, so these strings have to match the class names that
    // construct records carry.
    registerClass("cGain", &createGainBlock);
    registerClass("cMerge", &createMergeBlock);
    registerClass("cSelector", &createSelectorBlock);
    registerClass("cMonoToStereo", &createMonoToStereoBlock);
    registerClass("cCrossover", &createCrossoverBlock);
    registerClass("cPeakMeasure", &createPeakMeasureBlock);
    registerClass("cClickFix", &createClickFixBlock);
    registerClass("cAudioRecorder", &createAudioRecorderBlock);
    registerClass("cAudioRecorderAndPlayback", &createAudioRecorderAndPlaybackBlock);
}

void cBlockFactory::registerClass(const std::string& iClassName, BlockCreateFunction iCreate)
{
    // A later registration under the same name replaces the earlier one; a null function is
    // accepted here and only rejected in create.
    fCreateFunctions[iClassName] = iCreate;
}

std::shared_ptr<iBlock> cBlockFactory::create(const cConstructInfo& iInfo)
{
    if (isTraceEnabled())
        tracePrintf("Creating block: %s", iInfo.fClassName.c_str());
    auto found = fCreateFunctions.find(iInfo.fClassName);
    // A name registered with a null function fails like an unknown one, before the pointer is
    // called.
    if (found == fCreateFunctions.end() || !found->second)
        PEVREL_THROW(cConnectException("Unknown block class", iInfo.fClassName));
    return found->second(iInfo);
}

} // namespace Block
