#include "preview_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace phpegen {

class PreviewWindow::Canvas : public QWidget {
  public:
    explicit Canvas(const GridPlot& plot, QWidget* parent) : QWidget(parent), plot_(plot) {
        setObjectName(QStringLiteral("plot"));
        setMinimumSize(360, 270);
    }
    QSize sizeHint() const override { return {720, 540}; }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        plot_.paint(painter, rect());
    }

  private:
    const GridPlot& plot_;
};

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Preview"));
    setWindowTitle(QStringLiteral("Preview"));
    canvas_ = new Canvas(plot_, this);
    save_ = new QPushButton(QStringLiteral("Save image\u2026"), this);
    save_->setObjectName(QStringLiteral("saveImage"));
    connect(save_, &QPushButton::clicked, this, &PreviewWindow::saveImage);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(canvas_, 1);
    layout->addLayout(buttons);

    askImageName = [this](const QString& preset) -> std::optional<QString> {
        const QString name = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save image"), preset,
            QStringLiteral("Images (*.png *.svg);;PNG image (*.png);;SVG image (*.svg)"));
        if (name.isEmpty())
            return std::nullopt;
        return name;
    };
    showError = [this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("Error"), text);
    };
    setParameters(RunParameters{});
}

void PreviewWindow::setParameters(const RunParameters& params) {
    // The template is read again each time: small, and an edit of it shows at the next change.
    plot_ = GridPlot(params, readOutputShape(params.templatePath));
    save_->setEnabled(plot_.valid());
    canvas_->update();
}

void PreviewWindow::saveImage() {
    if (!plot_.valid())
        return;
    std::optional<QString> name = askImageName ? askImageName(imageName_) : std::nullopt;
    if (!name)
        return;
    if (QFileInfo(*name).suffix().isEmpty())
        *name += QStringLiteral(".png");
    imageName_ = *name;
    QString error;
    if (!plot_.save(*name, &error) && showError)
        showError(error);
}

} // namespace phpegen
