// This file implements the parameter editor window.
#include "CONFIG1.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>

#include "Helpers.h"
#include "LinkLibrary.h"
#include "Program.h"

namespace tr {

namespace {

// Shows the instrument's sixteen parameter registers on four tabbed pages and writes single
// registers on request. The Rows table drives the layout: each row ties a register index to its
// page, caption, value label, input and button. Values shown come from ParamRegs in the shared
// state, which the poll cycle fills and a one-second timer here turns into text. A click on a
// row's button sends its input straight to the device through the link library, and the new value
// appears only once a later poll has read it back.
enum Page { Relay = 0, Retrans = 1, Input = 2, Comm = 3 };

struct RowSpec {
    int i; // register index, register i + 1
    int page;
    const char* caption;
    int label;  // index in Label1
    int cx, cy; // caption label
    int vx, vy; // value label D_4WRW(i)
    int ix, iy; // input
    int bx, by; // "修改" button
};

// Places within the tab control, tab strip included.
const RowSpec Rows[] = {
    {4, Relay, "报警1吸合值", 1, 180, 1485, 1200, 1440, 2820, 1470, 4200, 1410},
    {5, Relay, "报警1释放值", 2, 180, 2100, 1200, 2055, 2820, 2040, 4200, 2025},
    {6, Relay, "报警2吸合值", 7, 180, 3405, 1200, 3360, 2820, 3390, 4200, 3330},
    {7, Relay, "报警2释放值", 6, 180, 4020, 1200, 3975, 2820, 3960, 4200, 3930},
    {1, Retrans, "变送1类型", 26, 300, 1350, 1320, 1290, 2970, 1290, 5310, 1260},
    {8, Retrans, "变送1上限值", 10, 300, 1845, 1320, 1800, 2940, 1800, 5310, 1770},
    {9, Retrans, "变送1下限值", 9, 300, 2370, 1320, 2325, 2940, 2310, 5310, 2295},
    {2, Input, "输入上限", 13, 210, 735, 1230, 690, 2850, 690, 5040, 660},
    {3, Input, "输入下限", 14, 210, 1350, 1230, 1305, 2850, 1290, 5040, 1275},
    {0, Input, "输入量程", 12, 210, 2010, 1230, 1950, 2880, 1950, 5040, 1920},
    {13, Input, "数字滤波", 15, 210, 2640, 1230, 2580, 2880, 2580, 5040, 2550},
    {14, Input, "小数点位", 19, 210, 3270, 1230, 3210, 2880, 3210, 5040, 3180},
    {10, Comm, "通讯地址", 20, 330, 750, 1350, 720, 3000, 720, 5160, 690},
    {11, Comm, "波特率", 21, 330, 1290, 1350, 1230, 3000, 1230, 5160, 1200},
    {12, Comm, "校验方式", 22, 330, 1800, 1350, 1740, 3000, 1740, 5160, 1710},
    {15, Comm, "通讯延迟", 23, 330, 2280, 1350, 2250, 3000, 2250, 5160, 2220},
};

// The row whose input is limited to 1 to 247 before it is written, as register 11.
constexpr int AddressRow = 10;

// The tab control: a strip of four tabs over pages that span the whole
// control, so that row places count from the control's top-left corner.
class TabControl : public QWidget {
public:
    using QWidget::QWidget;
    // Set by buildControls() once the tab bar has its height; the frame is drawn from it.
    int stripHeight = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QColor(0x80, 0x80, 0x80));
        // The frame's top edge shares the strip's last pixel row. Width and height shrink by one
        // because a one-pixel pen draws the right and bottom edges just outside the rectangle.
        p.drawRect(rect().adjusted(0, stripHeight - 1, -1, -1));
    }
};

} // namespace

// Gives the display text for register index and value v. Nullopt means there is no text for this
// value, and the caller then leaves the label as it was.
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
        // For v = 2 the number prints as "2.00", which has one whole digit where two are wanted,
        // so one zero goes in front: "02.00".
        const int decimals = v;
        const int whole = 4 - v;
        QString s = QString::number(double(v), 'f', decimals);
        const qsizetype point = s.indexOf(u'.');
        // With v = 0 there is no decimal point and the whole string counts: "0" becomes "0000".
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

