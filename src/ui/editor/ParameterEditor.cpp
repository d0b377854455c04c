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
#include "link/WriteOutcome.h"
#include "meter/Meter.h"
#include "ui/common/Look.h"
#include "ui/editor/ParameterPage.h"

namespace tr {

namespace {

using Row = ParameterPage::Row;
using Reg = HoldingRegister;

// The rows of each tab, in twips from the tab control's top-left corner,
// tab strip included.
const std::vector<Row>& pageRows(int page)
{
    // Indexed by page number, in the order of the tab captions and of ParameterEditor::Page. The
    // table is built on the first call and lives until the program ends, so the returned reference
    // stays valid. A row with a listWidth gets a drop-down list, a row without one a plain text
    // field. Captions and items are only marked for translation here; ParameterPage translates
    // them when it builds the row. A coded item starts with the number to write, because
    // writeRegister takes the leading number of the text: "1:9600 " writes 1.
    static const std::vector<Row> rows[4] = {
        // 继电器
        {
            {.reg = Reg::Alarm1PullIn,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "报警1吸合值"),
             .captionAt = {180, 1485},
             .valueAt = {1200, 1440},
             .inputAt = {2820, 1470},
             .buttonAt = {4200, 1410}},
            {.reg = Reg::Alarm1Release,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "报警1释放值"),
             .captionAt = {180, 2100},
             .valueAt = {1200, 2055},
             .inputAt = {2820, 2040},
             .buttonAt = {4200, 2025}},
            {.reg = Reg::Alarm2PullIn,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "报警2吸合值"),
             .captionAt = {180, 3405},
             .valueAt = {1200, 3360},
             .inputAt = {2820, 3390},
             .buttonAt = {4200, 3330}},
            {.reg = Reg::Alarm2Release,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "报警2释放值"),
             .captionAt = {180, 4020},
             .valueAt = {1200, 3975},
             .inputAt = {2820, 3960},
             .buttonAt = {4200, 3930}},
        },
        // 变送
        {
            // The output type's value and items are long: this tab's value
            // fields and lists are wide enough for them, its inputs and
            // buttons to the right of them.
            {.reg = Reg::OutputType,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "变送1类型"),
             .captionAt = {300, 1350},
             .valueAt = {1320, 1290},
             .inputAt = {4320, 1290},
             .buttonAt = {7470, 1260},
             .listWidth = 3000,
             .items = {"0:0-5V,0-10V,0-20MA,0-10MA", "1:1-5V,2-10V,4-20MA "},
             .valueWidth = 2880},
            {.reg = Reg::RetransmissionHigh,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "变送1上限值"),
             .captionAt = {300, 1845},
             .valueAt = {1320, 1800},
             .inputAt = {4320, 1800},
             .buttonAt = {7470, 1770},
             .valueWidth = 2880},
            {.reg = Reg::RetransmissionLow,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "变送1下限值"),
             .captionAt = {300, 2370},
             .valueAt = {1320, 2325},
             .inputAt = {4320, 2310},
             .buttonAt = {7470, 2295},
             .valueWidth = 2880},
        },
        // 输入
        {
            {.reg = Reg::InputHigh,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "输入上限"),
             .captionAt = {210, 735},
             .valueAt = {1230, 690},
             .inputAt = {2850, 690},
             .buttonAt = {5040, 660}},
            {.reg = Reg::InputLow,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "输入下限"),
             .captionAt = {210, 1350},
             .valueAt = {1230, 1305},
             .inputAt = {2850, 1290},
             .buttonAt = {5040, 1275}},
            {.reg = Reg::InputType,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "输入量程"),
             .captionAt = {210, 2010},
             .valueAt = {1230, 1950},
             .inputAt = {2880, 1950},
             .buttonAt = {5040, 1920},
             .listWidth = 1995,
             .items = {"0:AC 600V/AC", "1:AC 6A "}},
            {.reg = Reg::Filter,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "数字滤波"),
             .captionAt = {210, 2640},
             .valueAt = {1230, 2580},
             .inputAt = {2880, 2580},
             .buttonAt = {5040, 2550},
             .listWidth = 1995,
             .items = {"0", "1 ", "2 ", "3 ", "4", "5 ", "6 ", "7 ", "8 ", "9 "}},
            {.reg = Reg::DecimalPoint,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "小数点位"),
             .captionAt = {210, 3270},
             .valueAt = {1230, 3210},
             .inputAt = {2880, 3210},
             .buttonAt = {5040, 3180},
             .listWidth = 1995,
             .items = {"0:00000", "1:0000.0 ", "2:000.00", "3:00.000 ", "4:0.0000 "}},
        },
        // 通讯
        {
            {.reg = Reg::Address,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "通讯地址"),
             .captionAt = {330, 750},
             .valueAt = {1350, 720},
             .inputAt = {3000, 720},
             .buttonAt = {5160, 690}},
            {.reg = Reg::Baud,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "波特率"),
             .captionAt = {330, 1290},
             .valueAt = {1350, 1230},
             .inputAt = {3000, 1230},
             .buttonAt = {5160, 1200},
             .listWidth = 1965,
             .items = {"0:4800", "1:9600 ", "2:19200 "},
             .shownItem = 1},
            {.reg = Reg::Parity,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "校验方式"),
             .captionAt = {330, 1800},
             .valueAt = {1350, 1740},
             .inputAt = {3000, 1740},
             .buttonAt = {5160, 1710},
             .listWidth = 1965,
             .items = {QT_TRANSLATE_NOOP("tr::ParameterPage", "0:无校验"),
                       QT_TRANSLATE_NOOP("tr::ParameterPage", "1:奇校验 "),
                       QT_TRANSLATE_NOOP("tr::ParameterPage", "2:偶校验 ")}},
            {.reg = Reg::Delay,
             .caption = QT_TRANSLATE_NOOP("tr::ParameterPage", "通讯延迟"),
             .captionAt = {330, 2280},
             .valueAt = {1350, 2250},
             .inputAt = {3000, 2250},
             .buttonAt = {5160, 2220}},
        },
    };
    // Nothing checks the index here: page must be 0 to 3, as in the constructor's loop.
    return rows[page];
}

