#include "phreeqc_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

namespace phpegen {

namespace {

QSettings store() {
    return QSettings(QStringLiteral("phpegen"), QStringLiteral("phpegen"));
}

int cores() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

PhreeqcSettings PhreeqcSettings::load() {
    const QSettings s = store();
    PhreeqcSettings settings;
    settings.program = s.value(QStringLiteral("phreeqc/program")).toString();
    settings.database = s.value(QStringLiteral("phreeqc/database")).toString();
    settings.jobs = std::clamp(s.value(QStringLiteral("phreeqc/jobs"), 0).toInt(), 0, 4096);
    settings.keepReports = s.value(QStringLiteral("phreeqc/keepReports"), false).toBool();
    settings.waterBand = s.value(QStringLiteral("grid/waterBand"), false).toBool();
    return settings;
}

void PhreeqcSettings::save() const {
    QSettings s = store();
    s.setValue(QStringLiteral("phreeqc/program"), program);
    s.setValue(QStringLiteral("phreeqc/database"), database);
    s.setValue(QStringLiteral("phreeqc/jobs"), jobs);
    s.setValue(QStringLiteral("phreeqc/keepReports"), keepReports);
    s.setValue(QStringLiteral("grid/waterBand"), waterBand);
    s.sync();
}

int PhreeqcSettings::jobsToRun() const {
    return jobs > 0 ? jobs : cores();
}

QString PhreeqcSettings::databaseToUse() const {
    return database.isEmpty() ? qEnvironmentVariable("PHREEQC_DATABASE") : database;
}

PhreeqcSettingsDialog::PhreeqcSettingsDialog(const PhreeqcSettings& settings, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("PHREEQC Settings"));
    setObjectName(QStringLiteral("PhreeqcSettings"));

    auto fileRow = [this](QLineEdit*& field, const char* name, const QString& text,
                          const QString& placeholder, const QString& title) {
        field = new QLineEdit(text, this);
        field->setObjectName(QLatin1String(name));
        field->setPlaceholderText(placeholder);
        field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 48);
        auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
        browse->setObjectName(QLatin1String(name) + QStringLiteral("_browse"));
        connect(browse, &QPushButton::clicked, this, [this, field, title] {
            const QString chosen = QFileDialog::getOpenFileName(this, title, field->text());
            if (!chosen.isEmpty())
                field->setText(QDir::toNativeSeparators(chosen));
        });
        auto* row = new QHBoxLayout;
        row->addWidget(field);
        row->addWidget(browse);
        return row;
    };

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("PHREEQC program:"),
                 fileRow(program_, "program", settings.program,
                         QStringLiteral("PHREEQC variable, else phreeqc from PATH"),
                         QStringLiteral("PHREEQC program")));
    form->addRow(QStringLiteral("Database:"), fileRow(database_, "database", settings.database,
                                                      QStringLiteral("PHREEQC_DATABASE variable"),
                                                      QStringLiteral("PHREEQC database")));
    jobs_ = new QSpinBox(this);
    jobs_->setObjectName(QStringLiteral("jobs"));
    jobs_->setRange(1, std::max(64, cores()));
    jobs_->setValue(settings.jobsToRun());
    form->addRow(QStringLiteral("Processes at once:"), jobs_);
    auto* note = new QLabel(QStringLiteral("This machine has %1 cores.").arg(cores()), this);
    form->addRow(QString(), note);
    keepReports_ =
        new QCheckBox(QStringLiteral("Keep PHREEQC's report of every part (slower)"), this);
    keepReports_->setObjectName(QStringLiteral("keepReports"));
    keepReports_->setChecked(settings.keepReports);
    form->addRow(QString(), keepReports_);
    waterBand_ = new QCheckBox(
        QStringLiteral(
            "Grid inside water's stability lines from the database (else the fixed band)"),
        this);
    waterBand_->setObjectName(QStringLiteral("waterBand"));
    waterBand_->setChecked(settings.waterBand);
    form->addRow(QString(), waterBand_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

PhreeqcSettings PhreeqcSettingsDialog::settings() const {
    PhreeqcSettings s;
    s.program = program_->text().trimmed();
    s.database = database_->text().trimmed();
    s.jobs = jobs_->value();
    s.keepReports = keepReports_->isChecked();
    s.waterBand = waterBand_->isChecked();
    return s;
}

} // namespace phpegen
