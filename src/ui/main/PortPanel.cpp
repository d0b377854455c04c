// This file implements the port panel.
#include "ui/main/PortPanel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

#include "core/Numbers.h"
#include "core/ProgramSettings.h"
#include "link/LinkWorker.h"
#include "link/PortNames.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

// The leading number of a list text, rounded; nullopt keeps the setting's value.
std::optional<int32_t> listNumber(const QString& text)
{
    // Both steps can fail: a text without a leading number and a number that does not fit int32_t
    // each end as nullopt, so callers need a single check.
    const auto n = leadingNumber(text);
    return n ? roundToInt32(*n) : std::nullopt;
}

// What the port field shows for the device's item: the device's own name,
// or its whole path where the name would read as a port number (the field
// of /dev/pts/1 must not read as port 1).
QString deviceField(const QString& path)
{
    // "/dev/ttyUSB0" gives "ttyUSB0 ", while "/dev/pts/1" keeps its whole path. The space at the
    // end belongs to the result: chosenSettings compares the field with this exact text to
    // recognise the device.
    const QString name = QFileInfo(path).fileName();
    return (startsWithNumber(name) ? path : name) + u' ';
}

// The port list: each time it opens, its items say anew what each port
// reaches (an adapter may have been plugged in meanwhile).
class PortList : public QComboBox {
public:
    using QComboBox::QComboBox;
    // May stay empty; showPopup then opens the list as it is.
    std::function<void()> beforePopup;
    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        // The base class comes last because it sizes the popup from the item texts and the view's
        // minimum width, and the callback changes both.
        QComboBox::showPopup();
    }
};

// An option's caption and its place in its frame. The parity captions are translation keys that
// tr() looks up when the button is made; the baud captions are shown as they are.
struct OptionSpec {
    const char* text;
    int x, y, w, h;
};

} // namespace

PortPanel::PortPanel(QWidget* parent) : QWidget(parent)
{
    place(this, 0, 0, 12750, 630);

    auto* portFrame = makeFrame(this, tr("通讯端口选择"), 210, 0, 2115, 585, 0xFF0000);
    makeLabel(portFrame, tr("通讯端口"), 120, 240, 795, 195);
    auto* portList = new PortList(portFrame);
    // The list is a descendant of the panel and is deleted with it, so the captured pointer lasts
    // as long as the list can open.
    portList->beforePopup = [this] { describePorts(); };
    m_portList = portList;
    m_portList->setObjectName(QStringLiteral("portList"));
    m_portList->setEditable(true);
    m_portList->setInsertPolicy(QComboBox::NoInsert); // Enter takes the text, the list stays
    place(m_portList, 990, 210, 1005, 300);
    m_portList->setEditText(QStringLiteral(" "));

    auto* addressFrame = makeFrame(this, tr("模块地址"), 2220, 0, 2175, 585);
    makeLabel(addressFrame, tr("模块地址"), 120, 240, 795, 285);
    m_addressList = new QComboBox(addressFrame);
    m_addressList->setObjectName(QStringLiteral("addressList"));
    m_addressList->setEditable(true);
    m_addressList->setInsertPolicy(QComboBox::NoInsert);
    place(m_addressList, 960, 210, 1095, 300);

    auto* baudFrame = makeFrame(this, tr("波特率"), 4470, 0, 2865, 585, 0x008000);
    // The order is part of the contract: the index of a button is what pickBaud takes and what
    // chosenSettings turns into a BaudCode. Reordering the captions alone would send the wrong
    // rate.
    const OptionSpec bauds[3] = {{"4800", 180, 180, 855, 315},
                                 {"9600", 1140, 180, 675, 345},
                                 {"19200", 2010, 180, 795, 345}};
    for (int i = 0; i < 3; ++i) {
        const OptionSpec& b = bauds[i];
        auto* o = new QRadioButton(QString::fromUtf8(b.text), baudFrame);
        o->setObjectName(QStringLiteral("baudOption%1").arg(i));
        place(o, b.x, b.y, b.w, b.h);
        setTextColor(o, Qt::black);
        m_baudOptions[size_t(i)] = o;
    }

    auto* parityFrame = makeFrame(this, tr("校验方式"), 7410, 0, 3255, 585);
    // The macro only marks the captions for the translation tool, with the context that tr() uses
    // below. As with the baud rates, the index is the code: chosenSettings casts it to ParityCode.
    const OptionSpec parities[3] = {
        {QT_TRANSLATE_NOOP("tr::PortPanel", "无校验"), 120, 180, 975, 285},
        {QT_TRANSLATE_NOOP("tr::PortPanel", "奇校验"), 1200, 180, 885, 315},
        {QT_TRANSLATE_NOOP("tr::PortPanel", "偶校验"), 2250, 180, 915, 315}};
    for (int i = 0; i < 3; ++i) {
        const OptionSpec& p = parities[i];
        // Radio buttons exclude each other among siblings only. Having a frame of their own keeps
        // the parity choice independent of the baud rate.
        auto* o = new QRadioButton(tr(p.text), parityFrame);
        o->setObjectName(QStringLiteral("parityOption%1").arg(i));
        place(o, p.x, p.y, p.w, p.h);
        m_parityOptions[size_t(i)] = o;
    }

    m_openButton = makeButton(this, tr("打开"), 10770, 120, 825, 435, font());
    m_openButton->setObjectName(QStringLiteral("openButton"));
    m_closeButton = makeButton(this, tr("关闭"), 11730, 120, 825, 435, font());
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    // The number alone is the choice: a picked item's description leaves the
    // field. Picking the item that is already current changes no index, but
    // the list has put the item's whole text in the field all the same.
    connect(m_portList, &QComboBox::currentIndexChanged, this, &PortPanel::showChosenItem);
    // Picking a different item fires both signals and runs the slot twice, which does no harm
    // because it writes the same text again.
    connect(m_portList, &QComboBox::activated, this, &PortPanel::showChosenItem);
    connect(m_openButton, &QPushButton::clicked, this, &PortPanel::openRequested);
    connect(m_closeButton, &QPushButton::clicked, this, &PortPanel::closeRequested);
}

