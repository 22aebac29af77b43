/*
 * Fills any of descriptors 0 to 2 that the process was started without with /dev/null, and
 * remembers which they were for wasClosedAtStart. It has to run before other files are opened,
 * since open hands out the lowest free number and a file could otherwise land on a standard
 * stream's.
 */
#include "RenderHost/StandardDescriptors.h"

#include "RenderHost/RenderOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace RenderHost {

namespace {

bool sClosedAtStart[3] = {false, false, false};

} // namespace

void openClosedStandardDescriptors()
{
    static const char* const kStreams[] = {"standard input", "standard output", "standard error"};
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
    {
        // Only EBADF means the descriptor is closed.
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        sClosedAtStart[descriptor] = true;
        // Inherited (no O_CLOEXEC), as a standard descriptor is.
        const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            throw xRenderError("cannot open /dev/null for the closed " + std::string(kStreams[descriptor]) + ": " +
                               std::strerror(errno));
        // The lowest free number is this one, those below being open.
        if (opened != descriptor)
        {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

bool wasClosedAtStart(int iDescriptor)
{
    // The range tests come first to guard the array index; other descriptors, such as -1, give
    // false.
    return iDescriptor >= STDIN_FILENO && iDescriptor <= STDERR_FILENO && sClosedAtStart[iDescriptor];
}

} // namespace RenderHost
