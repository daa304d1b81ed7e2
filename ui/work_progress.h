// The progress of long work: a modal dialog with a Cancel button that appears only once the work
// has lasted a while, so that short work shows nothing. The windows' runs, PHREEQC runs and
// readings all show their progress through it.
#pragma once

#include <QString>
#include <Qt>

#include <functional>
#include <memory>

class QProgressBar;
class QProgressDialog;
class QTimer;
class QWidget;

namespace phpegen {

class WorkProgress {
  public:
    // The dialog, owned by parent, is shown after delayMs (at once for 0) unless the work ended
    // first. prepare runs once when it is made, before it shows (its label, its width); Cancel
    // calls cancel.
    // A dialog that is not modal leaves the other windows (and closing its parent) to the user.
    WorkProgress(QWidget* parent, const QString& title, int delayMs, std::function<void()> cancel,
                 std::function<void(QProgressDialog&)> prepare = {},
                 Qt::WindowModality modality = Qt::ApplicationModal);
    ~WorkProgress();
    WorkProgress(const WorkProgress&) = delete;
    WorkProgress& operator=(const WorkProgress&) = delete;

    // The dialog once it is shown; null before.
    QProgressDialog* dialog() const;
    // Shows how far the work is, in thousandths, and the dialog's text (kept when empty).
    void update(int permille, const QString& text = {});
    // Whether the dialog's Cancel was pressed.
    bool wasCanceled() const;
    // Steps aside for a message box.
    void hide();

  private:
    void show();

    QWidget* parent_;
    QString title_;
    std::function<void()> cancel_;
    std::function<void(QProgressDialog&)> prepare_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<QProgressDialog> dialog_;
    Qt::WindowModality modality_;
    QProgressBar* bar_ = nullptr; // owned by the dialog
    int permille_ = 0;
    QString text_;
    bool hidden_ = false;
};

} // namespace phpegen
