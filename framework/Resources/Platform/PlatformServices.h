#pragma once
// The system services the resource instance works through, in one bundle so
// tests can hand it doubles and run in a temporary tree.
#include "Resources/Platform/Desktop.h"
#include "Resources/Platform/NamedLocks.h"
#include "Resources/Platform/ProgramLauncher.h"
#include "Resources/Platform/Registry.h"
#include "Resources/Platform/SystemFolders.h"

#include <memory>

struct cPlatformServices
{
    std::shared_ptr<iSystemFolders> fFolders;
    std::shared_ptr<iRegistry> fRegistry;
    std::shared_ptr<iNamedLocks> fLocks;
    std::shared_ptr<iProgramLauncher> fLauncher;
    std::shared_ptr<iDesktop> fDesktop;
};

/// This machine's services: XDG folders (all below $PEVREL_ROOT when it is
/// set), the registry file "Pevrel/Registry.txt" in the config folder, flock
/// locks in the user's lock folder, posix_spawn and the JUCE desktop.
cPlatformServices makeSystemPlatformServices();
