// This file declares the chart's Y axis: the frame left of the chart with the
// full-scale labels, their minor labels and captions, and the full-scale
// editor that a double-click on a label opens over it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QObject>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tr {

class ChartYAxis : public QObject {
    Q_OBJECT
public:
    // Builds the axis on panel, the chart panel.
    explicit ChartYAxis(QWidget* panel);

    // The labels for a full scale; their texts are made only when it changes.
    void showFullScale(int16_t yScaleMax);

    // The full-scale editor: "Y刻度", its input and "修改Y刻度".
    void openEditor();
    bool editorOpen() const;
    // Hides the open editor while f runs (a picture of the chart is taken
    // without it), then shows it again with the focus where it was.
    template <class F> void withoutEditor(F f)
    {
        const bool open = editorOpen();
        QWidget* focused = open ? focusedControl() : nullptr;
        if (open)
            setEditorShown(false);
        f();
        if (open) {
            setEditorShown(true);
            refocus(focused);
        }
    }

signals:
    // "修改Y刻度" took a full scale in 1..12000; the editor closed.
    void fullScaleTyped(int16_t v);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void applyTyped();
    void setEditorShown(bool on);
    QWidget* focusedControl() const;
    static void refocus(QWidget* w);

    QGroupBox* m_frame = nullptr;
    std::array<QLabel*, 6> m_labels{};      // full-scale sixths, bottom to top
    std::array<QLabel*, 6> m_minorLabels{}; // 20 .. 120
    QLabel* m_caption = nullptr;            // "Y刻度"
    QLineEdit* m_input = nullptr;
    QPushButton* m_button = nullptr; // "修改Y刻度"
    std::optional<int16_t> m_shown;  // the full scale the labels show
};

} // namespace tr