// The tab control: a strip of four tabs over pages that span the whole
// control, so that row places count from the control's top-left corner.
class TabControl : public QWidget {
public:
    using QWidget::QWidget;
    // Height of the tab strip in pixels. ParameterEditor sets it once the QTabBar has its final
    // height; the border is drawn from there down.
    int stripHeight = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QColor(0x80, 0x80, 0x80));
        // A one-pixel pen draws the right and bottom lines one pixel past the rectangle's size,
        // hence the -1 on both. With a control 355 pixels high and a strip of 30, the lines lie at
        // rows 29 and 354, the last row of the strip and the last row of the control.
        p.drawRect(rect().adjusted(0, stripHeight - 1, -1, -1));
    }
};

} // namespace

// The order of the steps counts: the strip needs its height before the border can use it, the
// pages must exist before showPage runs, and the back button before anything can click it.
ParameterEditor::ParameterEditor(Meter& meter) : QWidget(nullptr), m_meter(meter)
{
    setWindowTitle(tr("参数设置"));
    // CustomizeWindowHint drops the default title bar buttons and WindowTitleHint brings back the
    // title alone, so the way out is the back button or Esc. A close from the window system still
    // arrives, in closeEvent.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(px(12405), px(5910));
    setWindowColor(this, rgb(0xC0C0C0));
    setFont(uiFont(10.5, true, true));

    auto* tabControl = new TabControl(this);
    place(tabControl, 30, 30, 12375, 5325);
    m_tabs = new QTabBar(tabControl);
    m_tabs->setObjectName(QStringLiteral("tabStrip"));
    for (const char* t :
         {QT_TR_NOOP("继电器"), QT_TR_NOOP("变送"), QT_TR_NOOP("输入"), QT_TR_NOOP("通讯")})
        m_tabs->addTab(tr(t));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->setGeometry(0, 0, tabControl->width(), m_tabs->sizeHint().height());
    tabControl->stripHeight = m_tabs->height();
    for (int p = 0; p < 4; ++p) {
        auto* page = new ParameterPage(pageRows(p), tabControl);
        // Each page covers the whole control, strip included, so that the table's places need no
        // offset for the strip's height.
        page->setGeometry(0, 0, tabControl->width(), tabControl->height());
        connect(page, &ParameterPage::writeRequested, this, &ParameterEditor::writeRegister);
        m_pages[size_t(p)] = page;
    }
    // The pages were created after the strip and therefore lie above it. Without this they would
    // cover the tabs and take their clicks.
    m_tabs->raise();

    m_backButton = new QPushButton(tr(" Esc 返回"), this);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    place(m_backButton, 5250, 5430, 1410, 435);
    m_backButton->setFont(uiFont(10.5, false, true));
    m_backButton->setStyleSheet(QStringLiteral("QPushButton { background-color: #FF0000; }"));
    connect(m_backButton, &QPushButton::clicked, this, &ParameterEditor::goBack);

    connect(&meter, &Meter::writeFinished, this, &ParameterEditor::onWriteFinished);
    // Blocks in box.exec() until the operator answers, while its event loop goes on delivering
    // refresh ticks and write results. Only a click on the yes button returns true; Esc or closing
    // the box counts as no.
    confirm = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, tr("参数设置"), question, QMessageBox::NoButton,
                        this);
        QPushButton* yes = box.addButton(tr("确定"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(tr("取消"), QMessageBox::NoRole);
        // Enter pressed without reading the question cancels the write.
        box.setDefaultButton(no);
        box.exec();
        return box.clickedButton() == yes;
    };
    // Esc goes back also while an input list is open, which keeps the key.
    qApp->installEventFilter(this);

    connect(m_tabs, &QTabBar::currentChanged, this, &ParameterEditor::showPage);
    m_tabs->setCurrentIndex(InputPage);
    // setCurrentIndex emits currentChanged only when the index changes. The direct call shows the
    // page in either case, and running showPage twice for one page changes nothing.
    showPage(InputPage);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &ParameterEditor::onRefreshTick);
    // The first tick comes one interval later, so the value fields stay empty for the first second
    // unless the owner calls onRefreshTick itself.
    m_refreshTimer->start();
    // Centres the window on the free area of the primary screen. The window is 827 x 394 pixels,
    // so its own centre is (413, 196); on a free area of 1920 x 1040 at the origin, with its
    // centre at (959, 519), it moves to (546, 323).
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

