// This file builds the main window's controls at their design places, with
// their captions, colours, fonts and first states.
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include "Helpers.h"
#include "PictureBox.h"
#include "ssqx.h"

namespace tr {

namespace {

// One radio button of the baud rate or parity row: its index in the control array, its UTF-8
// caption, and its place in twips inside its frame.
struct LabelSpec {
    int index;
    const char* text;
    int x, y, w, h;
    uint32_t color;
};

// One tick mark in twips of the whole window, not of the chart box, because paintEvent draws it
// straight on the window.
struct TickLine {
    int x1, y1, x2, y2;
    bool isLong;
};

// The static tick marks around the chart; long ones #C00000 2 px, short #0000FF 1 px.
const std::vector<TickLine>& tickLines()
{
    // Built by the lambda on the first call and kept for the life of the process, so repeated
    // paints reuse the same list.
    static const std::vector<TickLine> lines = [] {
        std::vector<TickLine> v;
        for (int x : {1650, 3150, 6135, 7635, 9120, 10620, 12120, 13620})
            v.push_back({x, 9810, x, 9990, true});
        // Kept out of the loop above because it sits 30 twips higher: 9780 to 9960 instead of 9810
        // to 9990.
        v.push_back({4635, 9780, 4635, 9960, true}); // Line5
        for (int x : {2400, 5385, 6885, 8370, 9870, 11370, 12870})
            v.push_back({x, 9810, x, 9990, false});
        v.push_back({3900, 9780, 3900, 9960, false}); // Line11
        for (int y : {2340, 3585, 4815, 6060, 7305, 8535, 9780})
            v.push_back({1380, y, 1590, y, true});
        for (int y : {2940, 4185, 5430, 6660, 7905, 9150})
            v.push_back({1500, y, 1620, y, false});
        for (int y : {2340, 4815, 6060, 7305, 8535, 9780})
            v.push_back({13650, y, 13860, y, true});
        // This mark replaces y 3585 in the loop above, shifted 30 twips to the right: 13680 to
        // 13890 instead of 13650 to 13860.
        v.push_back({13680, 3585, 13890, 3585, true}); // Line27
        for (int y : {2940, 4185, 5430, 6660, 7905, 9150})
            v.push_back({13650, y, 13800, y, false});
        return v;
    }();
    return lines;
}

// The place is in twips relative to the parent, so a label inside a frame counts from the frame's
// corner. The parent owns the label.
QLabel* makeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h,
                  uint32_t color = 0x000000)
{
    auto* l = new QLabel(text, parent);
    place(l, x, y, w, h);
    setTextColor(l, rgb(color));
    return l;
}

// A caption colour goes into the frame's own style sheet, which adds to the window's sheet, so
// borders and margins still come from there. A later setStyleSheet on the frame replaces this text
// and must carry it along to keep the colour.
QGroupBox* makeFrame(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                     std::optional<uint32_t> captionColor = std::nullopt)
{
    auto* f = new QGroupBox(caption, parent);
    place(f, x, y, w, h);
    if (captionColor)
        f->setStyleSheet(
            QStringLiteral("QGroupBox::title { color: %1; }").arg(rgb(*captionColor).name()));
    return f;
}

// A bordered box with a coloured background that starts without text.
QLabel* makeValueLabel(QWidget* parent, int x, int y, int w, int h, uint32_t back,
                       const QFont& font)
{
    auto* l = new QLabel(parent);
    place(l, x, y, w, h);
    setBackColor(l, rgb(back));
    setBorder(l);
    l->setFont(font);
    return l;
}

// Only builds the button; clicks are wired later by connectHandlers.
QPushButton* makeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                        const QFont& font)
{
    auto* b = new QPushButton(caption, parent);
    place(b, x, y, w, h);
    b->setFont(font);
    return b;
}

} // namespace

// The application icon: a small panel meter with a green display.
static QIcon meterIcon()
{
    // A new pixmap holds undefined pixels, so it is cleared first; the area outside the rounded
    // case then stays transparent.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 px outline reaches one pixel beyond the rectangle on each side, to x 1 to 31 and y 3
    // to 29, and so still fits the 32 px pixmap.
    p.setPen(QPen(QColor(90, 110, 140), 2));
    p.setBrush(QColor(24, 28, 36));
    p.drawRoundedRect(QRectF(2, 4, 28, 24), 4, 4);
    // The display and the two lamps are plain fills; with the case's pen still set they would get
    // its outline.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 90, 20));
    p.drawRect(QRectF(6, 8, 20, 9));
    p.setBrush(QColor(80, 255, 80));
    p.drawRect(QRectF(8, 11, 16, 3));
    p.setBrush(QColor(255, 70, 70));
    p.drawEllipse(QPointF(10, 22), 2, 2);
    p.setBrush(QColor(70, 200, 70));
    p.drawEllipse(QPointF(17, 22), 2, 2);
    return QIcon(pm);
}

