/*
 * Holds the Diagram window's choices of the element's total: a check box and a levels field for
 * the solubility lines, and a slider of log10 total. Any change emits changed. setResults decides
 * what can be enabled and anchors the slider's middle at log10 of the run's total. total() and
 * levels() then read the choices when the diagram is drawn.
 */
#include "total_controls.h"

#include "solubility.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cmath>

namespace phpegen {

TotalControls::TotalControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("totals"));
    lines_ = new QCheckBox(QStringLiteral("Sol&ubility lines"), this);
    lines_->setObjectName(QStringLiteral("solubilityLines"));
    lines_->setToolTip(QStringLiteral(
        "Contour lines of log10 of the element's solubility: the dissolved total in equilibrium "
        "with its most stable mineral, computed from the same results. Needs mineral fields."));
    levels_ = new QLineEdit(QStringLiteral("-8,-6,-4,-2"), this);
    levels_->setObjectName(QStringLiteral("solubilityLevels"));
    levels_->setToolTip(QStringLiteral("The lines' levels, log10 mol/kgw, separated by commas"));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("total"));
    // 4 decades of 10 steps give -40..40, with each step 0.1 decade.
    slider_->setRange(-kDecades * kStepsPerDecade, kDecades * kStepsPerDecade);
    slider_->setValue(0);
    slider_->setToolTip(QStringLiteral(
        "The element's total the diagram is drawn at, log10 mol/kgw, computed from the run at "
        "its own total (the middle): good while the element stays a trace (see the notes)."));
    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("totalValue"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(lines_, 0, 0);
    grid->addWidget(levels_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Total:"), this), 1, 0);
    grid->addWidget(value_, 1, 1);
    grid->addWidget(slider_, 2, 0, 1, 2);
    // Toggling always redraws; a level edit redraws only while the lines are on, since levels() is
    // empty otherwise.
    connect(lines_, &QCheckBox::toggled, this, [this](bool) { emit changed(); });
    connect(levels_, &QLineEdit::editingFinished, this, [this] {
        if (lines_->isChecked())
            emit changed();
    });
    connect(slider_, &QSlider::valueChanged, this, [this](int) {
        showTotal();
        emit changed();
    });
    // With no results, every control starts disabled and the label reads "the run's".
    setResults(nullptr);
}

void TotalControls::setResults(const results::Diagram* d) {
    // The total must be finite and positive so that its log10 is defined.
    const bool can = d && results::solubilityProblem(*d).empty() && std::isfinite(d->totalMax) &&
                     d->totalMax > 0;
    hasRun_ = can;
    lines_->setEnabled(can && !d->mineralKeys.empty());
    levels_->setEnabled(lines_->isEnabled());
    slider_->setEnabled(can);
    if (can) {
        // The run's own total is preferred, with totalMax used when it is NaN.
        const double run = std::log10(std::isnan(d->runTotalMax) ? d->totalMax : d->runTotalMax);
        // The slider is recentred only when the run's total changes, so redrawing the same results
        // keeps the user's choice; the blocker keeps the reset from emitting changed.
        if (run != runLogTotal_) {
            runLogTotal_ = run;
            const QSignalBlocker block(slider_);
            slider_->setValue(0);
        }
    }
    showTotal();
}

std::optional<double> TotalControls::total() const {
    // The middle position means the run's own total, returned as no value rather than as
    // 10^runLogTotal_.
    if (!hasRun_ || slider_->value() == 0)
        return std::nullopt;
    // With runLogTotal_ -6 and the slider at 15, this gives 10^(-6+1.5) = 10^-4.5, about 3.16e-5
    // mol/kgw.
    return std::pow(10.0, runLogTotal_ + double(slider_->value()) / kStepsPerDecade);
}

std::vector<double> TotalControls::levels() const {
    std::vector<double> out;
    if (!lines_->isEnabled() || !lines_->isChecked())
        return out;
    // Items that do not parse are skipped: "-8, x, -4" gives -8 and -4, and an empty field gives
    // no levels. Duplicates are kept.
    for (const QString& item : levels_->text().split(QLatin1Char(','))) {
        bool ok = false;
        const double level = item.trimmed().toDouble(&ok);
        if (ok && std::isfinite(level))
            out.push_back(level);
    }
    return out;
}

void TotalControls::showTotal() {
    if (!hasRun_) {
        value_->setText(QStringLiteral("the run's"));
        return;
    }
    // This is the same sum as total(), but it is shown at the middle too, tagged as the run's.
    const double logTotal = runLogTotal_ + double(slider_->value()) / kStepsPerDecade;
    value_->setText(QStringLiteral("%1 mol/kgw%2")
                        .arg(QString::number(std::pow(10.0, logTotal), 'g', 3),
                             slider_->value() == 0 ? QStringLiteral(" (the run's)") : QString()));
}

} // namespace phpegen
