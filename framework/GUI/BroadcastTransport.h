#pragma once
// Broadcasts between the processes of one user on Linux, where JUCE's
// inter-application broadcast does nothing: every process that installs a
// transport binds a Unix datagram socket named after its process id in one
// per-user folder, and a broadcast is sent to every socket there (its own
// included). A receive thread hands each text to deliverBroadcastMessage.
//
// The folder is made with mode 0700 and refused when it belongs to another
// user or is open to others; a datagram is delivered only when the kernel
// vouches that its sender runs as this user. Sockets of processes that died
// are removed when a transport starts and when a send finds nobody behind
// them; a transport removes its own socket when it goes, which the default
// one does with the process's last plug-in instance.
//
// Threads: send from any thread; delivery on the transport's own thread.
#include "Instance/Broadcast.h"

#include <atomic>
#include <string>
#include <thread>

class cUnixBroadcastTransport final : public iBroadcastTransport
{
public:
    /// Longest text that fits one datagram; longer texts are not sent.
    static constexpr size_t kMaxMessageBytes = 60000;

    /// Binds this process's socket in iFolder (made 0700 when missing),
    /// after removing the sockets there that nobody is bound to.
    /// Throws std::runtime_error when the folder is unsafe or the socket
    /// cannot be bound.
    explicit cUnixBroadcastTransport(const std::string& iFolder);
    /// Stops the receive thread and removes this process's socket.
    ~cUnixBroadcastTransport() override;
    cUnixBroadcastTransport(const cUnixBroadcastTransport&) = delete;
    cUnixBroadcastTransport& operator=(const cUnixBroadcastTransport&) = delete;

    /// Sends to every socket in the folder; a text over kMaxMessageBytes is
    /// traced and dropped. Without the folder it delivers within the process.
    void send(const std::string& iMessage) override;

    const std::string& getSocketPath() const { return fSocketPath; }

private:
    void receiveLoop();

    std::string fFolder;
    std::string fSocketPath;
    int fSocket = -1;
    int fWakeFd = -1;
    std::thread fThread;
};

/// "$XDG_RUNTIME_DIR/pevrel-broadcast", or "/tmp/pevrel-broadcast-<uid>"
/// without that variable.
std::string defaultBroadcastFolder();
/// Has a cUnixBroadcastTransport over the default folder made for the
/// process's live instances (setBroadcastTransportFactory): opened with the
/// first, closed, its socket removed, with the last. When one cannot be made
/// the reason is traced and broadcasts stay within the process.
void installDefaultBroadcastTransport();