// Defined here because the header only forward-declares PortFolders, and unique_ptr needs the
// complete type to delete it.
PortPanel::~PortPanel() = default;

void PortPanel::showChosenItem(int index)
{
    // The combo box reports -1 when no item is current; the field then keeps its text.
    if (index < 0)
        return;
    // The port comes from the item's data, not from its row: once showDevice has put the device at
    // row 0, port 1 sits at row 1.
    const int port = m_portList->itemData(index).toInt();
    m_portList->setEditText(port == FirstBoundPort ? deviceField(m_device)
                                                   : QString::number(port) + u' ');
    m_portList->lineEdit()->setCursorPosition(0); // a long name shows its start
}

void PortPanel::fillLists()
{
    // Nothing clears the lists first, so this is to be called once; a second call would insert the
    // ports and addresses again.
    for (int i = 1; i <= PortCount; ++i)
        m_portList->insertItem(i - 1, QString::number(i) + u' ', i);
    describePorts();
    // Set after describePorts, which puts back whatever text it found in the field.
    m_portList->setEditText(QStringLiteral("1 "));
    m_baudOptions[1]->setChecked(true);
    m_parityOptions[0]->setChecked(true);
    for (int i = 1; i <= 16; ++i)
        m_addressList->insertItem(i - 1, QString::number(i) + u' ');
    m_addressList->setEditText(m_addressList->itemText(0));
}

void PortPanel::setPortFolders(const PortFolders& folders)
{
    // The panel keeps its own copy, so the caller's object need not outlive the call.
    m_folders = std::make_unique<PortFolders>(folders);
    describePorts();
}

void PortPanel::describePorts()
{
    const PortFolders folders = m_folders ? *m_folders : PortFolders::system();
    // Changing the text of the current item also overwrites the edit field, so the field and its
    // cursor are saved here and put back after the loop. Otherwise a half-typed port would be lost
    // each time the list opens.
    const QString field = m_portList->currentText();
    const int cursor = m_portList->lineEdit()->cursorPosition();
    int widest = 0;
    for (int i = 0; i < m_portList->count(); ++i) {
        const int port = m_portList->itemData(i).toInt();
        const bool device = port == FirstBoundPort;
        const QString what =
            device ? deviceDescription(m_device, folders) : portDescription(port, folders);
        // Port 1 with a description reads "1  FT232R USB UART (ttyUSB0)", without one "1 ". A
        // description that merely repeats the device's path is left out.
        const QString text = (device ? m_device : QString::number(port)) +
                             (what.isEmpty() || what == m_device ? QStringLiteral(" ")
                                                                 : QStringLiteral("  ") + what);
        m_portList->setItemText(i, text);
        widest = std::max(widest, m_portList->fontMetrics().horizontalAdvance(text));
    }
    m_portList->setEditText(field);
    m_portList->lineEdit()->setCursorPosition(cursor); // a long device name keeps its start shown
    // The list opens as wide as its longest item; the field keeps its place.
    m_portList->view()->setMinimumWidth(widest + 40);
}

