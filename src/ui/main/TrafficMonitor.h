// This file declares the traffic monitor, "通讯监视": a window that lists
// each frame of the open line (time, direction, bytes, what it is, the
// meter), with pause, clear and save, keeping the last frames only.
#pragma once

#include <deque>

#include <QAbstractTableModel>
#include <QWidget>

#include "link/TraceQueue.h"

class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace tr {

class LinkLibrary;

// The frames as rows: time, direction, meaning, meter, then the bytes, the
// longest column, last (its tooltip holds them all when the column is narrow).
class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr size_t MaxFrames = 10000;
    enum Column { Time, Direction, Meaning, Meter, Bytes, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // Appends frames, dropping the oldest beyond MaxFrames.
    void append(std::vector<TraceFrame> frames);
    void clear();
    const std::deque<TraceFrame>& frames() const { return m_frames; }

    // What a frame is, in the interface's language.
    static QString meaning(const TraceFrame& f);

private:
    std::deque<TraceFrame> m_frames;
};

class TrafficMonitor : public QWidget {
    Q_OBJECT
public:
    // Traces the library's frames into queue while the window is shown.
    TrafficMonitor(LinkLibrary& library, TraceQueue& queue, QWidget* parent = nullptr);
    ~TrafficMonitor() override;

    TrafficModel& model() { return m_model; }
    // Takes what the link threads handed over; the timer calls it.
    void drain();
    bool isPaused() const { return m_paused; }
    // Writes the listed frames as text, one line each; false when the file
    // cannot be written.
    bool saveTo(const QString& path) const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void setPaused(bool paused);
    void save();
    void showCount();

    LinkLibrary& m_library;
    TraceQueue& m_queue;
    TrafficModel m_model;
    QTableView* m_view = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_count = nullptr;
    QTimer* m_timer = nullptr;
    bool m_paused = false;
    bool m_traces = false; // the library hands frames over
};

} // namespace tr
