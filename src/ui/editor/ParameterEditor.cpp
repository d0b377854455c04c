// This file implements the parameter editor window.
#include "ui/editor/ParameterEditor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTabBar>
#include <QTimer>

#include "core/Numbers.h"
#include "link/LinkLibrary.h"
#include "meter/Meter.h"
#include "ui/common/Look.h"
#include "ui/editor/ParameterPage.h"

namespace tr {

namespace {

using Row = ParameterPage::Row;

// The rows of each tab, in twips from the tab control's top-left corner,
// tab strip included.
const std::vector<Row>& pageRows(int page)
{
    static const std::vector<Row> rows[4] = {
        // 继电器
        {{4, "报警1吸合值", 180, 1485, 1200, 1440, 2820, 1470, 4200, 1410, 0, {}, 0},
         {5, "报警1释放值", 180, 2100, 1200, 2055, 2820, 2040, 4200, 2025, 0, {}, 0},
         {6, "报警2吸合值", 180, 3405, 1200, 3360, 2820, 3390, 4200, 3330, 0, {}, 0},
         {7, "报警2释放值", 180, 4020, 1200, 3975, 2820, 3960, 4200, 3930, 0, {}, 0}},
        // 变送
        {{1,
          "变送1类型",
          300,
          1350,
          1320,
          1290,
          2970,
          1290,
          5310,
          1260,
          2115,
          {"0:0-5V,0-10V,0-20MA,0-10MA", "1:1-5V,2-10V,4-20MA "},
          0},
         {8, "变送1上限值", 300, 1845, 1320, 1800, 2940, 1800, 5310, 1770, 0, {}, 0},
         {9, "变送1下限值", 300, 2370, 1320, 2325, 2940, 2310, 5310, 2295, 0, {}, 0}},
        // 输入
        {{2, "输入上限", 210, 735, 1230, 690, 2850, 690, 5040, 660, 0, {}, 0},
         {3, "输入下限", 210, 1350, 1230, 1305, 2850, 1290, 5040, 1275, 0, {}, 0},
         {0,
          "输入量程",
          210,
          2010,
          1230,
          1950,
          2880,
          1950,
          5040,
          1920,
          1995,
          {"0:AC 600V/AC", "1:AC 6A "},
          0},
         {13,
          "数字滤波",
          210,
          2640,
          1230,
          2580,
          2880,
          2580,
          5040,
          2550,
          1995,
          {"0", "1 ", "2 ", "3 ", "4", "5 ", "6 ", "7 ", "8 ", "9 "},
          0},
         {14,
          "小数点位",
          210,
          3270,
          1230,
          3210,
          2880,
          3210,
          5040,
          3180,
          1995,
          {"0:00000", "1:0000.0 ", "2:000.00", "3:00.000 ", "4:0.0000 "},
          0}},
        // 通讯
        {{10, "通讯地址", 330, 750, 1350, 720, 3000, 720, 5160, 690, 0, {}, 0},
         {11,
          "波特率",
          330,
          1290,
          1350,
          1230,
          3000,
          1230,
          5160,
          1200,
          1965,
          {"0:4800", "1:9600 ", "2:19200 "},
          1},
         {12,
          "校验方式",
          330,
          1800,
          1350,
          1740,
          3000,
          1740,
          5160,
          1710,
          1965,
          {"0:无校验", "1:奇校验 ", "2:偶校验 "},
          0},
         {15, "通讯延迟", 330, 2280, 1350, 2250, 3000, 2250, 5160, 2220, 0, {}, 0}},
    };
    return rows[page];
}

constexpr int AddressRegister = 10; // register 11: the meter's address
constexpr int BaudRegister = 11;
constexpr int ParityRegister = 12;

// The tab control: a strip of four tabs over pages that span the whole
// control, so that row places count from the control's top-left corner.
class TabControl : public QWidget {
public:
    using QWidget::QWidget;
    int stripHeight = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawRect(rect().adjusted(0, stripHeight - 1, -1, -1));
    }
};

} // namespace

