// The window's PHREEQC menu: Run PHREEQC and Settings.
#include "eingabe1.h"
#include "parts_job.h"
#include "phreeqc_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>

namespace phpegen {

namespace {

std::string fileName(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString fromFileName(const std::string& name) {
    return QFile::decodeName(QByteArray::fromStdString(name));
}

QString duration(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

QString progressText(const QString& output, const runner::RunProgress& p) {
    const QLocale locale;
    QString text = QStringLiteral("PHREEQC on %1\n%2 of %3 solutions")
                       .arg(output, locale.toString(static_cast<qlonglong>(p.done)),
                            locale.toString(static_cast<qlonglong>(p.total)));
    text += p.notConverged > 0 ? QStringLiteral("\n%1 did not converge")
                                     .arg(locale.toString(static_cast<qlonglong>(p.notConverged)))
                               : QStringLiteral("\n");
    text += p.secondsLeft >= 0 ? QStringLiteral("\nabout %1 left").arg(duration(p.secondsLeft))
                               : QStringLiteral("\n");
    return text;
}

} // namespace

void Eingabe1::phreeqcSettings_Click() {
    PhreeqcSettingsDialog dialog(PhreeqcSettings::load(), this);
    if (dialog.exec() == QDialog::Accepted)
        dialog.settings().save();
}

void Eingabe1::runPhreeqc_Click() {
    if (running_)
        return;
    const QString error = QStringLiteral("Error");
    // PHREEQC first: a missing or unusable one is found out before anything is written.
    const PhreeqcSettings settings = PhreeqcSettings::load();
    std::string why;
    const std::string where = "PHREEQC \u203A Settings";
    auto setup = runner::findPhreeqc(fileName(settings.program), fileName(settings.database), why,
                                     where, where);
    if (setup &&
        !runner::checkPhreeqc(*setup, fileName(QDir::tempPath()), runner::systemProcessOps(), why))
        setup.reset();
    if (!setup) {
        box(QString::fromStdString(why), error);
        return;
    }

    const RunParameters params = fieldTexts();
    const RunOutcome outcome = generate(params, false);
    if (outcome.status != RunOutcome::Status::Done)
        return;
    running_ = true;
    struct Finish {
        bool& running;
        ~Finish() { running = false; }
    } finish{running_};

    runner::PartsOptions parts;
    parts.jobs = settings.jobsToRun();
    parts.keepReports = settings.keepReports;
    const auto job = runner::PartsJob::prepare(params, outcome, table_, headEnd_, parts, why);
    if (!job) {
        box(QString::fromStdString(why) + QStringLiteral(" PHREEQC was not run."), error);
        return;
    }
    const QString output = QFileInfo(strOut_->text()).fileName();
    QProgressDialog dialog(QString(), QStringLiteral("Cancel"), 0, 1000, this);
    dialog.setObjectName(QStringLiteral("phreeqcProgress"));
    dialog.setWindowTitle(QStringLiteral("Run PHREEQC"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    runner::RunProgress widest;
    widest.done = widest.total = widest.notConverged = outcome.counts.admitted;
    widest.secondsLeft = 3599;
    dialog.setLabelText(progressText(output, widest));
    dialog.setMinimumWidth(dialog.sizeHint().width());
    dialog.setLabelText(progressText(output, {0, outcome.counts.admitted, 0, 0, -1.0}));
    dialog.show();
    QCoreApplication::processEvents();

    runner::RunSettings run;
    run.phreeqc = *setup;
    run.jobs = settings.jobsToRun();
    run.keepReports = settings.keepReports;
    run.pollMs = progressIntervalMs;
    run.progress = [&](const runner::RunProgress& p) {
        dialog.setLabelText(progressText(output, p));
        dialog.setValue(p.total > 0 ? static_cast<int>(p.done * 1000 / p.total) : 1000);
        QCoreApplication::processEvents();
        return !dialog.wasCanceled();
    };
    const runner::RunResult result = job->run(run);
    dialog.hide();
    const QString runFolder = QDir::toNativeSeparators(fromFileName(job->runFolder()));
    if (result.status == runner::RunResult::Status::Cancelled) {
        box(QStringLiteral("Cancelled: every PHREEQC process was ended. The parts finished are "
                           "kept in %1; Run PHREEQC again goes on from there.")
                .arg(runFolder),
            QStringLiteral("Message"));
        return;
    }
    if (result.status == runner::RunResult::Status::Failed) {
        box(QString::fromStdString(result.error), error);
        return;
    }
    const runner::JoinReport report = job->join();
    QString text = QString::fromStdString(runner::describe(report)).trimmed();
    // The first solutions that did not converge, named with PHREEQC's words.
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < std::min(report.failures.size(), kNamed); ++i) {
        const runner::Failure& f = report.failures[i];
        text +=
            QStringLiteral("\nSolution %1 (pH %2, pe %3): %4")
                .arg(QString::number(f.solution), QString::fromStdString(plainNumber(f.pH)),
                     QString::fromStdString(plainNumber(f.pe)), QString::fromStdString(f.error));
    }
    if (report.failures.size() > kNamed)
        text += QStringLiteral("\n…");
    if (result.reused > 0)
        text += QStringLiteral("\n%1 solutions were taken from the earlier run in %2.")
                    .arg(QLocale().toString(static_cast<qlonglong>(result.reused)), runFolder);
    box(text, report.error.empty() ? QStringLiteral("PHREEQC") : error);
    if (showResults && !report.joined.empty())
        showResults(fromFileName(report.joined.front()));
}

} // namespace phpegen
