/*
 * A group box that edits a FigureSettings held in settings_, with one field per setting.
 * setSettings fills the fields while filling_ is set, so their change signals do not feed back.
 * Each user edit runs read(), which rebuilds the settings from every field and emits changed().
 * load and save keep the settings in QSettings under the "figure" group, and load takes a stored
 * value only when it lies in the range its field accepts.
 */
#include "figure_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

namespace phpegen {

namespace {

// load and save both open the store through this, with the same organization and application name,
// so load reads what save kept.
QSettings store() {
    return QSettings(QStringLiteral("phpegen"), QStringLiteral("phpegen"));
}

} // namespace

FigurePanel::FigurePanel(QWidget* parent) : QGroupBox(QStringLiteral("Figure"), parent) {
    setObjectName(QStringLiteral("figure"));
    auto* form = new QFormLayout(this);
    title_ = new QLineEdit(this);
    title_->setObjectName(QStringLiteral("figureTitle"));
    title_->setPlaceholderText(QStringLiteral("the system and its conditions"));
    form->addRow(QStringLiteral("&Title:"), title_);
    noTitle_ = new QCheckBox(QStringLiteral("&No title"), this);
    noTitle_->setObjectName(QStringLiteral("figureNoTitle"));
    form->addRow(QString(), noTitle_);
    legend_ = new QComboBox(this);
    legend_->setObjectName(QStringLiteral("figureLegend"));
    legend_->addItems(
        {QStringLiteral("outside"), QStringLiteral("inside"), QStringLiteral("none")});
    form->addRow(QStringLiteral("Le&gend:"), legend_);
    size_ = new QLineEdit(this);
    size_->setObjectName(QStringLiteral("figureSize"));
    size_->setToolTip(QStringLiteral("WIDTHxHEIGHT in mm, cm, in or px, such as 85x70mm"));
    form->addRow(QStringLiteral("Si&ze:"), size_);
    fontSize_ = new QDoubleSpinBox(this);
    fontSize_->setObjectName(QStringLiteral("figureFontSize"));
    fontSize_->setRange(5, 36);
    fontSize_->setDecimals(1);
    fontSize_->setSuffix(QStringLiteral(" pt"));
    form->addRow(QStringLiteral("&Font size:"), fontSize_);
    dpi_ = new QSpinBox(this);
    dpi_->setObjectName(QStringLiteral("figureDpi"));
    dpi_->setRange(30, 2400);
    dpi_->setSuffix(QStringLiteral(" dpi"));
    dpi_->setToolTip(QStringLiteral("The resolution of a PNG; SVG and PDF are drawn at the size"));
    form->addRow(QStringLiteral("PNG &resolution:"), dpi_);
    // Shows the default FigureSettings. This runs before the connects below, so filling the fields
    // reaches read() through no signal.
    setSettings(settings_);
    connect(title_, &QLineEdit::editingFinished, this, &FigurePanel::read);
    connect(noTitle_, &QCheckBox::toggled, this, &FigurePanel::read);
    connect(legend_, &QComboBox::currentIndexChanged, this, &FigurePanel::read);
    connect(size_, &QLineEdit::editingFinished, this, &FigurePanel::read);
    connect(fontSize_, &QDoubleSpinBox::valueChanged, this, &FigurePanel::read);
    connect(dpi_, &QSpinBox::valueChanged, this, &FigurePanel::read);
}

void FigurePanel::setSettings(const FigureSettings& settings) {
    filling_ = true;
    settings_ = settings;
    // Only a title that is present but empty ticks the box; an absent title leaves the text empty
    // so the placeholder shows.
    noTitle_->setChecked(settings.title && settings.title->empty());
    title_->setText(settings.title ? QString::fromStdString(*settings.title) : QString());
    title_->setEnabled(!noTitle_->isChecked());
    // The combo's items must stay in the order of Legend's values, Outside, Inside and None, which
    // are indexes 0, 1 and 2.
    legend_->setCurrentIndex(static_cast<int>(settings.legend));
    size_->setText(QString::fromStdString(results::figureSizeText(settings.size)));
    fontSize_->setValue(settings.fontSize);
    dpi_->setValue(settings.dpi);
    filling_ = false;
}

void FigurePanel::read() {
    // Signals raised while setSettings fills the fields are ignored here.
    if (filling_)
        return;
    FigureSettings s = settings_;
    title_->setEnabled(!noTitle_->isChecked());
    // The ticked box stores an empty title, meaning none is drawn. Typed text is stored trimmed,
    // so "  Fe " becomes "Fe". Blank text resets the title, so the system and its conditions are
    // shown.
    if (noTitle_->isChecked())
        s.title = std::string();
    else if (!title_->text().trimmed().isEmpty())
        s.title = title_->text().trimmed().toStdString();
    else
        s.title.reset();
    switch (legend_->currentIndex()) {
    case 1:
        s.legend = FigureSettings::Legend::Inside;
        break;
    case 2:
        s.legend = FigureSettings::Legend::None;
        break;
    default:
        s.legend = FigureSettings::Legend::Outside;
        break;
    }
    s.fontSize = fontSize_->value();
    s.dpi = dpi_->value();
    std::string why;
    // The dpi just read is passed to the parser, so the dpi has to be read before the size.
    if (const auto size =
            results::parseFigureSize(size_->text().trimmed().toStdString(), s.dpi, why)) {
        s.size = *size;
        size_->setStyleSheet(QString());
        size_->setToolTip(QStringLiteral("WIDTHxHEIGHT in mm, cm, in or px, such as 85x70mm"));
    } else {
        size_->setStyleSheet(QStringLiteral("color: #b00020"));
        size_->setToolTip(QString::fromStdString(why));
    }
    settings_ = s;
    emit changed();
}

FigureSettings FigurePanel::load() {
    QSettings s = store();
    s.beginGroup(QStringLiteral("figure"));
    FigureSettings f;
    if (s.contains(QStringLiteral("title")))
        f.title = s.value(QStringLiteral("title")).toString().toStdString();
    // A stored legend outside 0 to 2 keeps the default, Outside.
    const int legend = s.value(QStringLiteral("legend"), 0).toInt();
    if (legend >= 0 && legend <= 2)
        f.legend = static_cast<FigureSettings::Legend>(legend);
    const double width = s.value(QStringLiteral("widthMm"), f.size.widthMm).toDouble();
    const double height = s.value(QStringLiteral("heightMm"), f.size.heightMm).toDouble();
    // Width and height are taken together or not at all: a stored 85 by 5 mm fails the 10 to 2000
    // mm test and keeps the default pair.
    if (width >= 10 && width <= 2000 && height >= 10 && height <= 2000)
        f.size = {width, height};
    const double points = s.value(QStringLiteral("fontSize"), f.fontSize).toDouble();
    // The same ranges as the fontSize_ and dpi_ spin boxes, so a loaded value never falls outside
    // its field.
    if (points >= 5 && points <= 36)
        f.fontSize = points;
    const int dpi = s.value(QStringLiteral("dpi"), f.dpi).toInt();
    if (dpi >= 30 && dpi <= 2400)
        f.dpi = dpi;
    return f;
}

void FigurePanel::save(const FigureSettings& f) {
    QSettings s = store();
    s.beginGroup(QStringLiteral("figure"));
    // An absent title removes the key, so load's contains() check gives none rather than an empty
    // title, which would mean no title.
    if (f.title)
        s.setValue(QStringLiteral("title"), QString::fromStdString(*f.title));
    else
        s.remove(QStringLiteral("title"));
    s.setValue(QStringLiteral("legend"), static_cast<int>(f.legend));
    s.setValue(QStringLiteral("widthMm"), f.size.widthMm);
    s.setValue(QStringLiteral("heightMm"), f.size.heightMm);
    s.setValue(QStringLiteral("fontSize"), f.fontSize);
    s.setValue(QStringLiteral("dpi"), f.dpi);
}

} // namespace phpegen
