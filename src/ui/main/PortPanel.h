// This file declares the port panel: the port and address lists, the baud
// rate and parity options, and the "打开" and "关闭" buttons.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <QWidget>

#include "core/MeterState.h"

class QComboBox;
class QPushButton;
class QRadioButton;

namespace tr {

struct PortFolders;

class PortPanel : public QWidget {
    Q_OBJECT
public:
    explicit PortPanel(QWidget* parent);
    ~PortPanel() override;

    static constexpr int PortCount = 20; // ports in the list

    // Fills the port and address lists and picks 9600 bit/s, no parity.
    void fillLists();

    // The settings picked now. A typed port or address without a number that
    // fits keeps the value of current.
    LinkSettings chosenSettings(const LinkSettings& current) const;
    // A list of addresses typed in the address field ("1-3", "1,2,5-8"): the
    // meters of a line. Empty when the field names one address.
    std::vector<int32_t> chosenAddressList() const;
    // The address field shows the meters of a line, runs as ranges ("1-4",
    // "1,2,5-8").
    void showAddressList(const std::vector<int32_t>& addresses);
    static QString addressListText(const std::vector<int32_t>& addresses);
    // The address list shows address, as when the meter was given a new one.
    void showAddress(int32_t address);
    // Each port's item says what it reaches ("1  FT232R USB UART (ttyUSB0)");
    // the number alone is what is chosen. The folders looked at are the
    // system's unless tests give others.
    void setPortFolders(const PortFolders& folders);
    void describePorts();
    QString portItemText(int32_t port) const;
    // The port list shows port; the baud rate (0 = 4800, 1 = 9600, 2 = 19200)
    // or parity (0 = none, 1 = odd, 2 = even) option is checked.
    void showPort(int32_t port);
    // The config file names a serial device: the list gets an item for it
    // ("/dev/ttyACM0  USB Single Serial (ttyACM0)") first, which is shown
    // and chosen as port FirstBoundPort; its field shows the device's name.
    void showDevice(const QString& path);
    const QString& device() const { return m_device; }
    void pickBaud(int32_t baud);
    void pickParity(int32_t parity);

signals:
    void openRequested();
    void closeRequested();

private:
    // The field shows what the item at index chooses: the port's number, or
    // the device's name.
    void showChosenItem(int index);

    QComboBox* m_portList = nullptr;
    QComboBox* m_addressList = nullptr;
    std::array<QRadioButton*, 3> m_baudOptions{};   // 4800, 9600, 19200
    std::array<QRadioButton*, 3> m_parityOptions{}; // none, odd, even
    QPushButton* m_openButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    std::unique_ptr<PortFolders> m_folders;
    QString m_device; // the config file's device; empty: none
};

} // namespace tr
