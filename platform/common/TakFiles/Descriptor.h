#pragma once
// A file descriptor that closes itself: every early return and throw
// between an open and its close closes it, and no descriptor is closed by
// hand twice. The close's own result is not seen here; a writer that must
// hear of it takes the descriptor back (release) and closes it itself.
//
// Threads: one owner at a time.
#include <unistd.h>

namespace TakFiles {

class Descriptor
{
public:
    /// Owns iFd; a negative one (a failed open) owns nothing.
    explicit Descriptor(int iFd = -1) : fFd(iFd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    /// Ownership moves; the one moved from owns nothing.
    Descriptor(Descriptor&& ioOther) noexcept : fFd(ioOther.release()) {}
    Descriptor& operator=(Descriptor&& ioOther) noexcept
    {
        if (this != &ioOther)
            reset(ioOther.release());
        return *this;
    }

    int get() const { return fFd; }
    /// Gives the descriptor up without closing it.
    int release()
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }
    /// Closes the one owned and owns iFd instead.
    void reset(int iFd = -1)
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = iFd;
    }

private:
    int fFd;
};

} // namespace TakFiles
