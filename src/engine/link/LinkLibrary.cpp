// This file implements the run-time binding to the link library.
#include "link/LinkLibrary.h"

#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "core/MeterRegisters.h"

#ifndef TR8420P_PRIVATE_LIBDIR_FROM_BIN
// Loads the link library at run time and forwards the program's calls to it through function
// pointers. The constructor loads the file and resolves each name once; afterwards every call
// tests its pointer and gives nullopt when it is null. Otherwise the library's own number comes
// back, so a result that holds a value may still report a failure. Only readDiscreteInput and
// devicePath also turn a failed call into nullopt.
#define TR8420P_PRIVATE_LIBDIR_FROM_BIN "../lib/tr8420p"
#endif

namespace tr {

// Only checks that a file exists, not that it loads. The folder is taken relative to the
// executable's: from /usr/bin, the default gives /usr/bin/../lib/tr8420p/libmodbus485.so.
QString LinkLibrary::defaultPath()
{
    const QString name = QStringLiteral("/libmodbus485.so");
    const QString bin = QCoreApplication::applicationDirPath();
    const QString beside = bin + name;
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = bin + QStringLiteral("/" TR8420P_PRIVATE_LIBDIR_FROM_BIN) + name;
    // With neither file there, the path beside the executable is returned all the same, so that
    // the load fails with a path to name in its message.
    return QFileInfo::exists(installed) ? installed : beside;
}

LinkLibrary::LinkLibrary(const QString& path) : m_lib(path)
{
    if (!m_lib.load()) {
        // Said once on standard error (the window shows it as the link's
        // state), since every later call is skipped.
        m_missing = true;
        m_loadError = m_lib.errorString();
        const QByteArray line = QStringLiteral("tr8420p: cannot load the link library %1: %2\n")
                                    .arg(path, m_loadError)
                                    .toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        // All function pointers are still null here, which is what makes each later call give
        // nullopt.
        return;
    }
    // resolve gives null for a name the library lacks, which disables that call alone. The casts
    // are unchecked: each pointer type must match the function's real signature, or the call goes
    // wrong at run time.
    m_open = reinterpret_cast<OpenFn>(m_lib.resolve("OpenPort_Modbus"));
    m_close = reinterpret_cast<CloseFn>(m_lib.resolve("ClosePort_Modbus"));
    m_get3x = reinterpret_cast<ReadFn>(m_lib.resolve("Get_3X_D8"));
    m_get4x = reinterpret_cast<ReadFn>(m_lib.resolve("Get_4X_D16"));
    m_get1x = reinterpret_cast<BitFn>(m_lib.resolve("Get_1X_Bit1"));
    m_set4x = reinterpret_cast<WriteFn>(m_lib.resolve("Set_4X_D1"));
    m_lastError = reinterpret_cast<ErrorFn>(m_lib.resolve("GetLastError_Modbus"));
    m_lastException = reinterpret_cast<ErrorFn>(m_lib.resolve("GetLastException_Modbus"));
    m_openDevice = reinterpret_cast<OpenDeviceFn>(m_lib.resolve("OpenDevice_Modbus"));
    m_openTcp = reinterpret_cast<OpenTcpFn>(m_lib.resolve("OpenTcp_Modbus"));
    m_openRtuOverTcp = reinterpret_cast<OpenTcpFn>(m_lib.resolve("OpenRtuOverTcp_Modbus"));
    m_setTimeout = reinterpret_cast<TimeoutFn>(m_lib.resolve("SetTimeout_Modbus"));
    // This pointer also decides readsRelaysTogether, which tells whether both relays can be read
    // in one request.
    m_get1x2 = reinterpret_cast<ReadFn>(m_lib.resolve("Get_1X_D2"));
    m_setTrace = reinterpret_cast<SetTraceFn>(m_lib.resolve("SetTrace_Modbus"));
    m_device = reinterpret_cast<DeviceFn>(m_lib.resolve("GetDevice_Modbus"));
}

std::optional<QString> LinkLibrary::devicePath(int32_t port)
{
    if (!m_device)
        return std::nullopt;
    char path[4096];
    // A negative result means no path was given, so the buffer is not read; otherwise it is read
    // up to its terminating zero.
    if (m_device(port, path, int32_t(sizeof path)) < 0)
        return std::nullopt;
    return QFile::decodeName(path);
}

std::optional<int32_t> LinkLibrary::openPort(int32_t port, int32_t baud, int32_t parity)
{
    if (!m_open)
        return std::nullopt;
    // The number is passed on unjudged: a refused open also comes back as a value, not as nullopt.
    return m_open(port, baud, parity);
}

std::optional<int32_t> LinkLibrary::closePort(int32_t port)
{
    if (!m_close)
        return std::nullopt;
    return m_close(port);
}

std::optional<int32_t> LinkLibrary::readInputRegisters(int32_t port, int32_t address, int32_t first,
                                                       int32_t* dest)
{
    // On nullopt from here dest has not been written, so the caller must not use its contents as
    // readings.
    if (!m_get3x)
        return std::nullopt;
    return m_get3x(port, address, first, dest);
}

std::optional<int32_t> LinkLibrary::readHoldingRegisters(int32_t port, int32_t address,
                                                         int32_t first, int32_t* dest)
{
    if (!m_get4x)
        return std::nullopt;
    return m_get4x(port, address, first, dest);
}

std::optional<int32_t> LinkLibrary::readDiscreteInput(int32_t port, int32_t address, int32_t input)
{
    if (!m_get1x)
        return std::nullopt;
    const int32_t r = m_get1x(port, address, input);
    // The library returns the input's state and its failure mark in the same number, so the mark
    // is taken out here and a caller cannot mistake it for a state.
    if (r == Failed)
        return std::nullopt;
    return r;
}

std::optional<int32_t> LinkLibrary::writeRegister(int32_t port, int32_t address, int32_t reg,
                                                  int32_t value)
{
    if (!m_set4x)
        return std::nullopt;
    return m_set4x(port, address, reg, value);
}

std::optional<int32_t> LinkLibrary::lastError(int32_t port)
{
    // nullopt means that the library cannot tell, which differs from a code saying that there was
    // no error.
    if (!m_lastError)
        return std::nullopt;
    return m_lastError(port);
}

std::optional<int32_t> LinkLibrary::lastException(int32_t port)
{
    if (!m_lastException)
        return std::nullopt;
    return m_lastException(port);
}

std::optional<int32_t> LinkLibrary::openDevice(int32_t port, const QString& path, int32_t baud,
                                               int32_t parity)
{
    if (!m_openDevice)
        return std::nullopt;
    // The encoded path is a temporary that lives until the call returns. File names use the
    // system's file name encoding, while host names below are passed as UTF-8.
    return m_openDevice(port, QFile::encodeName(path).constData(), baud, parity);
}

std::optional<int32_t> LinkLibrary::openTcp(int32_t port, const QString& host, int32_t tcpPort)
{
    if (!m_openTcp)
        return std::nullopt;
    return m_openTcp(port, host.toUtf8().constData(), tcpPort);
}

std::optional<int32_t> LinkLibrary::openRtuOverTcp(int32_t port, const QString& host,
                                                   int32_t tcpPort)
{
    if (!m_openRtuOverTcp)
        return std::nullopt;
    return m_openRtuOverTcp(port, host.toUtf8().constData(), tcpPort);
}

std::optional<int32_t> LinkLibrary::setResponseTimeout(int32_t port, int32_t ms)
{
    if (!m_setTimeout)
        return std::nullopt;
    return m_setTimeout(port, ms);
}

std::optional<int32_t> LinkLibrary::readRelays(int32_t port, int32_t address, int32_t* dest)
{
    if (!m_get1x2)
        return std::nullopt;
    // The first input is fixed at Relay1, and dest needs room for two values.
    return m_get1x2(port, address, int32_t(DiscreteInput::Relay1), dest);
}

std::optional<int32_t> LinkLibrary::setTrace(TraceFn fn, void* context)
{
    if (!m_setTrace)
        return std::nullopt;
    // fn and context are handed on as they are and not kept here; the caller has to keep context
    // valid for as long as fn may be called with it.
    return m_setTrace(fn, context);
}

} // namespace tr
