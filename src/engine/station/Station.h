// This file declares a station: the one composition of what a front end
// runs. From a list of line specs and the MQTT settings it builds the lines,
// the meters on them (each with its identity, store and logger), one
// publisher per meter, the lock of the data folder, and the wait for the
// records not yet stored when the program stops. The window and the headless
// logger are front ends of a station; it needs no widgets.
#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "core/Clock.h"
#include "core/MeterIdentity.h"
#include "core/MeterState.h"
#include "core/ProgramSettings.h"
#include "link/Line.h"
#include "link/LineBudget.h"
#include "meter/Meter.h"
#include "publish/MqttPublisher.h"
#include "publish/MqttSettings.h"
#include "store/DataFolderLock.h"
#include "store/StoreStatus.h"

namespace tr {

class LinkLibrary;
class MqttHub;
class StorePool;

// How a station's lines ask their meters.
enum class StationPolling {
    // The window's schedule: a poll every 500 ms, the parameters with each.
    Window,
    // The logger's: every meter its record each second within what the
    // line's wire carries (a longer period when it carries fewer), the
    // parameters every ten seconds, a silent meter asked again every 10 s.
    Logger,
};

struct StationOptions {
    StationPolling polling = StationPolling::Logger;
    QString linkLibraryPath; // the link library to load; empty: the default
    // A link library to use instead of loading one (tests).
    std::shared_ptr<LinkLibrary> link;
    // The lines' exchanges run on threads of their own, so that nothing
    // waits on the wire; tests of the program's own logic may run them on
    // the calling thread instead.
    bool linkThread = true;
    // The sample database of a meter alone; empty: its identity's.
    QString aloneSampleDbPath;
    // Publishing while mqtt.enabled: a meter alone has a publisher of its
    // own; several share one connection (MqttHub).
    MqttSettings mqtt;
    // The meters' records are committed together every this many seconds.
    int commitIntervalS = 1;
};

// One line of a station, as built from its spec.
class StationLine {
public:
    const LineSpec& spec() const { return m_spec; }
    // How the line is named in messages: its name, com<N>, its device or
    // host:port.
    QString label() const { return m_spec.label(); }
    // What one second of its wire carries: the estimate at the start, then
    // what its exchanges are measured to take (measured).
    const LineBudget& budget() const { return m_budget; }
    // The port (a bound one of the link library for a device or a gateway),
    // baud rate and parity it is opened with.
    const LinkSettings& settings() const { return m_settings; }
    Line& line() const { return *m_line; }

private:
    friend class Station;
    LineSpec m_spec;
    LineBudget m_budget;
    LinkSettings m_settings;
    std::unique_ptr<Line> m_line;
};

// One meter of a station.
class StationMeter {
public:
    const MeterIdentity& identity() const { return m_identity; }
    int lineIndex() const { return m_lineIndex; }
    const QString& lineLabel() const { return m_lineLabel; }
    int32_t address() const { return m_identity.address(); }
    const Meter& meter() const { return *m_meter; }
    // Its own publisher while publishing runs for a meter alone; null
    // otherwise (several meters publish through the station's one
    // connection).
    const MqttPublisher* publisher() const { return m_publisher.get(); }

private:
    friend class Station;
    MeterIdentity m_identity;
    int m_lineIndex = 0;
    QString m_lineLabel;
    std::unique_ptr<Meter> m_meter;
    std::unique_ptr<MqttPublisher> m_publisher; // goes before its meter
};

class Station : public QObject {
    Q_OBJECT
public:
    Station(const Clock& clock, StationOptions options);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // What keeps lines from being built: a port named by two lines, a meter
    // listed twice; empty when nothing does.
    static QString refusal(const std::vector<LineSpec>& lines);
    // Builds the lines and their meters, once. A meter alone keeps the
    // files a single meter always had; several keep theirs apart. Empty
    // when done, else the refusal; nothing is built then.
    QString build(const std::vector<LineSpec>& lines);

