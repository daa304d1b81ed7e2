// The PHREEQC the window runs: its program, its database and how many to run at once, kept
// between sessions; and the dialog that sets them.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace phpegen {

struct PhreeqcSettings {
    // Empty: the PHREEQC environment variable, else phreeqc from PATH, else the one
    // scripts/phreeqc.sh built in phpegen's checkout.
    QString program;
    // Empty: the PHREEQC_DATABASE environment variable, else the phreeqc.dat beside PHREEQC.
    QString database;
    int jobs = 0;             // PHREEQC processes at once; 0: one for every core
    bool keepReports = false; // PHREEQC's report of every part (part.out), as --keep-reports
    int partTimeout = 0;      // seconds without progress before a part is ended, as
                              // --part-timeout; 0: never
    // The grid's band: water's stability lines from the database (--band water), else the
    // fixed band.
    bool waterBand = false;
    // Levels of refinement after the grid, as --refine: 0 runs the grid alone.
    int refine = 0;

    static PhreeqcSettings load();
    void save() const;
    // The number of processes a run uses.
    int jobsToRun() const;
    // The database a run reads: the one set here, else the one PHREEQC_DATABASE names, else the
    // phreeqc.dat beside the PHREEQC a run would use.
    QString databaseToUse() const;
};

class PhreeqcSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    // Browse for the database starts in databaseFolder (the output's folder) while the field is
    // empty.
    explicit PhreeqcSettingsDialog(const PhreeqcSettings& settings, QWidget* parent = nullptr,
                                   const QString& databaseFolder = {});
    PhreeqcSettings settings() const;

    // What a run would use, and where it comes from: "/usr/bin/phreeqc (from PATH)".
    QString programInUse() const;
    QString databaseInUse() const;

  private:
    void showInUse();

    QLineEdit* program_ = nullptr;
    QLineEdit* database_ = nullptr;
    QSpinBox* jobs_ = nullptr;
    QCheckBox* keepReports_ = nullptr;
    QLabel* programInUse_ = nullptr;
    QLabel* databaseInUse_ = nullptr;
    QSpinBox* partTimeout_ = nullptr;
    QCheckBox* waterBand_ = nullptr;
    QSpinBox* refine_ = nullptr;
};

} // namespace phpegen