QString PortPanel::portItemText(int32_t port) const
{
    // The search goes by item data, so it works whatever the descriptions say; a port that has no
    // item gives an empty string.
    for (int i = 0; i < m_portList->count(); ++i)
        if (m_portList->itemData(i).toInt() == port)
            return m_portList->itemText(i);
    return QString();
}

std::vector<int32_t> PortPanel::chosenAddressList() const
{
    // A text with neither comma nor hyphen is one address, which chosenSettings reads instead.
    const QString text = m_addressList->currentText().trimmed();
    if (!text.contains(u',') && !text.contains(u'-'))
        return {};
    auto list = parseAddressList(text);
    // A text that does not parse and a list of a single address both give the empty result, so a
    // caller that gets a list can count on at least two addresses.
    return list && list->size() > 1 ? *list : std::vector<int32_t>{};
}

QString PortPanel::addressListText(const std::vector<int32_t>& addresses)
{
    QStringList parts;
    for (size_t i = 0; i < addresses.size();) {
        size_t j = i;
        // Extends the run while the next address is exactly one higher: 1,3,5,6,7 becomes
        // "1,3,5-7". The order given is kept, so only neighbours in the vector join; an unsorted
        // or repeated address starts a new part.
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1)
            ++j;
        parts << (j > i ? QStringLiteral("%1-%2").arg(addresses[i]).arg(addresses[j])
                        : QString::number(addresses[i]));
        i = j + 1;
    }
    return parts.join(u',');
}

void PortPanel::showAddressList(const std::vector<int32_t>& addresses)
{
    m_addressList->setEditText(addressListText(addresses));
}

void PortPanel::showAddress(int32_t address)
{
    // findText matches the whole text, so the space that fillLists appended must be there too.
    const int index = m_addressList->findText(QString::number(address) + u' ');
    if (index >= 0)
        m_addressList->setCurrentIndex(index);
    // Also needed when an item was found: if it was current already, setCurrentIndex changes
    // nothing and a typed text would remain. An address above 16 has no item and appears in the
    // field only.
    m_addressList->setEditText(QString::number(address) + u' ');
}

void PortPanel::showPort(int32_t port)
{
    // Looked up by data because describePorts rewrites the item texts. A port without an item is
    // still shown in the field by the last line.
    const int index = m_portList->findData(port);
    if (index >= 0)
        m_portList->setCurrentIndex(index);
    m_portList->setEditText(QString::number(port) + u' ');
}

void PortPanel::showDevice(const QString& path)
{
    // Must be set first: describePorts and showChosenItem both read it below.
    m_device = path;
    // The item is inserted once; a later call with another path reuses it, and describePorts gives
    // it the new text.
    if (m_portList->findData(FirstBoundPort) < 0)
        m_portList->insertItem(0, path + u' ', FirstBoundPort);
    describePorts();
    m_portList->setCurrentIndex(m_portList->findData(FirstBoundPort));
    // Written out even though the index change does the same, since the index may not have
    // changed.
    m_portList->setEditText(deviceField(path));
    m_portList->lineEdit()->setCursorPosition(0);
}

void PortPanel::pickBaud(int32_t baud)
{
    // A value outside 0 to 2 leaves the checked option alone.
    if (baud >= 0 && baud < int32_t(m_baudOptions.size()))
        m_baudOptions[size_t(baud)]->setChecked(true);
}

void PortPanel::pickParity(int32_t parity)
{
    if (parity >= 0 && parity < int32_t(m_parityOptions.size()))
        m_parityOptions[size_t(parity)]->setChecked(true);
}

LinkSettings PortPanel::chosenSettings(const LinkSettings& current) const
{
    LinkSettings s = current;
    const QString field = m_portList->currentText();
    // The device is tested before any number is read. It may stand as the short name or as the
    // typed path. The isEmpty test matters: without a device, deviceField gives a lone space,
    // which a blank field would match.
    if (!m_device.isEmpty() && (field == deviceField(m_device) || field.trimmed() == m_device))
        s.port = FirstBoundPort;
    else if (const auto port = listNumber(field))
        s.port = *port;
    // With no option checked, as before fillLists, the rate and parity of current stay.
    for (int i = 0; i < 3; ++i)
        if (m_baudOptions[size_t(i)]->isChecked())
            s.baud = BaudCode(i);
    for (int i = 0; i < 3; ++i)
        if (m_parityOptions[size_t(i)]->isChecked())
            s.parity = ParityCode(i);
    if (const auto address = listNumber(m_addressList->currentText()))
        s.address = *address;
    return s;
}

} // namespace tr
