// This file implements the engine's composition of its line and meter.
#include "meter/Engine.h"

#include "core/DataPaths.h"
#include "link/LinkLibrary.h"

namespace tr {

namespace {

// Fills in the paths the caller left empty, then composes one line with one meter and passes
// opening and closing on to them. The completed m_options feeds both the line and the meter, so it
// has to stay declared ahead of them in the class.
EngineOptions withDefaults(EngineOptions o)
{
    if (o.sampleDbPath.isEmpty())
        o.sampleDbPath = defaultSampleDbPath();
    if (o.linkLibraryPath.isEmpty())
        o.linkLibraryPath = LinkLibrary::defaultPath();
    return o;
}

} // namespace

Engine::Engine(const Clock& clock, EngineOptions options)
    : m_clock(clock), m_options(withDefaults(std::move(options))),
      m_line(clock,
             LineOptions{m_options.linkLibraryPath, m_options.link, m_options.linkThread, {}, {}}),
      m_meter(m_line, clock, MeterOptions{m_options.sampleDbPath})
{
}

void Engine::start()
{
    m_line.start();
    m_meter.start();
}

void Engine::openLink(const LinkSettings& settings, const LineTarget& target)
{
    // Below FirstBoundPort an empty target is set, so that one from an earlier opening does not
    // linger. Target and meter settings are in place before the line opens.
    m_line.setTarget(settings.port >= FirstBoundPort ? target : LineTarget{});
    m_meter.useLink(settings);
    m_line.open(settings);
}

void Engine::closeLink()
{
    m_line.close();
}

} // namespace tr
