// The picture of a grid on the pe-pH plane: which points a run would write and which it would
// skip, the two lines of the band, and the counts. One drawing serves the preview window, its
// saved images and the batch command line's --plot.
#pragma once

#include "grid.h"
#include "image_file.h"
#include "run.h"

#include <QLocale>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace phpegen {

// A count as the window shows it: digits grouped as the user's locale groups them
// ("169,435,535" in English, "169435535" in the C locale).
QString countText(std::int64_t n, const QLocale& locale = QLocale());
// A size in bytes ("442 MB", "12.8 kB"), with the locale's decimal point.
QString sizeLabel(std::uint64_t bytes, const QLocale& locale = QLocale());

class GridPlot {
  public:
    // Up to this many grid points each is drawn; beyond it the admitted region and the grid's
    // extent are shaded row by row instead.
    static constexpr std::int64_t kMaxPointsDrawn = 4000;
    // The size of a saved image, in pixels.
    static constexpr QSize kImageSize{960, 720};
    // The formats an image can be saved in, chosen by the file name's suffix.
    inline static const QStringList kImageFormats =
        builtFormats({QStringLiteral("png"), QStringLiteral("svg")});

    // Checks the six range fields of params as a run would, and counts the grid when they pass,
    // in the band params chooses (water's lines read from the template and the database; when
    // they cannot be made, messages() says why). With the shape of the output the template
    // gives, the output's size is known too.
    explicit GridPlot(const RunParameters& params = {},
                      const std::optional<OutputShape>& shape = std::nullopt);

    // Whether the fields hold a runnable grid; otherwise messages() says why.
    bool valid() const { return grid_.has_value(); }
    const std::optional<Grid>& grid() const { return grid_; }
    const GridCounts& counts() const { return counts_; }
    // Water's lines when the grid lies between them.
    const std::optional<WaterLines>& waterLines() const { return water_; }
    // The legend's name of the band's lines: "grid band (fixed)", or water's lines and their
    // temperature.
    QString bandName() const;
    // The messages a run would give for the fields, in order; empty when they are runnable.
    const QStringList& messages() const { return messages_; }
    // "188 of 231 grid points would be written" ("… written" once a run has written them), the
    // counts grouped as the locale groups digits, and the output's size where it is known
    // ("…, 55.4 kB"); empty when the fields are not runnable.
    QString title(const QLocale& locale = QLocale()) const;
    // Whether a run has written the output of these fields.
    bool written() const { return written_; }
    void setWritten(bool written) { written_ = written; }
    // The output's size in bytes, when the template's shape was given.
    std::optional<std::uint64_t> outputBytes() const { return outputBytes_; }
    // Whether every point is drawn (small grids) rather than the region shaded (large ones).
    bool drawsPoints() const { return grid_ && grid_->points() <= kMaxPointsDrawn; }

    // Paints the plot, or the messages in its place, into rect.
    void paint(QPainter& painter, const QRectF& rect) const;

    // Writes the picture as PNG or SVG, chosen by the suffix of path (.png or .svg). An existing
    // file is replaced only once the new one is complete; a link is followed to the file it
    // names. On failure returns false and puts the reason into *error.
    bool save(const QString& path, QString* error, QSize size = kImageSize) const;

    // Whether save() could write path: its suffix names a format, and it is a regular file or
    // none (not a folder, a device, a pipe or a socket). Otherwise false with the reason in
    // *error. Writes nothing.
    static bool checkImageName(const QString& path, QString* error);

  private:
    std::optional<Grid> grid_;
    std::optional<WaterLines> water_;
    GridCounts counts_;
    std::optional<std::uint64_t> outputBytes_;
    bool written_ = false;
    QStringList messages_;
};

} // namespace phpegen
