// The pe-pH diagram drawn with QCustomPlot: the predominance fields or a column's colour map,
// the mineral fields over it, the two lines of the band, axes in pe or Eh, and a legend or colour
// bar. One drawing serves the Diagram window (zoom, pan, hover), its saved images and the batch
// command line's --diagram --plot.
#pragma once

#include "diagram.h"
#include "diagram_boundaries.h"
#include "fields.h"
#include "figure_font.h"
#include "image_file.h"
#include "samples.h"
#include "solubility.h"

#include <qcustomplot.h>

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace phpegen {

// How the diagram is drawn, beyond its data.
struct DrawOptions {
    // The aqueous species everywhere, the mineral fields tinted and outlined over them; otherwise
    // a mineral's field is filled with its colour (solid-aqueous predominance).
    bool speciesUnderMinerals = false;
    // The levels (log10 mol/kgw) of the solubility's contour lines drawn over the map; none: no
    // lines.
    std::vector<double> solubilityLevels = {};
    // The lines at those levels when computed already (they do not change with the total the
    // diagram is drawn at); none: computed from the diagram.
    std::shared_ptr<const std::vector<results::SolubilityLine>> solubilityLines = {};
    // The figure: title, legend, size, text, view.
    FigureSettings figure = {};
    // The user's samples, each a marker with its name.
    std::vector<results::Sample> samples = {};
};

class DiagramPlot : public QCustomPlot {
    Q_OBJECT

  public:
    explicit DiagramPlot(QWidget* parent = nullptr);

    // Draws the diagram with pe up, or Eh in volts with eh; the view shows all of it.
    void setDiagram(std::shared_ptr<const results::Diagram> diagram, bool eh,
                    DrawOptions options = {});
    const DrawOptions& options() const { return options_; }
    const results::Diagram* diagram() const { return diagram_.get(); }
    bool eh() const { return eh_; }
    // Shows the whole diagram again after zooming or panning.
    void resetView();

    // The grid point at a place on the widget, if there is one.
    std::optional<std::int64_t> pointAt(const QPointF& pos) const;
    // What the diagram holds at a point: pH, pe (and Eh), the species or value, the minerals.
    QString describe(std::int64_t point) const;
    // The names written in the fields, in the order drawn.
    QStringList fieldLabels() const;
    // Where each of them is drawn on the widget (pixels), in the same order.
    const QList<QRectF>& fieldLabelRects() const { return labelRects_; }
    // Where the samples' names are drawn on the widget (pixels), in the order of the samples
    // that lie in the view.
    const QList<QRectF>& sampleLabelRects() const { return sampleRects_; }
    // The title above the diagram: the one the figure's settings give, else the system and its
    // conditions and, for a column map, the column.
    QString title() const;
    // The lines under the diagram: the solution's totals, the temperature, the database, the
    // ionic strength, and the conventions the fields are drawn by.
    QString caption() const;
    // The colour a species' or a mineral's field is filled with: the same for the same name in
    // every diagram, save where two names of one diagram would share one.
    QColor fieldColour(const QString& name) const;

    // The formats an image can be saved in, chosen by the file name's suffix.
    inline static const QStringList kImageFormats =
        builtFormats({QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("pdf")});
    // Whether an image can be saved under path: a known suffix, and no folder, device or pipe
    // in the way. Otherwise false, with the reason naming the file in *error. Writes nothing.
    static bool checkImageName(const QString& path, QString* error);

    // The part of the diagram shown: pH across, pe or Eh up.
    struct View {
        QCPRange x;
        QCPRange y;
    };
    View view() const { return {xAxis->range(), yAxis->range()}; }

    // The picture of a diagram in a format, on a plot of its own at the figure's size (so that
    // the names are placed for it): text in points whatever the size, a PNG of the size at the
    // figure's dpi, SVG and PDF at the size itself. It shows the view given, else the figure's
    // view, else the whole diagram.
    static QByteArray render(std::shared_ptr<const results::Diagram> diagram, bool eh,
                             const QString& format, const std::optional<View>& view = std::nullopt,
                             DrawOptions options = {});
    // Writes the picture into path, its format chosen by the suffix. An existing file is
    // replaced only once the new one is complete. On failure returns false and puts the reason,
    // naming the file, into *error.
    static bool save(std::shared_ptr<const results::Diagram> diagram, bool eh, const QString& path,
                     QString* error, const std::optional<View>& view = std::nullopt,
                     DrawOptions options = {});
    // The same, showing what this plot shows now.
    bool save(const QString& path, QString* error) const {
        return save(diagram_, eh_, path, error, view(), options_);
    }

  signals:
    // The text for the point under the mouse; empty when it leaves the diagram.
    void hovered(const QString& text);

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    // Draws the diagram anew: the fill, on it the predominance fields or the column's values,
    // then the mineral fields and the band.
    void build();
    QCPColorMap* addFill(); // the colour map on the fine grid, still empty
    // The predominance fields: polygons bounded by the lines between the grid points, where the
    // grid has cells; a colour map on a single row or column of points.
    void addFields();
    void addValues(QCPColorMap* fill);
    void addMinerals();
    void addBand(); // the grid's band and water's lines
    void addFailed();
    void addSamples();
    // The samples' names beside their markers, clear of the fields' names and of each other.
    void placeSampleNames();
    void placeLabels();
    double yScale() const; // volts per pe, or 1
    QPointF toPlot(const results::GridPoint& p) const;
    // The points of a curve of outlines, each outline followed by a gap.
    struct CurveData {
        QVector<double> t, x, y;
    };
    void addOutline(const results::Outline& outline, CurveData& curve) const;
    void addLine(const results::BoundaryLine& line, CurveData& curve) const;

    // Gives each name of the diagram its colour.
    void assignColours();
    // The fonts of every text at the figure's size in points.
    void applyFonts();
    // The legend where the figure's settings put it, shown when it names something.
    void placeLegend();
    // The caption's lines broken to the plot's width.
    void wrapCaption();

    QCPTextElement* title_ = nullptr;
    QCPTextElement* caption_ = nullptr;
    QCPLayoutGrid* legendRow_ = nullptr;
    QCPLayoutGrid* body_ = nullptr; // the axis rect and, for a column map, the colour bar
    DrawOptions options_;
    std::map<QString, QColor> colours_;
    QCPColorScale* colourScale_ = nullptr;
    std::shared_ptr<const results::Diagram> diagram_;
    bool eh_ = false;
    std::vector<std::int16_t> mineralGrid_; // the drawn mineral per point, -1 for none
    // Predominance with the minerals' fields filled: the species where no mineral is stable, -1
    // elsewhere (for the species' names).
    std::vector<std::int16_t> speciesGrid_;
    // The fields as polygons and the lines between them (predominance on a grid with cells).
    std::optional<results::DiagramBoundaries> boundaries_;
    QList<QCPAbstractItem*> labelItems_; // the names and their leader lines
    QStringList labelTexts_;
    QList<QRectF> labelRects_;
    QList<QRectF> sampleRects_;
    // The view the names were placed for: the axis rect and the axes' ranges.
    struct PlacedView {
        QRect area;
        double x0, x1, y0, y1;
        bool operator==(const PlacedView&) const = default;
    };
    std::optional<PlacedView> labelView_;
};

} // namespace phpegen