    // Builds the lines anew (the operator opened other ones): what the old
    // meters took is stored first, their publishers say "offline", then the
    // new lines and meters start, polled as polling says, and are opened.
    // The data folder's lock stays. Empty when done, else why not: the
    // refusal of the lines, or records of the old meters that cannot be
    // stored now (nothing changes then).
    QString rebuild(const std::vector<LineSpec>& lines, StationPolling polling);

    int lineCount() const { return int(m_lines.size()); }
    const StationLine& line(int index) const { return *m_lines.at(size_t(index)); }
    int meterCount() const { return int(m_meters.size()); }
    const StationMeter& meter(int index) const { return *m_meters.at(size_t(index)); }
    // The meter for a front end that acts on it (writes its registers).
    Meter& meterToDrive(int index) { return *m_meters.at(size_t(index))->m_meter; }
    // The link library every line uses.
    LinkLibrary& linkLibrary() const { return *m_library; }
    const Clock& clock() const { return m_clock; }
    const StationOptions& options() const { return m_options; }

    // One program per data folder: takes the lock of the folder that holds
    // the sample databases, for as long as the station lives.
    DataFolderLock::Result lockDataFolder();
    const DataFolderLock& dataFolderLock() const { return m_lock; }

    // Creates the lines' pollers and the meters' stores and loggers (the
    // loggers tick from then on, the pollers once their port is open), and
    // starts the publishers. False, after a Problem event, when a
    // publisher cannot use its settings.
    bool start();
    // Opens every line with its spec's settings, each meter at its address.
    void openLines();
    // Opens a line anew on settings and target (a device or gateway when
    // settings.port is a bound port); its meter, the line's only one,
    // follows to settings.address, and its topics with it.
    void openLine(int index, const LinkSettings& settings, const LineTarget& target = {});
    // Opens a line anew as it was built, each meter at its address.
    void reopenLine(int index);
    void closeLine(int index);
    void closeLines();
    // The meter took a new address (a register write): it is polled,
    // written and published at that address from now on.
    void followAddress(int meterIndex, int32_t address);

    // The program is stopping: no record is taken after this second's, and
    // those taken go to the working files at once.
    void beginStop();
    // Records taken and not yet in their files, over all meters.
    int unstoredRecords() const;
    // How many meters have records not yet in their files.
    int metersWithUnstoredRecords() const;
    // Every record handed over tried and its commit announced.
    void finishStoring();
    // Each publisher says "offline" and disconnects.
    void stopPublishing();

signals:
    // A meter's link state changed (its own exchanges, not the line's).
    void linkStateChanged(int meterIndex, tr::LinkState state);
    // A meter's store: whether records reach its file, how many wait.
    void storeStatusChanged(int meterIndex, const tr::StoreStatus& status);
    // A line from a meter's publisher; meterIndex is -1 for what concerns
    // the connection that several meters share.
    void publishEvent(int meterIndex, tr::MqttPublisher::Event event, const QString& text);
    // A meter's identity changed (the window's meter on another port or
    // address): its topics are the new identity's from now on.
    void identityChanged(int meterIndex);
    // A line's exchanges were measured for the first time, or its period
    // changed with what they take (periodChanged); its budget() has the
    // figures.
    void lineScheduleChanged(int lineIndex, bool periodChanged);

private:
    // Opens a line on settings; each meter at its identity's address.
    void openOn(StationLine& line, int index);
    // The meter takes its identity; a running publisher moves to its topics.
    void rename(int meterIndex, const MeterIdentity& identity);
    bool startPublisher(int meterIndex);
    bool startHub();

    const Clock& m_clock;
    StationOptions m_options;
    std::shared_ptr<LinkLibrary> m_library;
    DataFolderLock m_lock;
    // The logger's stores, one thread per line: threads do not grow with
    // the meters. Outlives the meters.
    std::unique_ptr<StorePool> m_storeThreads;
    std::vector<std::unique_ptr<StationLine>> m_lines; // outlive their meters
    std::vector<std::unique_ptr<StationMeter>> m_meters;
    std::unique_ptr<MqttHub> m_hub; // several meters' one connection; goes before them
    bool m_started = false;
};

} // namespace tr
