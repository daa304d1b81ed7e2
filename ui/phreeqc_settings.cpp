/*
 * Keeps the PHREEQC run settings in QSettings and provides a dialog to edit them. load clamps each
 * stored number into the range its spin box accepts, and save writes the same keys and syncs at
 * once. The dialog fills its fields from a PhreeqcSettings, shows under the program and database
 * fields which files a run would use and where they come from, recomputing on each edit, and
 * settings() reads the fields back. Program and database are resolved by runner's chooseProgram,
 * findProgram and chooseDatabase, the same calls databaseToUse makes.
 */
#include "phreeqc_settings.h"

#include "child_process.h"
#include "file_name.h"
#include "phreeqc_setup.h"
#include "refine_job.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
    // hardware_concurrency returns 0 when the count is unknown; the max turns that into one core.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

PhreeqcSettings PhreeqcSettings::load() {
    const QSettings s = store();
    PhreeqcSettings settings;
    settings.program = s.value(QStringLiteral("phreeqc/program")).toString();
    settings.database = s.value(QStringLiteral("phreeqc/database")).toString();
    // A missing or non-numeric value reads as 0, meaning one process per core.
    settings.jobs = std::clamp(s.value(QStringLiteral("phreeqc/jobs"), 0).toInt(), 0, 4096);
    settings.keepReports = s.value(QStringLiteral("phreeqc/keepReports"), false).toBool();
    settings.partTimeout =
        std::clamp(s.value(QStringLiteral("phreeqc/partTimeout"), 0).toInt(), 0, 864000);
    // Kept under grid/ rather than phreeqc/, unlike the other keys.
    settings.waterBand = s.value(QStringLiteral("grid/waterBand"), false).toBool();
    // Clamped to the refine spin box's range, 0 to runner::kMaxRefineLevels.
    settings.refine = std::clamp(s.value(QStringLiteral("phreeqc/refine"), 0).toInt(), 0,
                                 runner::kMaxRefineLevels);
    return settings;
}

void PhreeqcSettings::save() const {
    QSettings s = store();
    s.setValue(QStringLiteral("phreeqc/program"), program);
    s.setValue(QStringLiteral("phreeqc/database"), database);
    s.setValue(QStringLiteral("phreeqc/jobs"), jobs);
    s.setValue(QStringLiteral("phreeqc/keepReports"), keepReports);
    s.setValue(QStringLiteral("phreeqc/partTimeout"), partTimeout);
    s.setValue(QStringLiteral("grid/waterBand"), waterBand);
    s.setValue(QStringLiteral("phreeqc/refine"), refine);
    // Syncs now rather than relying on a later write by QSettings.
    s.sync();
}

int PhreeqcSettings::jobsToRun() const {
    return jobs > 0 ? jobs : cores();
}

QString PhreeqcSettings::databaseToUse() const {
    std::string why;
    // The database can be the one beside the program, so the program is resolved first; the reason
    // in why is not used here, and an empty found passes on when no program is found.
    const std::string found =
        runner::findProgram(runner::chooseProgram(fileBytes(program)).name, why);
    return fromFileBytes(runner::chooseDatabase(fileBytes(database), found).name);
}

