// This file implements the run-time binding to the link library.
#include "LinkLibrary.h"

namespace tr {

// Binds six entry points of the link library at run time and wraps each in a method that returns
// nullopt when its entry point was not found. The constructor resolves the pointers once; if the
// library does not load, it returns before resolving any. Results pass through unchanged, except
// in Get_1X_Bit1.
LinkLibrary::LinkLibrary(const QString& path) : m_lib(path)
{
    if (!m_lib.load())
        return;
    // Each name is resolved on its own, so one missing export disables only its own call. The cast
    // is unchecked: the function type must match the export exactly.
    m_open = reinterpret_cast<OpenFn>(m_lib.resolve("OpenPort_Modbus"));
    m_close = reinterpret_cast<CloseFn>(m_lib.resolve("ClosePort_Modbus"));
    m_get3x = reinterpret_cast<ReadFn>(m_lib.resolve("Get_3X_D8"));
    m_get4x = reinterpret_cast<ReadFn>(m_lib.resolve("Get_4X_D16"));
    m_get1x = reinterpret_cast<BitFn>(m_lib.resolve("Get_1X_Bit1"));
    m_set4x = reinterpret_cast<WriteFn>(m_lib.resolve("Set_4X_D1"));
}

std::optional<int32_t> LinkLibrary::OpenPort_Modbus(int32_t port, int32_t baud, int32_t parity)
{
    if (!m_open)
        return std::nullopt;
    return m_open(port, baud, parity);
}

std::optional<int32_t> LinkLibrary::ClosePort_Modbus(int32_t port)
{
    if (!m_close)
        return std::nullopt;
    return m_close(port);
}

std::optional<int32_t> LinkLibrary::Get_3X_D8(int32_t port, int32_t address, int32_t first,
                                              int32_t* dest)
{
    if (!m_get3x)
        return std::nullopt;
    return m_get3x(port, address, first, dest);
}

std::optional<int32_t> LinkLibrary::Get_4X_D16(int32_t port, int32_t address, int32_t first,
                                               int32_t* dest)
{
    if (!m_get4x)
        return std::nullopt;
    return m_get4x(port, address, first, dest);
}

std::optional<int32_t> LinkLibrary::Get_1X_Bit1(int32_t port, int32_t address, int32_t input)
{
    if (!m_get1x)
        return std::nullopt;
    const int32_t r = m_get1x(port, address, input);
    // Failed is folded into nullopt because Met1 stores any value it gets as an alarm bit.
    if (r == Failed)
        return std::nullopt;
    return r;
}

std::optional<int32_t> LinkLibrary::Set_4X_D1(int32_t port, int32_t address, int32_t reg,
                                              int32_t value)
{
    if (!m_set4x)
        return std::nullopt;
    // The raw code is kept, since the parameter editor compares it with Failed to decide on a
    // second try.
    return m_set4x(port, address, reg, value);
}

} // namespace tr
