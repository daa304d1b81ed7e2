// The window's PHREEQC menu: Run PHREEQC and Settings.
#include "background_job.h"
#include "eingabe1.h"
#include "file_name.h"
#include "parts_job.h"
#include "phreeqc_settings.h"
#include "preview_window.h"
#include "refine_job.h"
#include "text.h"
#include "work_progress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>

#include <algorithm>
#include <filesystem>

namespace phpegen {

namespace {

// level: "level 2 of 4: " before the counts of a refined run's level.
QString progressText(const QString& output, const runner::RunProgress& p,
                     const QString& level = {}) {
    const QLocale locale;
    QString text = QStringLiteral("PHREEQC on %1\n%2%3 of %4 solutions")
                       .arg(output, level, locale.toString(static_cast<qlonglong>(p.done)),
                            locale.toString(static_cast<qlonglong>(p.total)));
    text += p.notConverged > 0 ? QStringLiteral("\n%1 did not converge")
                                     .arg(locale.toString(static_cast<qlonglong>(p.notConverged)))
                               : QStringLiteral("\n");
    text += p.secondsLeft >= 0 ? QStringLiteral("\nabout %1 left")
                                     .arg(QString::fromStdString(durationText(p.secondsLeft)))
                               : QStringLiteral("\n");
    return text;
}

} // namespace

void Eingabe1::editPhreeqcSettings() {
    // The database is looked for beside the output, else beside the template.
    const QString near =
        outputField_->text().isEmpty() ? templateField_->text() : outputField_->text();
    PhreeqcSettingsDialog dialog(PhreeqcSettings::load(), this,
                                 near.isEmpty() ? QString() : QFileInfo(near).absolutePath());
    if (dialog.exec() == QDialog::Accepted) {
        dialog.settings().save();
        // The band or Refine may have changed: the preview follows them.
        if (preview_) {
            preview_->setRefine(dialog.settings().refine);
            preview_->setParameters(fieldTexts());
        }
    }
}

// What a PHREEQC run takes from the window's thread when it starts.
struct Eingabe1::PhreeqcWork {
    std::string program;
    std::string database;
    int jobs = 1;
    bool keepReports = false;
    int partTimeout = 0;
    int refine = 0;
    std::string tempFolder;
    RunParameters params;
};

void Eingabe1::runPhreeqc() {
    if (busy())
        return;
    const PhreeqcSettings settings = PhreeqcSettings::load();
    PhreeqcWork work;
    work.program = fileBytes(settings.program);
    work.database = fileBytes(settings.database);
    work.jobs = settings.jobsToRun();
    work.keepReports = settings.keepReports;
    work.partTimeout = settings.partTimeout;
    work.refine = settings.refine;
    work.tempFolder = fileBytes(QDir::tempPath());
    work.params = fieldTexts();
    if (startWork([this, work] {
            try {
                runPhreeqcWork(work);
            } catch (const std::filesystem::filesystem_error& e) {
                askFromWork(QString::fromStdString(runner::describeFilesystemError(e)),
                            QStringLiteral("Error"));
            }
        }))
        phreeqcRunning_ = true;
}

void Eingabe1::runPhreeqcWork(const PhreeqcWork& work) {
    const QString error = QStringLiteral("Error");
    // PHREEQC first: a missing or unusable one is found out before anything is written.
    std::string why;
    const std::string where = "PHREEQC \u203A Settings";
    auto setup = runner::findPhreeqc(work.program, work.database, why, where, where);
    if (setup && !runner::checkPhreeqc(*setup, work.tempFolder, runner::systemProcessOps(), why))
        setup.reset();
    if (!setup) {
        askFromWork(QString::fromStdString(why), error);
        return;
    }
    // A refined run writes the finest grid, the one its solutions are numbered on; fields that
    // make no grid are told as ever, by the run.
    RunParameters params = work.params;
    if (work.refine > 0 && checkGrid(work.params).grid) {
        auto finest = runner::refinedRanges(work.params, work.refine, why);
        if (finest)
            why = runner::refineSizeProblem(work.params, work.refine, *finest);
        if (!finest || !why.empty()) {
            askFromWork(QString::fromStdString(why) + QStringLiteral(" PHREEQC was not run."),
                        error);
            return;
        }
        params = *finest;
    }
    // The run folder's place before the output is written: nothing is written where it cannot go.
    if (!runner::checkRunFolderPlace(params, why)) {
        askFromWork(QString::fromStdString(why) + QStringLiteral(" PHREEQC was not run."), error);
        return;
    }

    // A refined run's output is written at its end: the solutions it computed.
    const RunOutcome outcome = generate(params, false, work.refine > 0);
    if (outcome.status != RunOutcome::Status::Done)
        return;

    // Results of the same name that another run made are replaced only when asked.
    for (const std::string& found :
         runner::resultsOfAnotherRun(params, table_, outcome.recordCount, headEnd_)) {
        const QString text =
            QStringLiteral("The results file %1 is there, made by another run. Replace it with "
                           "the results of this run?")
                .arg(QDir::toNativeSeparators(fromFileBytes(found)));
        if (askFromWork(text, QStringLiteral("PHREEQC")) != Button::Ok)
            return;
    }
    runner::PartsOptions parts;
    parts.jobs = work.jobs;
    parts.keepReports = work.keepReports;
    // The run folder records the database the run uses, so that a diagram drawn later finds it.
    parts.database = setup->database;
    parts.databaseSum = setup->databaseSum;
    std::unique_ptr<runner::PartsJob> job;
    std::unique_ptr<runner::RefineJob> refined;
    if (work.refine > 0)
        refined = runner::RefineJob::prepare(params, work.params, work.refine, outcome, table_,
                                             headEnd_, parts, false, why);
    else
        job = runner::PartsJob::prepare(params, outcome, table_, headEnd_, parts, why);
    if (!job && !refined) {
        askFromWork(QString::fromStdString(why) + QStringLiteral(" PHREEQC was not run."), error);
        return;
    }
    const std::int64_t total = outcome.counts.admitted;
    const bool refining = refined != nullptr;
    job_->call([this, total, refining] {
        const QString output = runFile_;
        progress_ = std::make_unique<WorkProgress>(
            this, QStringLiteral("Run PHREEQC"), 0, [this] { job_->cancel(); },
            [output, total, refining](QProgressDialog& dialog) {
                dialog.setObjectName(QStringLiteral("phreeqcProgress"));
                // As wide as the widest text from the start.
                runner::RunProgress widest;
                widest.done = widest.total = widest.notConverged = total;
                widest.secondsLeft = 3599;
                dialog.setLabelText(progressText(
                    output, widest, refining ? QStringLiteral("level 10 of 11: ") : QString()));
                dialog.setMinimumWidth(dialog.sizeHint().width());
                dialog.setLabelText(progressText(output, {0, total, 0, 0, -1.0}));
            },
            Qt::NonModal);
    });

    runner::RunSettings run;
    run.phreeqc = *setup;
    run.jobs = work.jobs;
    run.keepReports = work.keepReports;
    run.partTimeoutSeconds = work.partTimeout;
    run.pollMs = progressEveryMs_;
    QString level; // of a refined run: "level 2 of 4: "
    run.progress = [this, &level](const runner::RunProgress& p) {
        job_->post([this, p, level] {
            if (progress_)
                progress_->update(p.total > 0 ? static_cast<int>(p.done * 1000 / p.total) : 1000,
                                  progressText(runFile_, p, level));
        });
        return !job_->cancelled();
    };
    const runner::RunSums sums{setup->programSum, setup->databaseSum};
    runner::RunResult result;
    runner::JoinReport report;
    if (refined) {
        const runner::RefineResult ran = refined->run(
            run,
            [&level](const runner::RefineLevel& l) {
                level = QStringLiteral("level %1 of %2: ").arg(l.level).arg(l.levels);
                if (l.round > 1)
                    level.insert(level.size() - 2, QStringLiteral(", round %1").arg(l.round));
            },
            sums);
        result.status = ran.status;
        result.error = ran.error;
        result.reused = ran.reused;
        report = ran.report;
    } else {
        result = job->run(run);
    }
    job_->call([this] {
        if (progress_)
            progress_->hide();
    });
    const QString runFolder =
        QDir::toNativeSeparators(fromFileBytes(refined ? refined->runFolder() : job->runFolder()));
    if (result.status == runner::RunResult::Status::Cancelled) {
        askFromWork(QStringLiteral("Cancelled: every PHREEQC process was ended. The %1parts "
                                   "finished are kept in %2; Run PHREEQC again goes on from "
                                   "there.")
                        .arg(refined ? QStringLiteral("levels and ") : QString(), runFolder),
                    QStringLiteral("Message"));
        return;
    }
    if (result.status == runner::RunResult::Status::Failed) {
        askFromWork(QString::fromStdString(result.error), error);
        return;
    }
    if (!refined)
        report = job->join(sums);
    // The counts as the window gives them, in the user's locale, in place of the report's own
    // first line.
    QString text = QString::fromStdString(runner::describe(report)).trimmed();
    const QLocale locale;
    text = QStringLiteral("%1 of %2 solutions computed; %3 did not converge")
               .arg(locale.toString(static_cast<qlonglong>(report.computed)),
                    locale.toString(static_cast<qlonglong>(report.total)),
                    locale.toString(static_cast<qlonglong>(report.failures.size()))) +
           text.mid(text.indexOf(QLatin1Char('\n')) < 0 ? text.size()
                                                        : text.indexOf(QLatin1Char('\n')));
    if (refined)
        text = QStringLiteral("Refined %1 times: %2 solutions for the %3 points of the finest "
                              "grid.\n")
                   .arg(refined->levelCount() - 1)
                   .arg(locale.toString(static_cast<qlonglong>(report.total)),
                        locale.toString(static_cast<qlonglong>(outcome.counts.admitted))) +
               text;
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
    askFromWork(text, report.error.empty() ? QStringLiteral("PHREEQC") : error);
    if (!report.joined.empty()) {
        const QString joined = fromFileBytes(report.joined.front());
        job_->post([this, joined] {
            if (showResults)
                showResults(joined);
        });
    }
}

} // namespace phpegen
