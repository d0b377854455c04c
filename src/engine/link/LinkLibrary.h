// This file declares the binding to the link library, loaded at run time.
#pragma once

#include <cstdint>
#include <optional>

#include <QLibrary>
#include <QString>

#include "modbus485.h"

namespace tr {

// The six calls of the link library. When the library is missing, or a name
// cannot be resolved, that call is skipped and gives nullopt. Every call is
// virtual, so tests can record what the program asked of the link.
class LinkLibrary {
public:
    explicit LinkLibrary(const QString& path);
    virtual ~LinkLibrary() = default;

    // The library next to the executable (a build tree), else in the
    // program's private library folder of an installed tree.
    static QString defaultPath();

    bool isLoaded() const { return m_lib.isLoaded(); }
    // Whether a library was asked for and could not be loaded: then no call
    // reaches a meter, and the link's state says so rather than that the
    // meter is silent. A recording fake is never missing.
    bool isMissing() const { return m_missing; }
    // Why it could not be loaded, as the system's loader says.
    const QString& loadError() const { return m_loadError; }

    virtual std::optional<int32_t> openPort(int32_t port, int32_t baud, int32_t parity);
    virtual std::optional<int32_t> closePort(int32_t port);
    virtual std::optional<int32_t> readInputRegisters(int32_t port, int32_t address, int32_t first,
                                                      int32_t* dest);
    virtual std::optional<int32_t> readHoldingRegisters(int32_t port, int32_t address,
                                                        int32_t first, int32_t* dest);
    // The input's state, or nullopt when the read failed.
    virtual std::optional<int32_t> readDiscreteInput(int32_t port, int32_t address, int32_t input);
    virtual std::optional<int32_t> writeRegister(int32_t port, int32_t address, int32_t reg,
                                                 int32_t value);

    // Calls a library may lack, in which case they give nullopt and the
    // six calls still serve numbered serial ports. Port 256..511 is bound to
    // a device path or a Modbus TCP gateway; the six calls then work on it.
    virtual std::optional<int32_t> openDevice(int32_t port, const QString& path, int32_t baud,
                                              int32_t parity);
    virtual std::optional<int32_t> openTcp(int32_t port, const QString& host, int32_t tcpPort);
    // A transparent serial server: RTU frames over a TCP connection.
    virtual std::optional<int32_t> openRtuOverTcp(int32_t port, const QString& host,
                                                  int32_t tcpPort);
    virtual std::optional<int32_t> setResponseTimeout(int32_t port, int32_t ms);
    // Both relays in one request into dest[0..1].
    virtual std::optional<int32_t> readRelays(int32_t port, int32_t address, int32_t* dest);
    bool readsRelaysTogether() const { return m_get1x2 != nullptr; }

    // The frames of every port, handed to fn on the link threads (see
    // SetTrace_Modbus); a null fn ends tracing.
    using TraceFn = void (*)(void*, int32_t, int32_t, int32_t, const uint8_t*, int32_t);
    virtual std::optional<int32_t> setTrace(TraceFn fn, void* context);

    // What port's last call met (the library's MB485_ERR_* codes), or nullopt
    // when the library cannot tell.
    virtual std::optional<int32_t> lastError(int32_t port);
    // The meter's exception code when port's last call met an exception
    // reply, else 0; nullopt when the library cannot tell.
    virtual std::optional<int32_t> lastException(int32_t port);

    // What port is opened on (a device's path, a gateway's host:port), or
    // nullopt when the library cannot tell.
    virtual std::optional<QString> devicePath(int32_t port);

    static constexpr int32_t Failed = MB485_FAILED; // the library's result for a failed call

protected:
    LinkLibrary() = default; // no library: for recording fakes in tests

private:
    using OpenFn = int32_t (*)(int32_t, int32_t, int32_t);
    using CloseFn = int32_t (*)(int32_t);
    using ReadFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t*);
    using BitFn = int32_t (*)(int32_t, int32_t, int32_t);
    using WriteFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
    using ErrorFn = int32_t (*)(int32_t);
    using OpenDeviceFn = int32_t (*)(int32_t, const char*, int32_t, int32_t);
    using OpenTcpFn = int32_t (*)(int32_t, const char*, int32_t);
    using TimeoutFn = int32_t (*)(int32_t, int32_t);

    QLibrary m_lib;
    bool m_missing = false;
    QString m_loadError;
    OpenFn m_open = nullptr;
    CloseFn m_close = nullptr;
    ReadFn m_get3x = nullptr;
    ReadFn m_get4x = nullptr;
    BitFn m_get1x = nullptr;
    WriteFn m_set4x = nullptr;
    ErrorFn m_lastError = nullptr;
    ErrorFn m_lastException = nullptr;
    OpenDeviceFn m_openDevice = nullptr;
    OpenTcpFn m_openTcp = nullptr;
    OpenTcpFn m_openRtuOverTcp = nullptr;
    TimeoutFn m_setTimeout = nullptr;
    ReadFn m_get1x2 = nullptr;
    using SetTraceFn = int32_t (*)(TraceFn, void*);
    SetTraceFn m_setTrace = nullptr;
    using DeviceFn = int32_t (*)(int32_t, char*, int32_t);
    DeviceFn m_device = nullptr;
};

} // namespace tr
