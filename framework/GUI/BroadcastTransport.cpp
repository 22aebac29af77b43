/*
 * Carries broadcast texts between one user's processes over Unix datagram sockets that share a
 * folder. The constructor checks the folder, clears out stale sockets, binds its own, creates an
 * eventfd and then starts receiveLoop on a thread. send lists the folder anew for each text, so
 * peers that come and go need no registration. receiveLoop filters datagrams by the sender's uid
 * before delivery, and the destructor ends it through the eventfd.
 */
#include "GUI/BroadcastTransport.h"

#include "LogUtils/Trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kSocketSuffix = ".sock";

// Reads errno, so it must run before any call that may change it; the constructor builds this text
// ahead of close for that reason.
std::string systemError(const std::string& iWhat)
{
    return iWhat + ": " + std::strerror(errno);
}

// Returns false when the path and its terminating NUL do not fit sun_path. With the 108 bytes that
// Linux gives it, 107 characters pass and 108 are refused; a shortened path would name a different
// socket.
bool makeAddress(const std::string& iPath, sockaddr_un& oAddress)
{
    std::memset(&oAddress, 0, sizeof(oAddress));
    oAddress.sun_family = AF_UNIX;
    if (iPath.size() >= sizeof(oAddress.sun_path))
        return false;
    std::memcpy(oAddress.sun_path, iPath.c_str(), iPath.size() + 1);
    return true;
}