// The order matters: fillLists() uses the combo boxes that buildControls() creates, and the
// timer's handler looks up its labels.
CONFIG1::CONFIG1(Program& program) : QWidget(nullptr), m_program(program)
{
    buildControls();
    fillLists();
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &CONFIG1::Timer1_Timer);
    Timer1->start();
    // Centring relies on the fixed size set in buildControls(). Without a primary screen the
    // window is left where the system puts it.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void CONFIG1::buildControls()
{
    setWindowTitle(QStringLiteral("参数设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(px(12405), px(5910));
    setWindowColor(this, rgb(0xC0C0C0));
    setFont(uiFont(10.5, true, true));

    auto* tabControl = new TabControl(this);
    SSTab1 = tabControl;
    place(SSTab1, 30, 30, 12375, 5325);
    tabs = new QTabBar(SSTab1);
    // The captions must stay in the order of Page, because the tab's index is passed to showPage()
    // as the page number.
    for (const char* t : {"继电器", "变送", "输入", "通讯"})
        tabs->addTab(QString::fromUtf8(t));
    tabs->setExpanding(true);
    tabs->setDrawBase(false);
    tabs->setGeometry(0, 0, SSTab1->width(), tabs->sizeHint().height());
    tabControl->stripHeight = tabs->height();
    for (int p = 0; p < 4; ++p) {
        auto* page = new QWidget(SSTab1);
        page->setGeometry(0, 0, SSTab1->width(), SSTab1->height());
        pages.set(p, page);
    }
    // The pages were created after the tab bar and cover the same area, so without this they would
    // lie over the tabs and take their clicks.
    tabs->raise();

    const QFont captionFont = uiFont(9, false, true);
    const QFont valueFont = uiFont(10.5, false, true);
    const QFont comboFont = uiFont(9, false, true);
    for (const RowSpec& r : Rows) {
        QWidget* page = pages(r.page);
        auto* caption = new QLabel(QString::fromUtf8(r.caption), page);
        place(caption, r.cx, r.cy, 1005, 255);
        caption->setFont(captionFont);
        Label1.set(r.label, caption);

        auto* value = new QLabel(page);
        place(value, r.vx, r.vy, 1545, 285);
        setBackColor(value, rgb(0xFFFFFF));
        setBorder(value);
        value->setFont(valueFont);
        D_4WRW.set(r.i, value);

        auto* button = new QPushButton(QStringLiteral("修改"), page);
        place(button, r.bx, r.by, 915, 405);
        Command3.set(r.i, button);
        // A copy for the lambda to hold by value, as the click comes long after the loop has
        // ended.
        const int i = r.i;
        connect(button, &QPushButton::clicked, this, [this, i] { Command3_Click(i); });
    }

    // The row must exist in Rows: the pointer found by the search is used without a test. It
    // points into the constant table, so it stays valid.
    auto makeCombo = [&](int row, int width) {
        const RowSpec* r = nullptr;
        for (const RowSpec& s : Rows)
            if (s.i == row)
                r = &s;
        auto* c = new QComboBox(pages(r->page));
        c->setEditable(true);
        c->setFont(comboFont);
        place(c, r->ix, r->iy, width, 300);
        return c;
    };
    Combo11 = makeCombo(0, 1995);
    Combo1 = makeCombo(1, 2115);
    Combo19 = makeCombo(11, 1965);
    Combo20 = makeCombo(12, 1965);
    Combo12 = makeCombo(13, 1995);
    Combo17 = makeCombo(14, 1995);

    // Must follow the combo assignments above, since comboOfRow() returns those members. Ten of
    // the sixteen rows get a line edit; for the other six D_4wT has no entry.
    for (const RowSpec& r : Rows) {
        if (comboOfRow(r.i))
            continue;
        auto* t = new QLineEdit(pages(r.page));
        place(t, r.ix, r.iy, 1215, 315);
        D_4wT.set(r.i, t);
    }

    Command11 = new QPushButton(QStringLiteral(" Esc 返回"), this);
    place(Command11, 5250, 5430, 1410, 435);
    Command11->setFont(uiFont(10.5, false, true));
    Command11->setStyleSheet(QStringLiteral("QPushButton { background-color: #FF0000; }"));
    connect(Command11, &QPushButton::clicked, this, &CONFIG1::Command11_Click);

    connect(tabs, &QTabBar::currentChanged, this, &CONFIG1::showPage);
    tabs->setCurrentIndex(Input);
    // Called directly as well, so the first page does not depend on the tab bar emitting a change.
    showPage(Input);
}

void CONFIG1::showPage(int page)
{
    for (int p = 0; p < 4; ++p)
        pages(p)->setVisible(p == page);
    tabs->raise();
}

// Fills the combo boxes with texts that start with the number to be written; what follows the
// colon is for the reader. The preselected items are fixed defaults, not the device's present
// values, which the labels beside them show.
void CONFIG1::fillLists()
{
    struct List {
        QComboBox* combo;
        QStringList items;
        // Position in items, not a register value, though the two coincide in these lists: 1 for
        // Combo19 selects "1:9600 ".
        int shown;
    };
    const List lists[] = {
        {Combo11, {QStringLiteral("0:AC 600V/AC"), QStringLiteral("1:AC 6A ")}, 0},
        {Combo12,
         {QStringLiteral("0"), QStringLiteral("1 "), QStringLiteral("2 "), QStringLiteral("3 "),
          QStringLiteral("4"), QStringLiteral("5 "), QStringLiteral("6 "), QStringLiteral("7 "),
          QStringLiteral("8 "), QStringLiteral("9 ")},
         0},
        {Combo17,
         {QStringLiteral("0:00000"), QStringLiteral("1:0000.0 "), QStringLiteral("2:000.00"),
          QStringLiteral("3:00.000 "), QStringLiteral("4:0.0000 ")},
         0},
        {Combo1,
         {QStringLiteral("0:0-5V,0-10V,0-20MA,0-10MA"), QStringLiteral("1:1-5V,2-10V,4-20MA ")},
         0},
        {Combo19,
         {QStringLiteral("0:4800"), QStringLiteral("1:9600 "), QStringLiteral("2:19200 ")},
         1},
        {Combo20,
         {QStringLiteral("0:无校验"), QStringLiteral("1:奇校验 "), QStringLiteral("2:偶校验 ")},
         0},
    };
    for (const List& l : lists) {
        for (int k = 0; k < l.items.size(); ++k)
            l.combo->insertItem(k, l.items[k]);
        l.combo->setCurrentIndex(l.shown);
        l.combo->setEditText(l.items[l.shown]);
    }
}

// Tells the two kinds of row apart: null means the row has a line edit. The cases must match the
// rows given to makeCombo() in buildControls().
QComboBox* CONFIG1::comboOfRow(int i) const
{
    switch (i) {
    case 0: return Combo11;
    case 1: return Combo1;
    case 11: return Combo19;
    case 12: return Combo20;
    case 13: return Combo12;
    case 14: return Combo17;
    default: return nullptr;
    }
}

void CONFIG1::Timer1_Timer()
{
    const SharedState& s = m_program.state();
    for (int i = 0; i < ParamRegCount; ++i) {
        QLabel* l = D_4WRW(i);
        if (!l)
            continue;
        // A value without a text keeps the previous one on screen: 7 in register index 11 changes
        // nothing.
        if (const auto text = parameterText(i, s.ParamRegs[size_t(i)]); text && l->text() != *text)
            l->setText(*text);
    }
}

// Writes row i's input to register i + 1. Each check that fails returns silently before
// LinkSettings or the device is touched.
void CONFIG1::Command3_Click(int i)
{
    if (i < 0 || i >= ParamRegCount)
        return;
    auto& ls = m_program.state().LinkSettings;
    QComboBox* combo = comboOfRow(i);
    QLineEdit* text = D_4wT(i);
    if (!combo && !text)
        return;
    const auto n = LeadingNumber(combo ? combo->currentText() : text->text());
    if (!n)
        return; // too large for a double: nothing is written
    // Tested before rounding, so 247.4 and 0.6 are refused although they would round to 247 and 1.
    if (i == AddressRow && (*n > 247 || *n < 1))
        return;
    // A number that does not fit 32 bits after rounding writes nothing,
    // rather than the scratch slot's previous value.
    const auto v = roundToInt32(*n);
    if (!v)
        return;
    // Combo and line edit rows each pass their value through a slot of their own in LinkSettings,
    // and the call below reads it from there.
    const int slot = combo ? Link::ComboValue : Link::TextValue;
    ls[size_t(slot)] = *v;

    LinkLibrary& link = m_program.link();
    const auto first = link.Set_4X_D1(ls[Link::Port], ls[Link::Address], i + 1, ls[size_t(slot)]);
    // One more try, and only when the device call reported Failed. An empty result means the
    // library function is not there, so repeating it would be pointless.
    if (first && *first == LinkLibrary::Failed)
        link.Set_4X_D1(ls[Link::Port], ls[Link::Address], i + 1, ls[size_t(slot)]);
}

void CONFIG1::keyPressEvent(QKeyEvent* e)
{
    // Esc, as the button's caption says, unless a control took the key.
    if (e->key() == Qt::Key_Escape)
        Command11->click();
    else
        QWidget::keyPressEvent(e);
}

// Runs for the button and for Esc, which clicks the button. The refresh timer is stopped before
// the program is asked to close the editor.
void CONFIG1::Command11_Click()
{
    Timer1->stop();
    m_program.closeEditor();
}

} // namespace tr
