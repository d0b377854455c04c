// This file implements the main window's port panel: the lists, "打开" and "关闭".
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "Helpers.h"
#include "LinkLibrary.h"
#include "Met1.h"
#include "Program.h"
#include "ssqx.h"

namespace tr {

namespace {

// The leading number of a list text, rounded; nullopt keeps the slot's value.
std::optional<int32_t> listNumber(const QString& text)
{
    const auto n = LeadingNumber(text);
    // Empty both when no number was read and when the rounded number does not fit 32 bits.
    return n ? roundToInt32(*n) : std::nullopt;
}

} // namespace

void ssqx::fillPortLists()
{
    // Item i - 1 shows number i. The text is what gets read later, not the index.
    for (int i = 1; i <= 20; ++i)
        Combo1->insertItem(i - 1, QString::number(i) + u' ');
    Combo1->setEditText(Combo1->itemText(0));
    Option1(1)->setChecked(true);
    Option2(0)->setChecked(true);
    for (int i = 1; i <= 16; ++i)
        Combo2->insertItem(i - 1, QString::number(i) + u' ');
    Combo2->setEditText(Combo2->itemText(0));
}

// Copies the panel's choices into LinkSettings first, because the open call here and the later
// poll and parameter writes take their values from there.
void ssqx::Command9_Click()
{
    auto& ls = m_state.LinkSettings;
    if (const auto port = listNumber(Combo1->currentText()))
        ls[Link::Port] = *port;
    // The index of the checked button is itself the stored value; with none checked the old value
    // stays.
    for (int i = 0; i < 3; ++i)
        if (Option1(i)->isChecked())
            ls[Link::Baud] = i;
    for (int i = 0; i < 3; ++i)
        if (Option2(i)->isChecked())
            ls[Link::Parity] = i;
    if (const auto address = listNumber(Combo2->currentText()))
        ls[Link::Address] = *address;
    m_program.link().OpenPort_Modbus(ls[Link::Port], ls[Link::Baud], ls[Link::Parity]);
    Command21->setEnabled(true);
    Command23->setEnabled(true);
    // The poll window may not exist, hence the test.
    if (Met1* poll = m_program.met1())
        poll->Timer1->start();
}

void ssqx::Command10_Click()
{
    // Closes the port number stored when opening, so editing the list in between does not redirect
    // the close.
    m_program.link().ClosePort_Modbus(m_state.LinkSettings[Link::Port]);
    if (Met1* poll = m_program.met1())
        poll->Timer1->stop();
    Command21->setEnabled(false);
    Command23->setEnabled(false);
}

} // namespace tr
