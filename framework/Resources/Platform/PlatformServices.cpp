#include "Resources/Platform/PlatformServices.h"

#include "StringUtils/JuceStrings.h"

cPlatformServices makeSystemPlatformServices()
{
    cPlatformServices services;
    auto folders = std::make_shared<cLinuxSystemFolders>();
    int error = 0;
    const std::u16string config = folders->getFolder(eSystemFolder::Config, error);
    // Without a config folder the registry file lands nowhere useful; the
    // relative name then fails every write and finds no value, as an empty
    // registry would.
    services.fRegistry = std::make_shared<cFileRegistry>(
        config.empty() ? std::string() : wideToUtf8String(config.c_str()) + "Pevrel/Registry.txt");
    services.fLocks = std::make_shared<cFlockNamedLocks>(wideToUtf8String(folders->getLockFolder().c_str()));
    services.fLauncher = std::make_shared<cPosixProgramLauncher>();
    services.fDesktop = std::make_shared<cJuceDesktop>();
    services.fFolders = std::move(folders);
    return services;
}
