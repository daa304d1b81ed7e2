// The Diagram window's Figure panel: the same settings as the command line's --title,
// --no-title, --legend, --size, --font-size and --dpi, kept for the user between sessions. Save
// image draws with them, showing the view of the plot (zoom, then save).
#pragma once

#include "figure_font.h"

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace phpegen {

class FigurePanel : public QGroupBox {
    Q_OBJECT

  public:
    explicit FigurePanel(QWidget* parent = nullptr);

    // The settings shown; a size that cannot be read keeps the last good one (the field says
    // why in red and its tooltip).
    FigureSettings settings() const { return settings_; }
    void setSettings(const FigureSettings& settings);

    // The user's settings as last kept, and keeping them.
    static FigureSettings load();
    static void save(const FigureSettings& settings);

  signals:
    void changed();

  private:
    void read(); // the fields into settings_, then changed()

    QLineEdit* title_ = nullptr;
    QCheckBox* noTitle_ = nullptr;
    QComboBox* legend_ = nullptr;
    QLineEdit* size_ = nullptr;
    QDoubleSpinBox* fontSize_ = nullptr;
    QSpinBox* dpi_ = nullptr;
    FigureSettings settings_;
    bool filling_ = false;
};

} // namespace phpegen