/// Makes the folder 0700 when missing; refuses one that another user owns,
/// that others may enter, or that is not a plain folder.
void prepareFolder(const std::string& iFolder)
{
    if (::mkdir(iFolder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(systemError("broadcast folder " + iFolder));
    struct stat info = {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails S_ISDIR even
    // when its target would pass.
    if (::lstat(iFolder.c_str(), &info) != 0)
        throw std::runtime_error(systemError("broadcast folder " + iFolder));
    // The mask 077 covers the group and other bits: mode 0700 gives 0 and passes, 0750 gives 050
    // and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        throw std::runtime_error("unsafe broadcast folder " + iFolder);
}

bool endsWith(const std::string& iText, const std::string& iEnd)
{
    return iText.size() >= iEnd.size() && iText.compare(iText.size() - iEnd.size(), iEnd.size(), iEnd) == 0;
}

/// The sockets in the folder; empty when it cannot be read.
std::vector<std::string> listSockets(const std::string& iFolder)
{
    std::vector<std::string> sockets;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(iFolder.c_str()), ::closedir);
    if (!folder)
        return sockets;
    while (const dirent* entry = ::readdir(folder.get()))
    {
        const std::string name = entry->d_name;
        if (endsWith(name, kSocketSuffix))
            sockets.push_back(iFolder + "/" + name);
    }
    return sockets;
}

/// Removes the path when it is a socket: called once the kernel refused a
/// connection to it, so no process is bound to it any more.
void removeDeadSocket(const std::string& iPath)
{
    struct stat info = {};
    if (::lstat(iPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(iPath.c_str());
}

/// Removes the sockets nobody is bound to any more (processes that died or
/// never removed theirs): a datagram socket's connect is refused for those
/// and sends nothing to the living.
void removeDeadSockets(const std::string& iFolder)
{
    for (const std::string& path : listSockets(iFolder))
    {
        sockaddr_un address;
        if (!makeAddress(path, address))
            continue;
        const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return;
        if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
            errno == ECONNREFUSED)
            removeDeadSocket(path);
        ::close(probe);
    }
}

} // namespace

cUnixBroadcastTransport::cUnixBroadcastTransport(const std::string& iFolder) : fFolder(iFolder)
{
    prepareFolder(fFolder);
    removeDeadSockets(fFolder);
    // The name depends on the pid alone, so a process may hold one transport per folder at a time;
    // a second would take over the first one's path.
    fSocketPath = fFolder + "/" + std::to_string(::getpid()) + kSocketSuffix;
    sockaddr_un address;
    if (!makeAddress(fSocketPath, address))
        throw std::runtime_error("broadcast socket path too long: " + fSocketPath);

    fSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fSocket < 0)
        throw std::runtime_error(systemError("broadcast socket"));
    const int on = 1;
    // A socket of a dead process with our pid would block the bind.
    ::unlink(fSocketPath.c_str());
    // SO_PASSCRED comes before bind because a peer can send as soon as the name exists, and
    // receiveLoop drops a datagram that carries no credentials.
    if (::setsockopt(fSocket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        ::bind(fSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        const std::string reason = systemError("broadcast socket " + fSocketPath);
        ::close(fSocket);
        throw std::runtime_error(reason);
    }
    ::chmod(fSocketPath.c_str(), 0600);
    fWakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (fWakeFd < 0)
    {
        const std::string reason = systemError("broadcast wake-up");
        ::close(fSocket);
        ::unlink(fSocketPath.c_str());
        throw std::runtime_error(reason);
    }
    fThread = std::thread([this] { receiveLoop(); });
}

cUnixBroadcastTransport::~cUnixBroadcastTransport()
{
    const uint64_t one = 1;
    if (::write(fWakeFd, &one, sizeof(one)) < 0)
        tracePrintf("cUnixBroadcastTransport: cannot wake the receiver");
    // The join precedes the closes so that the thread cannot poll a descriptor that was closed or
    // already reused for something else.
    if (fThread.joinable())
        fThread.join();
    ::close(fWakeFd);
    ::close(fSocket);
    ::unlink(fSocketPath.c_str());
}

void cUnixBroadcastTransport::send(const std::string& iMessage)
{
    if (iMessage.size() > kMaxMessageBytes)
    {
        tracePrintf("cUnixBroadcastTransport: message of %zu bytes not sent", iMessage.size());
        return;
    }
    const std::vector<std::string> targets = listSockets(fFolder);
    if (targets.empty())
    {
        // The folder (or our socket in it) went away, cleaned up under us:
        // this process at least still hears its own broadcast.
        deliverBroadcastMessage(iMessage);
        return;
    }
    for (const std::string& target : targets)
    {
        sockaddr_un address;
        if (!makeAddress(target, address))
            continue;
        // Never wait for a slow receiver: the caller is the message thread.
        if (::sendto(fSocket, iMessage.data(), iMessage.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof(address)) >= 0)
            continue;
        // A refused send means the owner has gone. Other failures, such as EAGAIN from a full
        // receive queue, lose the text for that peer only and the loop goes on.
        if (errno == ECONNREFUSED)
            removeDeadSocket(target);
        else if (isTraceEnabled())
            tracePrintf("cUnixBroadcastTransport: %s", systemError("send to " + target).c_str());
    }
}

void cUnixBroadcastTransport::receiveLoop()
{
    // One byte above the send limit, so a text of exactly 60000 bytes fits; a datagram over 60001
    // bytes is cut by the kernel and flagged MSG_TRUNC.
    std::vector<char> buffer(kMaxMessageBytes + 1);
    for (;;)
    {
        pollfd waits[2] = {{fSocket, POLLIN, 0}, {fWakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so shutdown wins over waiting datagrams, which stay unread.
        if (waits[1].revents != 0)
            return;
        if ((waits[0].revents & POLLIN) == 0)
            continue;

        iovec part = {buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        // Built afresh for each datagram because recvmsg overwrites msg_controllen and msg_flags
        // with what it found.
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t size = ::recvmsg(fSocket, &message, MSG_DONTWAIT);
        // A failed read or a cut text is skipped; a size of 0 is a valid empty text and goes on.
        if (size < 0 || (message.msg_flags & MSG_TRUNC) != 0)
            continue;
        // Stays false when no credentials arrive, so a datagram without a known sender is dropped.
        bool fromUs = false;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header))
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS)
            {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
                fromUs = credentials.uid == ::getuid();
            }
        if (fromUs)
            deliverBroadcastMessage(std::string(buffer.data(), static_cast<size_t>(size)));
    }
}

std::string defaultBroadcastFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; otherwise the folder would land in the root directory.
    if (runtime != nullptr && runtime[0] != '\0')
        return std::string(runtime) + "/pevrel-broadcast";
    return "/tmp/pevrel-broadcast-" + std::to_string(::getuid());
}

void installDefaultBroadcastTransport()
{
    // The folder is worked out when the factory runs, not here, so the environment at that moment
    // decides.
    setBroadcastTransportFactory([]() -> std::shared_ptr<iBroadcastTransport> {
        return std::make_shared<cUnixBroadcastTransport>(defaultBroadcastFolder());
    });
}
