// This file implements the notifications to a service manager.
#include "app/ServiceNotifier.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tr {

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent)
{
    if (const char* socket = std::getenv("NOTIFY_SOCKET"))
        m_socket = socket;
    // The watchdog is this process's only when WATCHDOG_PID, if set, names
    // it: a child that inherited the variables must not keep it.
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    const bool ours = !pid || std::strtoll(pid, nullptr, 10) == ::getpid();
    if (usec && ours && isListened()) {
        char* end = nullptr;
        const long long us = std::strtoll(usec, &end, 10);
        if (end && *end == '\0' && us > 0)
            m_watchdogMs = int(std::min<long long>(us / 1000, 24LL * 3600 * 1000));
    }
    if (m_watchdogMs > 0) {
        // Kept from the event loop: a loop that hangs stops keeping it,
        // and the manager restarts the service.
        m_watchdog.setInterval(std::max(1, m_watchdogMs / 2));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        m_watchdog.start();
    }
}

void ServiceNotifier::allPartsAwaited(const QByteArray& status)
{
    m_armed = true;
    m_readyText = status;
    if (m_waiting == 0 && !m_ready) {
        m_ready = true;
        send("READY=1\nSTATUS=" + m_readyText);
    }
}

void ServiceNotifier::partReported()
{
    --m_waiting;
    if (m_armed)
        allPartsAwaited(m_readyText);
}

void ServiceNotifier::stopping(const QByteArray& status)
{
    send("STOPPING=1\nSTATUS=" + status);
}

bool ServiceNotifier::send(const QByteArray& state) const
{
    if (m_socket.isEmpty())
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path, or a name in the abstract namespace written with a leading @.
    if (m_socket.size() < 2 || size_t(m_socket.size()) > sizeof address.sun_path ||
        (m_socket[0] != '/' && m_socket[0] != '@'))
        return false;
    std::memcpy(address.sun_path, m_socket.constData(), size_t(m_socket.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(m_socket.size()));
    if (m_socket[0] == '/')
        ++length; // and its terminating zero
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent;
    do
        sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), length);
    while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == state.size();
}

} // namespace tr