// The pages lie on top of each other at the same place, so exactly one may be visible. The strip
// is raised again to stay above whichever page is shown.
void ParameterEditor::showPage(int page)
{
    for (int p = 0; p < 4; ++p)
        m_pages[size_t(p)]->setVisible(p == page);
    m_tabs->raise();
}

// The tables give each of the sixteen registers one row on one tab, so the first match is the only
// one. The result is nullptr for a register without a row, and the callers check for it.
ParameterPage* ParameterEditor::pageOfRegister(HoldingRegister reg) const
{
    for (ParameterPage* p : m_pages)
        if (p->hasRegister(reg))
            return p;
    return nullptr;
}

// Reads the meter state kept in memory and asks the meter for nothing. Hidden pages are filled
// too, so a tab is up to date the moment it is opened.
void ParameterEditor::onRefreshTick()
{
    const MeterState& s = m_meter.state();
    for (int slot = 0; slot < ParamRegCount; ++slot) {
        const HoldingRegister reg = holdingAtSlot(slot);
        // When parameterText yields no text, the field keeps what it showed before.
        if (const auto text = parameterText(reg, s.paramRegs[size_t(slot)]))
            if (ParameterPage* p = pageOfRegister(reg))
                p->showValue(reg, *text);
    }
}

// Checks the row's input step by step; each failed check shows its reason in the row's result
// label and ends the call, so nothing is sent until all have passed. The call does not wait for
// the meter: the outcome arrives later in onWriteFinished.
void ParameterEditor::writeRegister(HoldingRegister reg)
{
    ParameterPage* page = pageOfRegister(reg);
    if (!page)
        return;
    const bool fromList = page->isList(reg);
    const QString text = page->inputText(reg);
    auto notWritten = [&](const QString& why) {
        page->showResult(reg, tr("未写入：") + why, false);
    };
    // This test and the next are separate so that the operator learns whether the number is
    // missing or too large.
    if (!startsWithNumber(text))
        return notWritten(tr("没有数字"));
    const auto n = leadingNumber(text);
    if (!n)
        return notWritten(tr("数值过大"));
    // The range is checked before rounding: with the limits named in the message, 247.4 is refused
    // and not rounded to 247.
    if (reg == HoldingRegister::Address && (*n > MaxAddress || *n < MinAddress))
        return notWritten(tr("地址须为 1～247"));
    // A number that does not fit 32 bits after rounding writes nothing,
    // rather than the previous value.
    const auto v = roundToInt32(*n);
    if (!v)
        return notWritten(tr("数值过大"));
    // A register holds 16 bits, read as signed or unsigned.
    if (*v < -32768 || *v > 65535)
        return notWritten(tr("数值超出 16 位范围"));
    // Asked last, so that the operator never confirms a value that a check would then refuse.
    if (reg == HoldingRegister::Address || reg == HoldingRegister::Baud ||
        reg == HoldingRegister::Parity) {
        const QString question =
            reg == HoldingRegister::Address
                ? tr("修改通讯地址为 %1 后，程序将改用新地址与仪表通讯。确定修改吗？").arg(*v)
                : tr("修改仪表的%1后，当前通讯将中断，需按新的设置重新打开通讯。确定修改吗？")
                      .arg(reg == HoldingRegister::Baud ? tr("波特率") : tr("校验方式"));
        // An empty confirm function counts as a refusal.
        if (!confirm || !confirm(question))
            return notWritten(tr("已取消"));
    }
    // The number is kept by the kind of row it came from, for listValue() and typedValue(). A
    // refused or cancelled input leaves both as they were.
    int32_t& value = fromList ? m_listValue : m_typedValue;
    value = *v;

    // The link writes after the exchange in progress and repeats a failed write once.
    page->showResult(reg, tr("正在写入…"), true);
    // Counted before the meter is called, so that onWriteFinished finds the entry however soon the
    // result comes.
    ++m_pendingWrites[reg];
    m_meter.writeRegister(int(reg), value);
}