// Creates the child controls and timers that the other methods reach through the member pointers.
// The constructor runs it once, before connectHandlers, which needs these objects to exist; so no
// value or text set here can trigger a handler. Qt's parent links delete the controls along with
// the window.
void ssqx::buildControls()
{
    setWindowTitle(QStringLiteral("TR8420P 系列交流电压电流表"));
    setWindowIcon(meterIcon());
    // CustomizeWindowHint drops the default title bar buttons, so each wanted one is named;
    // maximise is left out, as the controls have fixed places and no layout. The close button is
    // there, but closeEvent refuses it while KeepOpen is set.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(px(15360), px(11415));
    // Must come before the buttons below that pass font(), since they copy whatever the window's
    // font is at that moment.
    setFont(uiFont(9));
    // Frames draw their caption over the top border line, and option buttons
    // keep their text close to the indicator, so captions fit their places.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; top: 0px; padding: 0px 1px; }"
        "QRadioButton { spacing: 2px; }"));

    // Port panel and clock, top row.
    Frame6 = makeFrame(this, QStringLiteral("通讯端口选择"), 210, 0, 2115, 585, 0xFF0000);
    Label1.set(0, makeLabel(Frame6, QStringLiteral("通讯端口"), 120, 240, 795, 195));
    Combo1 = new QComboBox(Frame6);
    // setEditText below has an effect only on an editable box, so this comes first.
    Combo1->setEditable(true);
    place(Combo1, 990, 210, 1005, 300);
    Combo1->setEditText(QStringLiteral(" "));

    // Starts at 2220 while Frame6 ends at 2325; being created later, this frame lies on top where
    // the two overlap.
    Frame5.set(0, makeFrame(this, QStringLiteral("模块地址"), 2220, 0, 2175, 585));
    Label1.set(1, makeLabel(Frame5(0), QStringLiteral("模块地址"), 120, 240, 795, 285));
    Combo2 = new QComboBox(Frame5(0));
    Combo2->setEditable(true);
    place(Combo2, 960, 210, 1095, 300);

    Frame2.set(1, makeFrame(this, QStringLiteral("波特率"), 4470, 0, 2865, 585, 0x008000));
    const LabelSpec bauds[3] = {{0, "4800", 180, 180, 855, 315, 0},
                                {1, "9600", 1140, 180, 675, 345, 0},
                                {2, "19200", 2010, 180, 795, 345, 0}};
    // Radio buttons exclude each other among siblings of one parent. Baud rate and parity stay
    // independent because each set has its own frame; none is checked here.
    for (const auto& b : bauds) {
        auto* o = new QRadioButton(QString::fromUtf8(b.text), Frame2(1));
        place(o, b.x, b.y, b.w, b.h);
        setTextColor(o, Qt::black);
        Option1.set(b.index, o);
    }

    Frame5.set(1, makeFrame(this, QStringLiteral("校验方式"), 7410, 0, 3255, 585));
    const LabelSpec parities[3] = {{0, "无校验", 120, 180, 975, 285, 0},
                                   {1, "奇校验", 1200, 180, 885, 315, 0},
                                   {2, "偶校验", 2250, 180, 915, 315, 0}};
    for (const auto& p : parities) {
        auto* o = new QRadioButton(QString::fromUtf8(p.text), Frame5(1));
        place(o, p.x, p.y, p.w, p.h);
        Option2.set(p.index, o);
    }

    Command9 = makeButton(this, QStringLiteral("打开"), 10770, 120, 825, 435, font());
    Command10 = makeButton(this, QStringLiteral("关闭"), 11730, 120, 825, 435, font());

    const QFont clockFont = uiFont(10.5, true, true, QStringLiteral("Arial"));
    // Slot 9 takes the date and slot 10 the time. The other slots of Label2 get no label in this
    // method.
    for (auto [i, text, x, w] :
         {std::tuple{9, "2001-03-12", 12750, 1245}, std::tuple{10, "18：42：00", 14010, 1305}}) {
        auto* l = makeValueLabel(this, x, 30, w, 285, 0x80FF80, clockFont);
        l->setText(QString::fromUtf8(text));
        setTextColor(l, rgb(0xFF0000));
        l->setAlignment(Qt::AlignCenter);
        Label2.set(i, l);
    }
    Label1.set(27, makeLabel(this, QStringLiteral("型号"), 13890, 420, 465, 195));
    D_3W.set(201, makeValueLabel(this, 14400, 390, 750, 285, 0xFFC0FF, uiFont(9, false, true)));

    // Reading and parameter panel.
    Frame4 = makeFrame(this, QStringLiteral("真有效值测量"), -30, 630, 15315, 1335, 0x0000FF);
    // Child labels inherit this font, which is why the caption labels in the loop below set their
    // own.
    Frame4->setFont(uiFont(9, true, true));
    // Its first row starts 210 twips down: the caption sits a little higher
    // so that the CJK font's taller line does not run into that row.
    Frame4->setStyleSheet(Frame4->styleSheet() + QStringLiteral("QGroupBox::title { top: -3px; }"));
    const QFont valueFont = uiFont(9, true, true);
    // One caption with its value box. The caption number is an index into Label1, the value number
    // an index into D_3W or D_4W as the flag says.
    struct PanelRow {
        int caption;
        const char* text;
        int cx, cy, cw;
        uint32_t color;
        bool reading; // D_3W, else D_4W
        int value, vx, vy;
    };
    // Rows follow the screen, not the indices: D_4W jumps from 9 to 13, and slots 10 to 12 get no
    // label here. Check both numbers when adding a row, since a repeated index would target a slot
    // already set.
    const PanelRow rows[] = {
        {2, "输入测量值", 120, 210, 975, 0xFF0000, true, 0, 1110, 210},
        {4, "变送值", 2970, 210, 645, 0x0000FF, true, 1, 3630, 210},
        {3, "频率", 5670, 210, 465, 0x008000, true, 2, 6150, 210},
        {6, "输入类型", 10410, 240, 765, 0x0000C0, false, 0, 11190, 210},
        {7, "变送类型", 12930, 210, 765, 0x004000, false, 1, 13710, 210},
        {8, "输入上限", 360, 600, 735, 0xFF00FF, false, 2, 1110, 570},
        {9, "输入下限", 2880, 600, 795, 0xFFFF00, false, 3, 3630, 570},
        {10, "R1吸合", 5370, 600, 765, 0x000000, false, 4, 6150, 570},
        {11, "R1释放", 7860, 600, 795, 0xFF0000, false, 5, 8670, 570},
        {12, "R2吸合", 10470, 600, 735, 0x000000, false, 6, 11190, 570},
        {13, "R2释放", 13050, 600, 645, 0x000000, false, 7, 13710, 570},
        {14, "变送上限", 360, 960, 765, 0x000000, false, 8, 1110, 930},
        {15, "变送下限", 2790, 960, 825, 0x000000, false, 9, 3630, 930},
        {17, "滤波级数", 5370, 960, 765, 0x000000, false, 13, 6150, 930},
        {16, "小数点", 7800, 960, 825, 0x000000, false, 14, 8670, 930},
        {19, "通讯延迟", 10440, 990, 765, 0x000000, false, 15, 11190, 960},
    };
    // For example, the row with caption 17 puts its text at (5370, 960) as Label1(17), and a 1500
    // by 285 box at (6150, 930) as D_4W(13).
    for (const auto& r : rows) {
        auto* c = makeLabel(Frame4, QString::fromUtf8(r.text), r.cx, r.cy, r.cw, 195, r.color);
        c->setFont(uiFont(9));
        Label1.set(r.caption, c);
        auto* v = makeValueLabel(Frame4, r.vx, r.vy, 1500, 285, 0xFFC0FF, valueFont);
        if (r.reading)
            D_3W.set(r.value, v);
        else
            D_4W.set(r.value, v);
    }
    // This label and the next are hidden explicitly, so showing the window does not reveal them;
    // their slots still hold real labels that can take text.
    auto* hidden3 = makeValueLabel(Frame4, 8670, 210, 1500, 285, 0xFFC0FF, valueFont);
    hidden3->hide();
    D_3W.set(3, hidden3);
    auto* hidden166 = makeValueLabel(Frame4, 0, 0, 1500, 285, 0xFFC0FF, valueFont);
    hidden166->hide();
    D_4W.set(166, hidden166);

    // Chart area.
    hc = new QSlider(Qt::Horizontal, this);
    place(hc, 1500, 2010, 12255, 285);
    // The range includes 0, the slider's initial value, so setting it does not move the slider.
    hc->setRange(-1, 12001);
    hc->setSingleStep(50);
    hc->setPageStep(50);
    // With tracking on, hc_Change runs while the slider is being dragged, not only on release.
    hc->setTracking(true);

    Frame2.set(0, makeFrame(this, QString(), 60, 2010, 1275, 7845));
    Frame2(0)->setFont(uiFont(10.5, true, true));
    // Both lists run from the bottom up: index 0 is the lowest label and 5 the highest. Each
    // Label6 sits 210 to 240 twips below the Label5 of the same index.
    const int y5[6] = {6390, 5160, 3900, 2670, 1440, 210};
    const int y6[6] = {6600, 5400, 4140, 2910, 1680, 420};
    for (int i = 0; i < 6; ++i) {
        auto* l5 =
            makeLabel(Frame2(0), QString::number(100 * (i + 1)), 90, y5[i], 1080, 285, 0xFF0000);
        l5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l5->setFont(uiFont(10.5, true, true));
        // The index matters beyond layout: eventFilter compares a double-clicked widget with these
        // six and passes the index to Label5_DblClick.
        Label5.set(i, l5);
        auto* l6 =
            makeLabel(Frame2(0), QString::number(20 * (i + 1)), 90, y6[i], 1095, 225, 0x0000FF);
        l6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l6->setFont(uiFont(9, true, true));
        Label6.set(i, l6);
    }
    // Two characters at 12 points need about 480 twips, more than the 405 given, so word wrap
    // stacks them.
    Label11 = makeLabel(Frame2(0), QStringLiteral("量程"), 90, 3090, 405, 675, 0xFF0000);
    Label11->setFont(uiFont(12, true, true));
    Label11->setWordWrap(true);
    Label8.set(0, makeLabel(Frame2(0), QStringLiteral("测量值"), 90, 6990, 795, 225, 0xFF0000));
    Label8(0)->setFont(uiFont(9, true, true));
    // This label, the edit field and the button share the gap between the axis labels at 210 and
    // those at 1440, and all start hidden.
    Label9 = makeLabel(Frame2(0), QStringLiteral("Y刻度"), 90, 660, 495, 225);
    Label9->hide();
    YKD = new QLineEdit(Frame2(0));
    place(YKD, 540, 630, 615, 285);
    setBackColor(YKD, rgb(0xFFFFFF));
    YKD->setFont(uiFont(9, true, true));
    YKD->hide();
    Command26 = makeButton(Frame2(0), QStringLiteral("修改Y刻度"), 120, 990, 1065, 315, font());
    Command26->hide();

    // pt is a child of pt0, so it is placed relative to it and clipped by it. Form_Load places
    // both again with slightly different sizes, so a size changed only here does not last.
    pt0 = new QWidget(this);
    place(pt0, 1620, 2310, 12050, 7510);
    setWindowColor(pt0, rgb(0xC0C0FF));
    pt = new PictureBox(pt0);
    place(pt, 0, 30, 12035, 7412);

    const QFont timeFont = uiFont(10.5, true, false);
    const QFont dateFont = uiFont(10.5, true, true);
    const int x4[9] = {1155, 2655, 4155, 5655, 7155, 8655, 10155, 11670, 13140};
    const int y4[9] = {10050, 10065, 10065, 10050, 10050, 10050, 10050, 10050, 10050};
    const int x7[9] = {1050, 2550, 4050, 5550, 7050, 8550, 10050, 11580, 13050};
    // Nine time and date pairs, one for each long tick along the bottom. The texts are
    // placeholders: m_shownTime and m_shownDate start as NaN, which equals no value, so they do
    // not count as shown.
    for (int i = 0; i < 9; ++i) {
        auto* t = makeLabel(this, QStringLiteral("00:00:00"), x4[i], y4[i], 1200, 225, 0x404040);
        t->setFont(timeFont);
        Label4.set(i, t);
        auto* d = makeLabel(this, QStringLiteral("2001/07/19"), x7[i], 10320, 1500, 285, 0x404040);
        d->setFont(dateFont);
        Label7.set(i, d);
    }

    // Function buttons.
    Frame3 = makeFrame(this, QStringLiteral("功能"), 13920, 2130, 1395, 7695);
    const QFont buttonFont = uiFont(10.5);
    // The seven buttons share one column, 1125 twips apart; only caption, height and first state
    // differ.
    auto fn = [&](const char* caption, int y, bool enabled) {
        auto* b = makeButton(Frame3, QString::fromUtf8(caption), 150, y, 1095, 405, buttonFont);
        b->setEnabled(enabled);
        return b;
    };
    // The key in each caption must agree with keyDown, which handles the keys itself: F1 leads to
    // Command4_Click and F2 to Command3_Click.
    Command4 = fn("F1 缩小", 300, true);
    Command3 = fn("F2 放大", 1425, true);
    // Disabled, as is Command6 below; neither has a click handler in connectHandlers, and keyDown
    // ignores F3 and F5.
    Command2 = fn("F3 打印", 2550, false);
    Command5 = fn("F4 标尺", 3675, true);
    Command6 = fn("F5 选择", 4800, false);
    // Enabled only until Form_Load, which disables this button and Command3 because the chart
    // starts unpanned at zoom level 1.
    Command7 = fn("F6 左移", 5925, true);
    Command8 = fn("F7 右移", 7050, true);

    // Bottom row.
    const QFont alarmFont = uiFont(9, false, true);
    D_2R.set(0, makeValueLabel(this, 210, 10830, 1005, 285, 0xC0FFFF, alarmFont));
    D_2R.set(1, makeValueLabel(this, 1320, 10830, 1005, 285, 0xC0FFFF, alarmFont));
    Label10.set(0, makeLabel(this, QStringLiteral("报警状态"), 870, 11220, 1035, 255, 0xFF00FF));
    Frame1 = makeFrame(this, QString(), 5670, 10680, 9525, 705);
    Command21 = makeButton(Frame1, QStringLiteral("参数设置"), 180, 180, 1095, 405, buttonFont);
    // While disabled, the button cannot emit the click that opens the parameter editor.
    Command21->setEnabled(false);
    Command1 = makeButton(Frame1, QStringLiteral("退出"), 8250, 180, 1095, 405, buttonFont);
    Command22 = makeButton(Frame1, QStringLiteral("曲线设置"), 2197, 180, 1095, 405, buttonFont);
    Command23 = makeButton(Frame1, QStringLiteral("参数校准"), 4214, 180, 1095, 405, buttonFont);
    Command24 = makeButton(Frame1, QStringLiteral("输出校正"), 6231, 180, 1095, 405, buttonFont);
    // These keep their places, 2017 twips apart between the two visible buttons, but are hidden
    // and have no click handlers in connectHandlers.
    for (auto* b : {Command22, Command23, Command24})
        b->hide();
    // Label19 and Label20 stay hidden; Form_Load writes the chart's width and height into them as
    // text.
    Label19 = makeLabel(this, QString(), 60, 10230, 705, 195);
    Label19->hide();
    Label20 = makeLabel(this, QString(), 210, 10020, 795, 195);
    Label20->hide();

    // The timers get only their intervals here. Form_Load starts them as its last step, after the
    // first history window is loaded and drawn, so no tick meets a half-prepared chart.
    Timer1 = new QTimer(this);
    Timer1->setInterval(200);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);
    Timer3 = new QTimer(this);
    Timer3->setInterval(1000);
}

// Paints on the window's own surface, which lies beneath the child controls, so a mark shows only
// where no control covers it. The left marks use the strip between Frame2(0), ending at 1335, and
// pt0, starting at 1620; the right ones use the strip before Frame3 at 13920. Moving those
// controls can hide marks.
void ssqx::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Converts twips to pixels in floating point, so fractions survive until the line is drawn.
    const double k = 1.0 / TwipsPerPixel;
    for (const TickLine& t : tickLines()) {
        QPen pen(t.isLong ? rgb(0xC00000) : rgb(0x0000FF));
        pen.setWidth(t.isLong ? 2 : 1);
        p.setPen(pen);
        p.drawLine(QPointF(t.x1 * k, t.y1 * k), QPointF(t.x2 * k, t.y2 * k));
    }
}

} // namespace tr
