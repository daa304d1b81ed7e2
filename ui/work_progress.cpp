/*
 * Shows a progress dialog only after a delay. The constructor either shows it at once or arms a
 * single-shot timer that shows it later. update stores the fraction and text even before the
 * dialog exists, so show starts from the latest values. hide blocks any later show. Cancel reaches
 * the callback both from the dialog's canceled signal and from update's check of wasCanceled.
 */
#include "work_progress.h"

#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

namespace phpegen {

WorkProgress::WorkProgress(QWidget* parent, const QString& title, int delayMs,
                           std::function<void()> cancel,
                           std::function<void(QProgressDialog&)> prepare,
                           Qt::WindowModality modality)
    : parent_(parent), title_(title), cancel_(std::move(cancel)), prepare_(std::move(prepare)),
      modality_(modality) {
    if (delayMs <= 0) {
        show();
        return;
    }
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    // The timer is owned by this object and dies with it, so the lambda's this cannot outlive it.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { show(); });
    timer_->start(delayMs);
}

WorkProgress::~WorkProgress() = default;

QProgressDialog* WorkProgress::dialog() const {
    return dialog_.get();
}

void WorkProgress::show() {
    if (hidden_)
        return;
    dialog_ = std::make_unique<QProgressDialog>(text_, QStringLiteral("Cancel"), 0, 1000, parent_);
    dialog_->setWindowTitle(title_);
    dialog_->setWindowModality(modality_);
    // A minimum duration of 0 shows the dialog at once, since the timer already gave the delay;
    // with auto close and reset off, reaching 1000 neither hides nor resets it.
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    // The bar is set directly: QProgressDialog::setValue lets a modal dialog take every pending
    // event, which would run the window's handlers inside the update.
    bar_ = new QProgressBar(dialog_.get());
    bar_->setRange(0, 1000);
    dialog_->setBar(bar_);
    QObject::connect(dialog_.get(), &QProgressDialog::canceled, [this] {
        if (cancel_)
            cancel_();
    });
    // prepare runs before the stored text is applied, so a non-empty text_ replaces any label that
    // prepare set.
    if (prepare_)
        prepare_(*dialog_);
    if (!text_.isEmpty())
        dialog_->setLabelText(text_);
    bar_->setValue(permille_);
    dialog_->show();
}

void WorkProgress::update(int permille, const QString& text) {
    permille_ = permille;
    if (!text.isEmpty())
        text_ = text;
    if (!dialog_)
        return;
    // Cancel pressed, or the dialog cancelled another way.
    if (dialog_->wasCanceled() && cancel_)
        cancel_();
    if (!text.isEmpty())
        dialog_->setLabelText(text);
    bar_->setValue(permille);
}

bool WorkProgress::wasCanceled() const {
    return dialog_ && dialog_->wasCanceled();
}

void WorkProgress::hide() {
    // hidden_ stays set, so a pending or later show does nothing; an existing dialog is hidden but
    // not destroyed, and updates still reach its bar.
    hidden_ = true;
    if (timer_)
        timer_->stop();
    if (dialog_)
        dialog_->hide();
}

} // namespace phpegen