// Takes the result of a write and shows it in the register's row. number counts registers from 1
// and slots count from 0, so number 3 is slot 2; a number outside the holding registers is
// ignored.
void ParameterEditor::onWriteFinished(quint64 id, int number, int32_t value, CallResult first,
                                      CallResult repeat, LinkError error)
{
    Q_UNUSED(id);
    if (!isHoldingSlot(number - 1))
        return;
    const HoldingRegister reg = holdingAtSlot(number - 1);
    // Writes of one register finish in the order they were asked for.
    const auto it = m_pendingWrites.find(reg);
    // Without an entry no write of this register is awaited here, and the row's result stays as it
    // is.
    if (it == m_pendingWrites.end())
        return;
    // Two quick writes of one register count to 2: the first result leaves the entry at 1, the
    // second removes it. An entry therefore exists only while a write is under way, which the
    // lookup above relies on.
    if (--it->second == 0)
        m_pendingWrites.erase(it);
    ParameterPage* page = pageOfRegister(reg);
    if (!page)
        return;
    // writeOutcome folds the first try, its repeat and the link error into one case. Only Written
    // is shown as a success.
    switch (writeOutcome(first, repeat, error)) {
    case WriteOutcome::Written:
        // Shows the value this result reports, not the stored typed or listed one, which a later
        // request may have replaced by now.
        page->showResult(reg, tr("已写入 %1").arg(value), true);
        // The meter answers at its new address from now on: say so, so that
        // the program follows it.
        if (reg == HoldingRegister::Address)
            emit addressChanged(value);
        break;
    case WriteOutcome::NoLibrary: page->showResult(reg, tr("未写入：通讯库不可用"), false); break;
    case WriteOutcome::RefusedByMeter: page->showResult(reg, tr("仪表拒绝该值"), false); break;
    case WriteOutcome::NoAnswer:
        page->showResult(reg, tr("仪表无应答（已重试一次）"), false);
        break;
    case WriteOutcome::NotOpen: page->showResult(reg, tr("未写入：通讯未打开"), false); break;
    case WriteOutcome::Failed:
        page->showResult(reg, tr("写入失败：") + linkErrorText(error), false);
        break;
    }
}

void ParameterEditor::closeEvent(QCloseEvent* e)
{
    // The window system's close acts as " Esc 返回"; only the exit command
    // ends the program.
    e->ignore();
    // click() goes through the button's clicked signal, so closing the window, Esc and the mouse
    // all end in goBack.
    m_backButton->click();
}

// Installed on the application, so it sees the events of all its objects; the cheap tests come
// first. A key press passes through the window object before it reaches a widget, and the widget
// test keeps one press from being handled twice.
bool ParameterEditor::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::KeyPress || !isVisible() || !watched->isWidgetType())
        return false;
    if (static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape)
        return false;
    // An open list is a window of its own: Esc reaches it first.
    bool listOpen = false;
    // The |= calls closeLists on every page, even after one has reported an open list.
    for (ParameterPage* p : m_pages)
        listOpen |= p->closeLists();
    // With no list open, Esc goes its normal way: to the focused control, then to keyPressEvent if
    // no control takes it. A confirmation box gets its Esc this way too.
    if (!listOpen)
        return false;
    m_backButton->click();
    // Keeps the key from the list and from keyPressEvent, so that one press goes back once.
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

// The filter and the timer end before the signal goes out, so that no tick or Esc works on the
// editor after its owner has put it away. Only the constructor starts them. Writes under way are
// not cancelled.
void ParameterEditor::goBack()
{
    qApp->removeEventFilter(this);
    m_refreshTimer->stop();
    emit backRequested();
}

} // namespace tr
