// This file implements the window over a line of several meters.
#include "ui/main/OverviewWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "station/Station.h"
#include "ui/common/AppIcon.h"
#include "ui/common/Look.h"
#include "ui/overview/LineOverview.h"

namespace tr {

namespace {

// Places in twips, in the main window's client area of 15360 × 11415.
constexpr int Margin = 120;
constexpr int LinesTop = 90;
constexpr int LinesHeight = 330;
// The lines label ends at 90 + 330 = 420, which leaves a gap of 90 above the tiles.
constexpr int TilesTop = 510;
constexpr int BottomHeight = 600;
constexpr int ExitWidth = 1335;
constexpr int ExitHeight = 450;

// "8N1": the character format, 8 data bits, the parity and one stop bit.
QString frameFormat(ParityCode p)
{
    // Only the parity letter varies; the 8 data bits and the single stop bit are fixed text.
    return QStringLiteral("8") + QChar::fromLatin1(parityLetter(p)) + u'1';
}

} // namespace

// Builds one line's budget sentence for the tooltip here and for the main window's note and link
// details. Being a free function, it borrows OverviewWindow::tr, so its strings are translated in
// that class's context.
QString lineBudgetText(const StationLine& line)
{
    const LineSpec& l = line.spec();
    const LineBudget& b = line.budget();
    QString text;
    // Measured figures are tested first, so a Modbus TCP line also shows them once it has some.
    // Until then such a line gets a text without times, while a serial line shows its budget
    // beside its baud rate and frame format.
    if (b.measured)
        text = OverviewWindow::tr("%1：%2 台仪表；实测每台每轮占线 %3 ms，本线每秒可带 %4 台仪表")
                   .arg(line.label())
                   .arg(l.addresses.size())
                   .arg(b.msPerMeter, 0, 'f', 1)
                   .arg(b.metersPerSecond);
    else if (l.isModbusTcp())
        text = OverviewWindow::tr("%1：Modbus TCP，%2 台仪表；测得交换时间之前每秒询问一次")
                   .arg(line.label())
                   .arg(l.addresses.size());
    else
        text = OverviewWindow::tr("%1：%2 bit/s %3，%4 台仪表；每台每秒占线 %5 ms，"
                                  "本线每秒可带 %6 台仪表")
                   .arg(line.label())
                   .arg(bitsPerSecond(l.baud))
                   .arg(frameFormat(l.parity))
                   .arg(l.addresses.size())
                   .arg(b.msPerMeter, 0, 'f', 1)
                   .arg(b.metersPerSecond);
    // This is added to whichever text was chosen above. A period of exactly 1000 ms adds nothing;
    // 1500 ms adds that each meter is asked every 1500 ms.
    if (b.periodMs > 1000)
        text += OverviewWindow::tr("；仪表超出一秒的线路容量，每台每 %1 ms 询问一次，"
                                   "记录仍每秒一条")
                    .arg(b.periodMs);
    return text;
}

OverviewWindow::OverviewWindow(const Station& station, QWidget* parent)
    : QWidget(parent), m_station(station)
{
    setObjectName(QStringLiteral("overviewWindow"));
    setWindowTitle(tr("TR8420P 系列交流电压电流表"));
    setWindowIcon(appIcon());
    // Qt::CustomizeWindowHint drops the default title bar hints, so just the ones listed apply and
    // no maximize button is requested.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(px(ClientWidth), px(ClientHeight));
    setFont(uiFont(9));

    m_lines = new QLabel(this);
    m_lines->setObjectName(QStringLiteral("linesLabel"));
    m_lines->setFont(uiFont(10.5));
    m_lines->setGeometry(px(Margin), px(LinesTop), px(ClientWidth - 2 * Margin), px(LinesHeight));
    m_lines->setText(linesText());
    m_lines->setToolTip(budgetDetails());

    m_overview = new LineOverview(this);
    m_overview->setGeometry(px(Margin), px(TilesTop), px(ClientWidth - 2 * Margin),
                            px(ClientHeight - TilesTop - BottomHeight));
    std::vector<OverviewEntry> entries;
    // Entries follow the station's order, so entry i is station meter i. Each holds a pointer to
    // the station's own meter object, which must therefore outlive its use by the tiles.
    for (int i = 0; i < station.meterCount(); ++i) {
        const StationMeter& m = station.meter(i);
        entries.push_back({m.identity().id(), int(m.address()), &m.meter()});
    }
    m_overview->setEntries(std::move(entries));
    m_overview->setCurrentIndex(0);

    // Centres the note and the button in the bottom strip: 11415 - 600 + (600 - 450) / 2 = 10890.
    // Across, the note ends at 13785 and the button starts at 13905, one margin apart.
    const int bottomTop = ClientHeight - BottomHeight + (BottomHeight - ExitHeight) / 2;
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("overviewNote"));
    m_note->setGeometry(px(Margin), px(bottomTop), px(ClientWidth - 3 * Margin - ExitWidth),
                        px(ExitHeight));
    // An empty text selects the key hint. The call needs m_note, so it comes after the label is
    // created.
    showNote(QString());

