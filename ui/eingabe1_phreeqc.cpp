// The window's PHREEQC menu: Run PHREEQC and Settings.
#include "background_job.h"
#include "eingabe1.h"
#include "file_name.h"
#include "phreeqc_run.h"
#include "phreeqc_settings.h"
#include "preview_window.h"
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
    // The default `QLocale` formats every count in the user's locale, for example 1,200 in an
    // English one.
    const QLocale locale;
    QString text = QStringLiteral("PHREEQC on %1\n%2%3 of %4 solutions")
                       .arg(output, level, locale.toString(static_cast<qlonglong>(p.done)),
                            locale.toString(static_cast<qlonglong>(p.total)));
    // Both branches add exactly one line, and so does the remaining-time step below. The label
    // therefore always has four lines, and its height stays the same while the counts come and go.
    text += p.notConverged > 0 ? QStringLiteral("\n%1 did not converge")
                                     .arg(locale.toString(static_cast<qlonglong>(p.notConverged)))
                               : QStringLiteral("\n");
    // A negative `secondsLeft` means no estimate yet. It gives a blank line in place of "about …
    // left".
    text += p.secondsLeft >= 0 ? QStringLiteral("\nabout %1 left")
                                     .arg(QString::fromStdString(durationText(p.secondsLeft)))
                               : QStringLiteral("\n");
    return text;
}

} // namespace