std::optional<QString> parameterText(int index, int32_t v)
{
    switch (index) {
    case 0:
        if (v == 0)
            return QStringLiteral("AC 500V");
        if (v == 1)
            return QStringLiteral("AC 5A");
        return std::nullopt;
    case 1:
        if (v == 0)
            return QStringLiteral("0-5V,0-10V,0-20MA,0-10MA");
        if (v == 1)
            return QStringLiteral("1-5V,2-10V,4-20MA");
        return std::nullopt;
    case 11:
        if (v >= 0 && v <= 2)
            return QStringList{QStringLiteral("4800BPS"), QStringLiteral("9600BPS"),
                               QStringLiteral("19200BPS")}[v];
        return std::nullopt;
    case 12:
        if (v >= 0 && v <= 2)
            return QStringList{QStringLiteral("无校验"), QStringLiteral("奇校验"),
                               QStringLiteral("偶校验")}[v];
        return std::nullopt;
    case 14: {
        // Patterns "0000", "000.0", "00.00", "0.000": v decimals, whole part
        // padded to 4 - v digits.
        if (v < 0 || v > 3)
            return std::nullopt;
        const int decimals = v;
        const int whole = 4 - v;
        QString s = QString::number(double(v), 'f', decimals);
        const qsizetype point = s.indexOf(u'.');
        const qsizetype wholeDigits = point < 0 ? s.size() : point;
        if (wholeDigits < whole)
            s.prepend(QString(whole - wholeDigits, u'0'));
        return s;
    }
    default:
        if (index >= 0 && index < 16)
            return QString::number(v);
        return std::nullopt;
    }
}