    m_exitButton = new QPushButton(tr("退出"), this);
    m_exitButton->setObjectName(QStringLiteral("overviewExitButton"));
    m_exitButton->setGeometry(px(ClientWidth - Margin - ExitWidth), px(bottomTop), px(ExitWidth),
                              px(ExitHeight));
    // Without a focus policy the button cannot take the keyboard from the tiles, whether by Tab or
    // by a click.
    m_exitButton->setFocusPolicy(Qt::NoFocus);

    connect(m_overview, &LineOverview::meterChosen, this, &OverviewWindow::meterChosen);
    // What the lines' exchanges are measured to take, as it changes.
    connect(&station, &Station::lineScheduleChanged, this,
            [this] { m_lines->setToolTip(budgetDetails()); });
    // The button and Esc raise the same signal; this window does not end the program itself.
    connect(m_exitButton, &QPushButton::clicked, this, &OverviewWindow::exitRequested);
}

QString OverviewWindow::linesText() const
{
    QStringList parts;
    for (int i = 0; i < m_station.lineCount(); ++i) {
        const StationLine& line = m_station.line(i);
        const LineSpec& l = line.spec();
        // A Modbus TCP line has no baud rate of its own to show.
        if (l.isModbusTcp())
            parts << tr("%1  Modbus TCP  %2 台仪表").arg(line.label()).arg(l.addresses.size());
        else
            parts << tr("%1  %2 bit/s %3  %4 台仪表")
                         .arg(line.label())
                         .arg(bitsPerSecond(l.baud))
                         .arg(frameFormat(l.parity))
                         .arg(l.addresses.size());
    }
    return parts.join(QStringLiteral("    "));
}

// One sentence per line of the station, built afresh on each call, so the tooltip follows the
// current budgets.
QString OverviewWindow::budgetDetails() const
{
    QStringList parts;
    for (int i = 0; i < m_station.lineCount(); ++i)
        parts << lineBudgetText(m_station.line(i));
    return parts.join(u'\n');
}

// This only lifts the refusal in closeEvent; the window stays up until something closes it.
void OverviewWindow::allowClose()
{
    m_keepOpen = false;
}

// The main window's exit tick passes its saving message here while records wait; an empty text
// brings the key hint back.
void OverviewWindow::showNote(const QString& text)
{
    m_note->setText(text.isEmpty() ? tr("方向键、Home、End、PgUp、PgDn 或键入地址选择仪表，"
                                        "回车或单击显示该仪表；Esc 退出")
                                   : text);
}

void OverviewWindow::keyPressEvent(QKeyEvent* e)
{
    // The overview leaves Esc to its window: here it is the exit command,
    // as on the main window of a single meter.
    if (e->key() == Qt::Key_Escape) {
        emit exitRequested();
        // Returning before the base class call keeps the press from being passed on to a parent
        // widget.
        return;
    }
    QWidget::keyPressEvent(e);
}

void OverviewWindow::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Focus is given on every show, so the selection keys work at once, also after coming back
    // from a meter's window.
    m_overview->setFocus();
}

void OverviewWindow::closeEvent(QCloseEvent* e)
{
    // While m_keepOpen is set, the title bar's close button and calls to close() are both refused;
    // allowClose must come first.
    if (m_keepOpen)
        e->ignore();
    else
        e->accept();
}

} // namespace tr
