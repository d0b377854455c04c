// This file implements the bottom row.
#include "ui/main/BottomRow.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "ui/common/Look.h"

namespace tr {

namespace {

constexpr int Top = 10680; // the row's place in the window, in twips

} // namespace

BottomRow::BottomRow(QWidget* parent) : QWidget(parent)
{
    place(this, 0, Top, ClientWidth, ClientHeight - Top);
    const QFont alarmFont = uiFont(9, false, true);
    m_relays[0] = makeValueLabel(this, 210, 10830 - Top, 1005, 285, RelayOpenBack, alarmFont);
    m_relays[1] = makeValueLabel(this, 1320, 10830 - Top, 1005, 285, RelayOpenBack, alarmFont);
    m_relays[0]->setObjectName(QStringLiteral("relay0"));
    m_relays[1]->setObjectName(QStringLiteral("relay1"));
    // "报警状态" at its full height: its design place (y 11220) runs 60
    // twips past the client area, where the window's edge and the row's cut
    // the text in half, so the box ends at the client area's bottom edge.
    auto* caption =
        makeLabel(this, tr("报警状态"), 870, ClientHeight - 255 - Top, 1035, 255, 0xFF00FF);
    caption->setObjectName(QStringLiteral("alarmCaption"));

    const QFont buttonFont = uiFont(10.5);
    auto* frame = makeFrame(this, QString(), 5670, 0, 9525, 705);
    m_editorButton = makeButton(frame, tr("参数设置"), 180, 180, 1095, 405, buttonFont);
    m_editorButton->setObjectName(QStringLiteral("editorButton"));
    m_editorButton->setEnabled(false);
    m_exitButton = makeButton(frame, tr("退出"), 8250, 180, 1095, 405, buttonFont);
    m_exitButton->setObjectName(QStringLiteral("exitButton"));
    // Functions the meter's other tools offer; not part of this program.
    auto* curves = makeButton(frame, tr("曲线设置"), 2197, 180, 1095, 405, buttonFont);
    m_calibrationButton = makeButton(frame, tr("参数校准"), 4214, 180, 1095, 405, buttonFont);
    m_calibrationButton->setObjectName(QStringLiteral("calibrationButton"));
    auto* correction = makeButton(frame, tr("输出校正"), 6231, 180, 1095, 405, buttonFont);
    for (auto* b : {curves, m_calibrationButton, correction})
        b->hide();

    // The link's and the store's state, between the relays and the buttons.
    const QFont statusFont = uiFont(9, true, false);
    m_linkStatus = makeLabel(this, QString(), 2430, 10740 - Top, 3150, 285);
    m_linkStatus->setObjectName(QStringLiteral("linkStatus"));
    m_linkStatus->setFont(statusFont);
    m_linkStatus->setAlignment(Qt::AlignCenter);
    setBorder(m_linkStatus);
    m_linkStatus->installEventFilter(this);
    m_storeStatus = makeLabel(this, QString(), 2430, 11070 - Top, 3150, 285, 0xC00000);
    m_storeStatus->setObjectName(QStringLiteral("storeStatus"));
    m_storeStatus->setFont(statusFont);
    m_storeStatus->setAlignment(Qt::AlignCenter);
    m_storeStatus->hide();

    connect(m_editorButton, &QPushButton::clicked, this, &BottomRow::editorRequested);
    connect(m_exitButton, &QPushButton::clicked, this, &BottomRow::exitRequested);
}

void BottomRow::setRelays(const std::array<int32_t, RelayCount>& relays)
{
    static const QString texts[RelayCount][2] = {{tr("报警1闭合"), tr("报警1断开")},
                                                 {tr("报警2闭合"), tr("报警2断开")}};
    for (int i = 0; i < RelayCount; ++i) {
        const bool closed = relays[size_t(i)] != 0;
        setTextIfChanged(m_relays[size_t(i)], texts[i][closed ? 0 : 1]);
        setBackColor(m_relays[size_t(i)], rgb(closed ? RelayClosedBack : RelayOpenBack));
    }
}

void BottomRow::setRelaysStale(bool stale)
{
    for (QLabel* l : m_relays)
        setTextColor(l, rgb(stale ? StaleText : 0x000000));
}

void BottomRow::setLinkStatus(const QString& text, bool ok, std::function<QString()> details)
{
    setTextIfChanged(m_linkStatus, text);
    setTextColor(m_linkStatus, rgb(ok ? LinkOkText : LinkTroubleText));
    setBackColor(m_linkStatus, rgb(ok ? LinkOkBack : LinkTroubleBack));
    m_linkDetails = std::move(details);
}

void BottomRow::setStoreStatus(const QString& text, const QString& details, bool trouble)
{
    setTextIfChanged(m_storeStatus, text);
    m_storeStatus->setToolTip(details);
    setTextColor(m_storeStatus, rgb(trouble ? 0xC00000 : LinkOkText));
    setBackColor(m_storeStatus, rgb(trouble ? 0xFFE0E0 : LinkOkBack));
    m_storeStatus->setVisible(!text.isEmpty());
}

bool BottomRow::eventFilter(QObject* watched, QEvent* e)
{
    // The counters are put into words only when the operator asks for them.
    if (watched == m_linkStatus && e->type() == QEvent::ToolTip && m_linkDetails)
        m_linkStatus->setToolTip(m_linkDetails());
    if (watched == m_linkStatus && e->type() == QEvent::MouseButtonDblClick)
        emit trafficRequested();
    return false;
}

void BottomRow::setLinkOpen(bool open)
{
    m_editorButton->setEnabled(open);
    m_calibrationButton->setEnabled(open);
}

} // namespace tr
