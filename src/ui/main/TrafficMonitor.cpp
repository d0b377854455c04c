// This file implements the traffic monitor.
#include "ui/main/TrafficMonitor.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "link/LinkLibrary.h"

namespace tr {

namespace {
// The timer thus brings at most ten batches a second to the view, however fast frames arrive.
constexpr int DrainMs = 100; // how often the window takes the handed-over frames
} // namespace

int TrafficModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent must report none; the same holds for the
    // columns.
    return parent.isValid() ? 0 : int(m_frames.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TrafficModel::meaning(const TraceFrame& f)
{
    // Without a default label the compiler can warn when a new TraceKind has no text here; the
    // empty string after the switch covers values outside the enumeration.
    switch (f.kind) {
    case TraceKind::Request: return tr("请求");
    case TraceKind::Reply: return tr("应答");
    case TraceKind::Exception:
        // Shows the frame's third byte, or 0 when the frame is shorter. The cast to uint8_t keeps
        // 0xFF at 255 instead of -1 should the bytes be signed.
        return tr("异常应答 %1").arg(f.bytes.size() >= 3 ? int(uint8_t(f.bytes[2])) : 0);
    case TraceKind::BadCrc: return tr("校验错误");
    case TraceKind::Late: return tr("超时后的应答");
    case TraceKind::Unmatched: return tr("不符合任何请求");
    case TraceKind::Broken: return tr("应答帧不完整");
    case TraceKind::NoReply: return tr("无应答");
    case TraceKind::Unsent: return tr("未能发出（无设备或连接）");
    }
    return QString();
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_frames.size())
        return {};
    const TraceFrame& f = m_frames[size_t(index.row())];
    // Everything but a plain request or reply is trouble and gets red text, in the meaning column
    // only.
    if (role == Qt::ForegroundRole && index.column() == Meaning && f.kind != TraceKind::Request &&
        f.kind != TraceKind::Reply)
        return QColor(0xC0, 0, 0);
    if (role == Qt::ToolTipRole && index.column() == Bytes)
        return traceHex(f.bytes);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time:
        return QDateTime::fromMSecsSinceEpoch(f.msSinceEpoch)
            .toString(QStringLiteral("HH:mm:ss.zzz"));
    case Direction: return f.outgoing ? tr("发送") : tr("接收");
    case Bytes: return traceHex(f.bytes);
    case Meaning: return meaning(f);
    // An address of 0 or below leaves the cell empty.
    case Meter: return f.address > 0 ? QVariant(f.address) : QVariant();
    }
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time: return tr("时间");
    case Direction: return tr("方向");
    case Bytes: return tr("字节");
    case Meaning: return tr("含义");
    case Meter: return tr("仪表");
    }
    return {};
}

void TrafficModel::append(std::vector<TraceFrame> frames)
{
    // An empty batch must stop here: beginInsertRows would otherwise get a last row that lies
    // before its first.
    if (frames.empty())
        return;
    // Only the newest MaxFrames of the batch can stay.
    if (frames.size() > MaxFrames)
        frames.erase(frames.begin(), frames.end() - qsizetype(MaxFrames));
    // With 9990 frames held and 30 arriving, 20 must go. As the batch was cut to MaxFrames above,
    // the overflow can't exceed the number of frames held, so the erase stays in range.
    const size_t overflow = m_frames.size() + frames.size() > MaxFrames
                                ? m_frames.size() + frames.size() - MaxFrames
                                : 0;
    if (overflow > 0) {
        // The last row is inclusive: an overflow of 20 removes rows 0 to 19. Removing before
        // inserting keeps the model within MaxFrames at each step the view sees.
        beginRemoveRows({}, 0, int(overflow) - 1);
        m_frames.erase(m_frames.begin(), m_frames.begin() + qsizetype(overflow));
        endRemoveRows();
    }
    // Read after the removal, since that shifted the rows.
    const int first = int(m_frames.size());
    beginInsertRows({}, first, first + int(frames.size()) - 1);
    for (TraceFrame& f : frames)
        m_frames.push_back(std::move(f));
    endInsertRows();
}

void TrafficModel::clear()
{
    beginResetModel();
    m_frames.clear();
    endResetModel();
}

