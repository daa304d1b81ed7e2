// The Diagram window's choices of the element's total: the solubility's contour lines (on or off,
// and their levels), and the total the diagram is drawn at, on a slider of log10 mol/kgw a few
// decades either side of the run's own total (results/solubility.h computes both from the same
// results).
#pragma once

#include "diagram.h"

#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace phpegen {

class TotalControls : public QWidget {
    Q_OBJECT

  public:
    // The decades the slider reaches either side of the run's total, and its steps in a decade.
    static constexpr int kDecades = 4;
    static constexpr int kStepsPerDecade = 10;

    explicit TotalControls(QWidget* parent = nullptr);

    // The results now shown: the slider spans their run's total; both choices are enabled only
    // where the results can give them (a predominance map of the element; the lines need its
    // minerals too). nullptr: none.
    void setResults(const results::Diagram* diagram);

    // The total chosen in mol/kgw; none: the run's own (the slider at its middle, or off).
    std::optional<double> total() const;
    // The levels of the solubility's lines (log10 mol/kgw); none when they are off.
    std::vector<double> levels() const;

    QSlider* slider() const { return slider_; }
    QCheckBox* lines() const { return lines_; }

  signals:
    // A choice changed: the diagram is to be drawn again.
    void changed();

  private:
    void showTotal();

    QCheckBox* lines_ = nullptr;
    QLineEdit* levels_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
    double runLogTotal_ = 0.0; // log10 of the run's total at the slider's middle
    bool hasRun_ = false;
};

} // namespace phpegen