PhreeqcSettingsDialog::PhreeqcSettingsDialog(const PhreeqcSettings& settings, QWidget* parent,
                                             const QString& databaseFolder)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("PHREEQC Settings"));
    setObjectName(QStringLiteral("PhreeqcSettings"));

    // field is a reference so the lambda assigns the member itself; Browse opens at the field's
    // text, else at startFolder.
    auto fileRow = [this](QLineEdit*& field, const char* name, const QString& text,
                          const QString& placeholder, const QString& title,
                          const QString& startFolder) {
        field = new QLineEdit(text, this);
        field->setObjectName(QLatin1String(name));
        field->setPlaceholderText(placeholder);
        // About 48 average characters wide.
        field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 48);
        auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
        browse->setObjectName(QLatin1String(name) + QStringLiteral("_browse"));
        connect(browse, &QPushButton::clicked, this, [this, field, title, startFolder] {
            const QString start = field->text().isEmpty() ? startFolder : field->text();
            const QString chosen = QFileDialog::getOpenFileName(this, title, start);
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
                         QStringLiteral("PHREEQC variable, else PATH, else .local/phreeqc"),
                         QStringLiteral("PHREEQC program"), QString()));
    // Selectable and word-wrapped, since the paths shown can be long and worth copying.
    auto inUse = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    };
    programInUse_ = inUse("programInUse");
    form->addRow(QString(), programInUse_);
    form->addRow(QStringLiteral("Database:"),
                 fileRow(database_, "database", settings.database,
                         QStringLiteral("PHREEQC_DATABASE variable, else beside PHREEQC"),
                         QStringLiteral("PHREEQC database"), databaseFolder));
    databaseInUse_ = inUse("databaseInUse");
    form->addRow(QString(), databaseInUse_);
    // Either edit refreshes both labels, because the database shown depends on the program
    // resolved.
    connect(program_, &QLineEdit::textChanged, this, &PhreeqcSettingsDialog::showInUse);
    connect(database_, &QLineEdit::textChanged, this, &PhreeqcSettingsDialog::showInUse);
    // Called only after both fields exist, since showInUse reads program_ and database_ together.
    showInUse();
    jobs_ = new QSpinBox(this);
    jobs_->setObjectName(QStringLiteral("jobs"));
    // The range starts at 1 and showing jobsToRun turns a stored 0 into the core count, so a
    // dialog accepted unchanged saves that number rather than 0: 8 cores and a stored 0 show and
    // save 8.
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
    partTimeout_ = new QSpinBox(this);
    partTimeout_->setObjectName(QStringLiteral("partTimeout"));
    partTimeout_->setRange(0, 864000);
    partTimeout_->setSuffix(QStringLiteral(" s"));
    // 0, the minimum, is shown as "never", matching partTimeout's meaning of 0.
    partTimeout_->setSpecialValueText(QStringLiteral("never"));
    partTimeout_->setValue(settings.partTimeout);
    partTimeout_->setToolTip(QStringLiteral(
        "A PHREEQC that shows no progress this long is ended; its part is recorded as failed."));
    form->addRow(QStringLiteral("End a part without progress after:"), partTimeout_);
    refine_ = new QSpinBox(this);
    refine_->setObjectName(QStringLiteral("refine"));
    refine_->setRange(0, runner::kMaxRefineLevels);
    // 0 shows as "off": no refinement after the grid.
    refine_->setSpecialValueText(QStringLiteral("off"));
    refine_->setSuffix(QStringLiteral(" times"));
    refine_->setValue(settings.refine);
    refine_->setToolTip(QStringLiteral(
        "Run the grid, then halve both steps this many times inside the cells whose corners "
        "differ in field or did not converge, computing only the new points."));
    form->addRow(QStringLiteral("Refine:"), refine_);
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
    // Trimmed here as in programInUse and databaseInUse, so the saved text is what the labels
    // described.
    s.program = program_->text().trimmed();
    s.database = database_->text().trimmed();
    s.jobs = jobs_->value();
    s.keepReports = keepReports_->isChecked();
    s.partTimeout = partTimeout_->value();
    s.waterBand = waterBand_->isChecked();
    s.refine = refine_->value();
    return s;
}

} // namespace phpegen

namespace phpegen {

namespace {

// Where a file was named, in the runner's words; a program named nowhere is looked for in PATH.
QString namedByText(runner::NamedBy by, bool database) {
    // Default, where nothing named the program, reads as PATH; every other source takes the
    // runner's wording, with "this setting" standing for the field.
    switch (by) {
    case runner::NamedBy::Default:
        return QStringLiteral("PATH");
    case runner::NamedBy::Setting:
    case runner::NamedBy::Environment:
    case runner::NamedBy::Path:
    case runner::NamedBy::Checkout:
    case runner::NamedBy::BesidePhreeqc:
        break;
    }
    return QString::fromStdString(runner::namedByText(by, database, "this setting"));
}

} // namespace

QString PhreeqcSettingsDialog::programInUse() const {
    const runner::NamedFile chosen = runner::chooseProgram(fileBytes(program_->text().trimmed()));
    const QString name = fromFileBytes(chosen.name);
    QString from = namedByText(chosen.by, false);
    // A bare name from the field or the environment is looked up in PATH, so the source notes
    // that: "phreeqc" typed in the field gets ", found in PATH".
    if ((chosen.by == runner::NamedBy::Setting || chosen.by == runner::NamedBy::Environment) &&
        !name.contains(QLatin1Char('/')))
        from += QStringLiteral(", found in PATH");
    std::string why;
    const std::string found = runner::findProgram(chosen.name, why);
    // findProgram returns empty when nothing runnable is found, with the reason put in why.
    if (found.empty())
        return QStringLiteral("Not found: %1 (from %2): %3.")
            .arg(name, from, QString::fromStdString(why));
    return QStringLiteral("Runs %1 (from %2).")
        .arg(QDir::toNativeSeparators(fromFileBytes(found)), from);
}

QString PhreeqcSettingsDialog::databaseInUse() const {
    std::string why;
    const std::string program =
        runner::findProgram(runner::chooseProgram(fileBytes(program_->text().trimmed())).name, why);
    const runner::NamedFile chosen =
        runner::chooseDatabase(fileBytes(database_->text().trimmed()), program);
    const QString db = fromFileBytes(chosen.name);
    const QString from = namedByText(chosen.by, true);
    // An empty name means neither the field, the environment nor the program's folder gave one.
    if (db.isEmpty())
        return QStringLiteral("Uses PHREEQC's own database (none is given here or in "
                              "PHREEQC_DATABASE, and none is beside PHREEQC).");
    const QFileInfo info(db);
    const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
    // Exists but is a folder or unreadable: "not a readable file"; absent: "no such file".
    if (!info.isFile() || !info.isReadable())
        return QStringLiteral("Not found: %1 (from %2): %3.")
            .arg(path, from,
                 info.exists() ? QStringLiteral("not a readable file")
                               : QStringLiteral("no such file"));
    return QStringLiteral("Uses %1 (from %2).").arg(path, from);
}

void PhreeqcSettingsDialog::showInUse() {
    programInUse_->setText(programInUse());
    databaseInUse_->setText(databaseInUse());
}

} // namespace phpegen