// The library and the queue are held by reference and used up to the destructor, so both must
// outlive this window.
TrafficMonitor::TrafficMonitor(LinkLibrary& library, TraceQueue& queue, QWidget* parent)
    : QWidget(parent, Qt::Window), m_library(library), m_queue(queue)
{
    setObjectName(QStringLiteral("trafficMonitor"));
    setWindowTitle(tr("通讯监视"));
    resize(900, 420);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("frames"));
    m_view->setModel(&m_model);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setWordWrap(false);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    m_view->setFont(mono);
    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TrafficModel::Bytes, QHeaderView::Stretch);
    // The widths of the fixed columns from their widest content, once.
    const QFontMetrics fm(mono);
    header->setSectionResizeMode(TrafficModel::Time, QHeaderView::Fixed);
    header->resizeSection(TrafficModel::Time,
                          fm.horizontalAdvance(QStringLiteral("00:00:00.000")) + 12);

    m_pause = new QPushButton(tr("暂停"), this);
    m_pause->setObjectName(QStringLiteral("pause"));
    m_clear = new QPushButton(tr("清除"), this);
    m_clear->setObjectName(QStringLiteral("clear"));
    m_save = new QPushButton(tr("保存"), this);
    m_save->setObjectName(QStringLiteral("save"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("count"));
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_model.clear();
        showCount();
    });
    connect(m_save, &QPushButton::clicked, this, &TrafficMonitor::save);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    buttons->addWidget(m_count);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    // Only set up here; showEvent starts it and hideEvent stops it.
    m_timer = new QTimer(this);
    m_timer->setInterval(DrainMs);
    connect(m_timer, &QTimer::timeout, this, &TrafficMonitor::drain);
    showCount();
}

TrafficMonitor::~TrafficMonitor()
{
    // A window destroyed while shown must detach here: by the time the base destructor runs, this
    // class's hideEvent can no longer be called.
    if (m_traces)
        m_queue.attach(m_library, false);
}

void TrafficMonitor::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Frames are traced only while someone looks at them.
    m_queue.take();
    // The take before this discards frames left from an earlier showing. The result tells whether
    // the library can trace at all, and showCount reports it when it can't.
    m_traces = m_queue.attach(m_library, true);
    m_timer->start();
    showCount();
}

void TrafficMonitor::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (m_traces)
        m_queue.attach(m_library, false);
    // Cleared so that the destructor doesn't detach a second time. The frames already listed stay
    // in the model for the next showing.
    m_traces = false;
    m_timer->stop();
}

void TrafficMonitor::drain()
{
    // Taken even while paused, so that the queue doesn't pile up and then flood the list on
    // resuming.
    std::vector<TraceFrame> frames = m_queue.take();
    // While paused the list stands still: what comes meanwhile is not kept.
    if (m_paused || frames.empty())
        return;
    QScrollBar* bar = m_view->verticalScrollBar();
    // Must be read before the append, which raises the maximum. The list follows new frames only
    // if it stood at its end; an operator who scrolled up isn't pulled down.
    const bool atEnd = bar->value() == bar->maximum();
    m_model.append(std::move(frames));
    if (atEnd)
        m_view->scrollToBottom();
    showCount();
}

void TrafficMonitor::setPaused(bool paused)
{
    // Tracing and the timer run on; the flag alone makes drain drop what it takes.
    m_paused = paused;
    m_pause->setText(paused ? tr("继续") : tr("暂停"));
}

void TrafficMonitor::showCount()
{
    // Before the first showing m_traces is false as well, so visibility tells a library that
    // refused from one not asked yet.
    if (!m_traces && isVisible())
        m_count->setText(tr("通讯库不能跟踪"));
    else
        m_count->setText(tr("%1 帧").arg(m_model.frames().size()));
}

bool TrafficMonitor::saveTo(const QString& path) const
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text;
    // The whole text is built first so that one size comparison detects a short write; flush then
    // brings out errors that buffering would hide until the file closes.
    for (const TraceFrame& frame : m_model.frames())
        text += traceLine(frame).toUtf8() + '\n';
    return f.write(text) == text.size() && f.flush();
}

void TrafficMonitor::save()
{
    const QString path =
        QFileDialog::getSaveFileName(this, tr("保存"), QString(), tr("文本文件 (*.txt)"));
    // An empty path means the dialog was cancelled. The failure text stands in the count label
    // until showCount next runs, for instance with the next frames drained.
    if (!path.isEmpty() && !saveTo(path))
        m_count->setText(tr("不能写入 %1").arg(path));
}

} // namespace tr
