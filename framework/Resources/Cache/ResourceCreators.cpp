#include "Resources/Cache/CacheKeys.h"
#include "Resources/Cache/ResourceCache.h"
#include "Resources/Cache/SampleData.h"

void registerResourceCreators(cResourceCache& iCache)
{
    iCache.setFileCreator(kSampleDataResourceKind, &createSampleDataResource);
}