ParameterEditor::ParameterEditor(Meter& meter) : QWidget(nullptr), m_meter(meter)
{
    setWindowTitle(QStringLiteral("参数设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(px(12405), px(5910));
    setWindowColor(this, rgb(0xC0C0C0));
    setFont(uiFont(10.5, true, true));

    auto* tabControl = new TabControl(this);
    place(tabControl, 30, 30, 12375, 5325);
    m_tabs = new QTabBar(tabControl);
    m_tabs->setObjectName(QStringLiteral("tabStrip"));
    for (const char* t : {"继电器", "变送", "输入", "通讯"})
        m_tabs->addTab(QString::fromUtf8(t));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->setGeometry(0, 0, tabControl->width(), m_tabs->sizeHint().height());
    tabControl->stripHeight = m_tabs->height();
    for (int p = 0; p < 4; ++p) {
        auto* page = new ParameterPage(pageRows(p), tabControl);
        page->setGeometry(0, 0, tabControl->width(), tabControl->height());
        connect(page, &ParameterPage::writeRequested, this, &ParameterEditor::writeRegister);
        m_pages[size_t(p)] = page;
    }
    m_tabs->raise();

    m_backButton = new QPushButton(QStringLiteral(" Esc 返回"), this);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    place(m_backButton, 5250, 5430, 1410, 435);
    m_backButton->setFont(uiFont(10.5, false, true));
    m_backButton->setStyleSheet(QStringLiteral("QPushButton { background-color: #FF0000; }"));
    connect(m_backButton, &QPushButton::clicked, this, &ParameterEditor::goBack);

    connect(&meter, &Meter::writeFinished, this, &ParameterEditor::onWriteFinished);
    confirm = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("参数设置"), question,
                        QMessageBox::NoButton, this);
        QPushButton* yes = box.addButton(QStringLiteral("确定"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("取消"), QMessageBox::NoRole);
        box.setDefaultButton(no);
        box.exec();
        return box.clickedButton() == yes;
    };
    // Esc goes back also while an input list is open, which keeps the key.
    qApp->installEventFilter(this);

    connect(m_tabs, &QTabBar::currentChanged, this, &ParameterEditor::showPage);
    m_tabs->setCurrentIndex(InputPage);
    showPage(InputPage);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &ParameterEditor::onRefreshTick);
    m_refreshTimer->start();
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void ParameterEditor::showPage(int page)
{
    for (int p = 0; p < 4; ++p)
        m_pages[size_t(p)]->setVisible(p == page);
    m_tabs->raise();
}

ParameterPage* ParameterEditor::pageOfRegister(int i) const
{
    for (ParameterPage* p : m_pages)
        if (p->hasRegister(i))
            return p;
    return nullptr;
}

void ParameterEditor::onRefreshTick()
{
    const MeterState& s = m_meter.state();
    for (int i = 0; i < ParamRegCount; ++i)
        if (const auto text = parameterText(i, s.paramRegs[size_t(i)]))
            if (ParameterPage* p = pageOfRegister(i))
                p->showValue(i, *text);
}

void ParameterEditor::writeRegister(int i)
{
    if (i < 0 || i >= ParamRegCount)
        return;
    ParameterPage* page = pageOfRegister(i);
    if (!page)
        return;
    const bool fromList = page->isList(i);
    const QString text = page->inputText(i);
    auto notWritten = [&](const QString& why) {
        page->showResult(i, QStringLiteral("未写入：") + why, false);
    };
    if (!startsWithNumber(text))
        return notWritten(QStringLiteral("没有数字"));
    const auto n = leadingNumber(text);
    if (!n)
        return notWritten(QStringLiteral("数值过大"));
    if (i == AddressRegister && (*n > 247 || *n < 1))
        return notWritten(QStringLiteral("地址须为 1～247"));
    // A number that does not fit 32 bits after rounding writes nothing,
    // rather than the previous value.
    const auto v = roundToInt32(*n);
    if (!v)
        return notWritten(QStringLiteral("数值过大"));
    // A register holds 16 bits, read as signed or unsigned.
    if (*v < -32768 || *v > 65535)
        return notWritten(QStringLiteral("数值超出 16 位范围"));
    if (i == AddressRegister || i == BaudRegister || i == ParityRegister) {
        const QString question =
            i == AddressRegister
                ? QStringLiteral("修改通讯地址为 %1 后，程序将改用新地址与仪表通讯。确定修改吗？")
                      .arg(*v)
                : QStringLiteral(
                      "修改仪表的%1后，当前通讯将中断，需按新的设置重新打开通讯。确定修改吗？")
                      .arg(i == BaudRegister ? QStringLiteral("波特率")
                                             : QStringLiteral("校验方式"));
        if (!confirm || !confirm(question))
            return notWritten(QStringLiteral("已取消"));
    }
    int32_t& value = fromList ? m_listValue : m_typedValue;
    value = *v;

    // The link writes after the exchange in progress and repeats a failed write once.
    page->showResult(i, QStringLiteral("正在写入…"), true);
    ++m_pendingWrites[i + 1];
    m_meter.writeRegister(i + 1, value);
}

void ParameterEditor::onWriteFinished(quint64 id, int reg, int32_t value, CallResult first,
                                      CallResult repeat, LinkError error)
{
    Q_UNUSED(id);
    // Writes of one register finish in the order they were asked for.
    const auto it = m_pendingWrites.find(reg);
    if (it == m_pendingWrites.end())
        return;
    if (--it->second == 0)
        m_pendingWrites.erase(it);
    const int i = reg - 1;
    ParameterPage* page = pageOfRegister(i);
    if (!page)
        return;
    const CallResult last = repeat ? repeat : first;
    if (!last) {
        page->showResult(i, QStringLiteral("未写入：通讯库不可用"), false);
        return;
    }
    if (*last != LinkLibrary::Failed) {
        page->showResult(i, QStringLiteral("已写入 %1").arg(value), true);
        // The meter answers at its new address from now on: say so, so that
        // the program follows it.
        if (reg == AddressRegister + 1)
            emit addressChanged(value);
        return;
    }
    switch (error) {
    case LinkError::Exception: page->showResult(i, QStringLiteral("仪表拒绝该值"), false); break;
    case LinkError::Timeout:
        page->showResult(i, QStringLiteral("仪表无应答（已重试一次）"), false);
        break;
    case LinkError::Refused:
        page->showResult(i, QStringLiteral("未写入：通讯未打开"), false);
        break;
    default: page->showResult(i, QStringLiteral("写入失败：") + linkErrorText(error), false); break;
    }
}

void ParameterEditor::closeEvent(QCloseEvent* e)
{
    // The window system's close acts as " Esc 返回"; only the exit command
    // ends the program.
    e->ignore();
    m_backButton->click();
}

bool ParameterEditor::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::KeyPress || !isVisible() || !watched->isWidgetType())
        return false;
    if (static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape)
        return false;
    // An open list is a window of its own: Esc reaches it first.
    bool listOpen = false;
    for (ParameterPage* p : m_pages)
        listOpen |= p->closeLists();
    if (!listOpen)
        return false;
    m_backButton->click();
    return true;
}

void ParameterEditor::keyPressEvent(QKeyEvent* e)
{
    // Esc, as the button's caption says, unless a control took the key.
    if (e->key() == Qt::Key_Escape)
        m_backButton->click();
    else
        QWidget::keyPressEvent(e);
}

void ParameterEditor::goBack()
{
    qApp->removeEventFilter(this);
    m_refreshTimer->stop();
    emit backRequested();
}

} // namespace tr