// The dialog is given the absolute folder of the output field's path, or of the template's when
// the output field is empty. When both fields are empty it gets an empty `QString`.
void Eingabe1::editPhreeqcSettings() {
    // The database is looked for beside the output, else beside the template.
    const QString near =
        outputField_->text().isEmpty() ? templateField_->text() : outputField_->text();
    PhreeqcSettingsDialog dialog(PhreeqcSettings::load(), this,
                                 near.isEmpty() ? QString() : QFileInfo(near).absolutePath());
    // The settings are saved only when the dialog is accepted. Cancel leaves the stored settings
    // as they were.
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
    // The paths are held as `std::string` made by `fileBytes`, in the form the runner takes them.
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
    // A second click while a job runs does nothing.
    if (busy())
        return;
    // The settings and field texts are read here on the window's thread. The worker only sees this
    // copy.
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
    // `work` is captured by value, so the job keeps its own copy and `runPhreeqcWork` reads that
    // copy by reference.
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
    // What the window shows and asks while the run sequence runs on this worker thread: the
    // output generated as the window generates it, the question before another run's results are
    // replaced, the progress dialog.
    class WindowRun final : public runner::PhreeqcRunSeam {
      public:
        // The base seam is given the window's template table and `headEnd_`.
        WindowRun(Eingabe1& window, int refine)
            : PhreeqcRunSeam(window.table_, window.headEnd_), window_(window), refine_(refine) {}
        RunOutcome writeRunOutput(const RunParameters& params, bool) override {
            // A refined run's output is written at its end: the solutions it computed.
            return window_.generate(params, false, refine_ > 0);
        }
        bool mayReplaceResults(const std::string& file) override {
            const QString text =
                QStringLiteral("The results file %1 is there, made by another run. Replace it "
                               "with the results of this run?")
                    .arg(QDir::toNativeSeparators(fromFileBytes(file)));
            // Only OK allows replacing; Cancel keeps the other run's results.
            return window_.askFromWork(text, QStringLiteral("PHREEQC")) == Button::Ok;
        }
        void tellStart(const runner::PhreeqcRunStart& start) override {
            Eingabe1* w = &window_;
            const std::int64_t total = start.solutions;
            const bool refining = start.refined;
            // The progress dialog is made through `job_->call`, with `total` and `refining` copied
            // into the lambda. Cancel in the dialog calls `job_->cancel()`, which `tellProgress`
            // reports back to the runner.
            w->job_->call([w, total, refining] {
                const QString output = w->runFile_;
                w->progress_ = std::make_unique<WorkProgress>(
                    w, QStringLiteral("Run PHREEQC"), 0, [w] { w->job_->cancel(); },
                    [output, total, refining](QProgressDialog& dialog) {
                        dialog.setObjectName(QStringLiteral("phreeqcProgress"));
                        // As wide as the widest text from the start.
                        runner::RunProgress widest;
                        // Every count is set to the largest it can reach, plus a long level prefix
                        // for a refined run. The size hint of that text is kept as the dialog's
                        // minimum width, so the dialog does not widen as the counts grow.
                        widest.done = widest.total = widest.notConverged = total;
                        widest.secondsLeft = 3599;
                        dialog.setLabelText(progressText(
                            output, widest,
                            refining ? QStringLiteral("level 10 of 11: ") : QString()));
                        dialog.setMinimumWidth(dialog.sizeHint().width());
                        dialog.setLabelText(progressText(output, {0, total, 0, 0, -1.0}));
                    },
                    Qt::NonModal);
            });
        }
        void tellLevel(const runner::RefineLevel& l) override {
            level_ = QStringLiteral("level %1 of %2: ").arg(l.level).arg(l.levels);
            // The round goes in before the closing ": ". For example, level 2 of 4 in round 3
            // gives "level 2 of 4, round 3: ".
            if (l.round > 1)
                level_.insert(level_.size() - 2, QStringLiteral(", round %1").arg(l.round));
        }
        bool tellProgress(const runner::RunProgress& p) override {
            Eingabe1* w = &window_;
            // `level_` is copied into the posted lambda because the worker may change it again
            // before the lambda runs.
            w->job_->post([w, p, level = level_] {
                if (w->progress_)
                    w->progress_->update(p.total > 0 ? static_cast<int>(p.done * 1000 / p.total)
                                                     : 1000,
                                         progressText(w->runFile_, p, level));
            });
            // Returning false once the job is cancelled tells the runner to stop.
            return !w->job_->cancelled();
        }

      private:
        Eingabe1& window_;
        int refine_;
        QString level_; // of a refined run: "level 2 of 4: "
    };

    runner::PhreeqcRunPolicy policy;
    policy.program = work.program;
    policy.database = work.database;
    // These texts name the window's menu items. The program and the database share one item.
    policy.programSetting = policy.databaseSetting = "PHREEQC \u203A Settings";
    policy.refineSetting = "Refine";
    policy.runAgain = "PHREEQC \u203A Run PHREEQC";
    policy.tempFolder = work.tempFolder;
    policy.refine = work.refine;
    policy.parts.jobs = work.jobs;
    policy.parts.keepReports = work.keepReports;
    policy.partTimeout = work.partTimeout;
    // The runner polls at the same interval at which the progress dialog is redrawn.
    policy.pollMs = progressEveryMs_;
    policy.askBeforeReplacing = true;
    // `seam` lives on this frame for the whole of `runner::runPhreeqc`.
    WindowRun seam(*this, work.refine);
    const runner::PhreeqcRunResult result = runner::runPhreeqc(work.params, policy, seam);
    // The progress dialog is hidden before any of the boxes below appear.
    job_->call([this] {
        if (progress_)
            progress_->hide();
    });
    using Status = runner::PhreeqcRunResult::Status;
    const QString runFolder = QDir::toNativeSeparators(fromFileBytes(result.runFolder));
    switch (result.status) {
    case Status::NotRun:
        // A `NotRun` result with no error text ends silently, as `Declined` does.
        if (!result.error.empty())
            askFromWork(QString::fromStdString(result.error), error);
        return;
    case Status::Declined:
        return;
    case Status::Cancelled:
        // The text mentions finished levels only when the run was refined.
        askFromWork(QStringLiteral("Cancelled: every PHREEQC process was ended. The %1parts "
                                   "finished are kept in %2; Run PHREEQC again goes on from "
                                   "there.")
                        .arg(result.refined ? QStringLiteral("levels and ") : QString(), runFolder),
                    QStringLiteral("Message"));
        return;
    case Status::Failed:
        askFromWork(QString::fromStdString(result.error), error);
        return;
    case Status::Done:
        break;
    }
    const runner::JoinReport& report = result.report;
    const RunOutcome& outcome = result.outcome;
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
    // A refined run puts a line before the counts with the number of refinements and the finest
    // grid's admitted points.
    if (result.refined)
        text = QStringLiteral("Refined %1 times: %2 solutions for the %3 points of the finest "
                              "grid.\n")
                   .arg(result.refinements)
                   .arg(locale.toString(static_cast<qlonglong>(report.total)),
                        locale.toString(static_cast<qlonglong>(outcome.counts.admitted))) +
               text;
    // The first solutions that did not converge, named with PHREEQC's words.
    constexpr std::size_t kNamed = 3;
    // At most three failures are named. With five failures, three lines follow and then "…".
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
    // `askFromWork` returns only after the box is answered, so the results are shown after the box
    // is closed. The title is Error when the join reported an error.
    askFromWork(text, report.error.empty() ? QStringLiteral("PHREEQC") : error);
    if (!report.joined.empty()) {
        // Only the first joined results file is passed on.
        const QString joined = fromFileBytes(report.joined.front());
        job_->post([this, joined] {
            // The posted call checks that `showResults` is set before calling it.
            if (showResults)
                showResults(joined);
        });
    }
}

} // namespace phpegen
