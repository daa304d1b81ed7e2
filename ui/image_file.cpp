/*
 * Names a picture's format by its file suffix, builds the file dialog's filter and the error
 * wording, and renders and writes the picture. A save checks the path with checkImageFile, draws
 * into memory with renderImage through a paint callback, then passes the bytes to writeImageFile.
 * An empty result from renderImage reaches writeImageFile, which reports it as lack of memory.
 * Failures reach the caller through the optional error pointer via fail.
 */
#include "image_file.h"

#include "file_name.h"
#include "output_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPdfWriter>
#ifndef PHPEGEN_NO_SVG
#include <QSvgGenerator>
#endif

#include <cmath>

namespace phpegen {

namespace {

// Sets the reason only when the caller asked for one, and always returns false so callers can
// return its result directly.
bool fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

} // namespace

QString imageFormat(const QString& path, const QStringList& formats) {
    // The suffix is lowercased, so "Plot.PNG" matches "png"; a format listed in upper case never
    // matches.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return formats.contains(suffix) ? suffix : QString();
}

QStringList builtFormats(QStringList formats) {
#ifdef PHPEGEN_NO_SVG
    formats.removeAll(QStringLiteral("svg"));
#endif
    return formats;
}

QString imageFilter(const QStringList& formats) {
    QStringList patterns;
    QStringList filters;
    for (const QString& format : formats) {
        const QString pattern = QStringLiteral("*.") + format;
        patterns << pattern;
        const QString kind = format == QLatin1String("pdf")
                                 ? QStringLiteral("PDF document")
                                 : format.toUpper() + QStringLiteral(" image");
        filters << QStringLiteral("%1 (%2)").arg(kind, pattern);
    }
    // The entry covering every format goes first, ahead of one entry per format.
    filters.prepend(QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
    return filters.join(QStringLiteral(";;"));
}

bool checkImageFile(const QString& path, const QStringList& formats, QString* error) {
    if (imageFormat(path, formats).isEmpty()) {
        // Lists the suffixes for the message: ".png" alone, or ".png, .svg or .pdf" for three
        // formats.
        QStringList suffixes;
        for (const QString& format : formats)
            suffixes << QLatin1Char('.') + format;
        const QString last = suffixes.takeLast();
        const QString named = suffixes.isEmpty() ? last
                                                 : suffixes.join(QStringLiteral(", ")) +
                                                       QStringLiteral(" or ") + last;
        return fail(error, QStringLiteral("Cannot save the image %1: end the file name in %2 to "
                                          "choose the format.")
                               .arg(inQuotes(path), named));
    }
    // A nonzero error code from checkOutput becomes the message, with the system's wording.
    if (const std::error_code ec = checkOutput(fileBytes(path)))
        return fail(error, QStringLiteral("Cannot write the image %1: %2.")
                               .arg(inQuotes(path), QString::fromLocal8Bit(ec.message())));
    return true;
}

// A zero or negative side yields 1 rather than dividing by zero; a PDF 720 points wide at 96 dpi
// is 960 dots, a scale of 1.333.
QSizeF deviceScale(const QPaintDevice& device, QSize size) {
    return {size.width() > 0 ? double(device.width()) / size.width() : 1.0,
            size.height() > 0 ? double(device.height()) / size.height() : 1.0};
}

QByteArray renderImage(const QString& format, QSize size, const QString& title,
                       const std::function<void(QPaintDevice* device, bool vector)>& paint, int dpi,
                       std::optional<QSizeF> pagePoints, int pngDpi) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
#ifndef PHPEGEN_NO_SVG
    if (format == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        // The view box matches size, so one SVG user unit is one pixel of size.
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setResolution(dpi);
        svg.setTitle(title);
        paint(&svg, true);
    } else
#endif
        if (format == QLatin1String("pdf")) {
        QPdfWriter pdf(&buffer);
        pdf.setResolution(dpi);
        // Without pagePoints the page takes size's pixels as points.
        pdf.setPageSize(QPageSize(pagePoints.value_or(QSizeF(size)), QPageSize::Point));
        // No margins, so the paint device covers the whole page.
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("phpegen"));
        paint(&pdf, true);
    } else {
        // A null image means it could not be allocated, which gives the empty result.
        QImage image(size, QImage::Format_RGB32);
        if (image.isNull())
            return {};
        // Dots per metre are dpi / 0.0254: 96 dpi records 3780.
        image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
        // White fill, since RGB32 has no transparency and unpainted pixels would otherwise hold no
        // set colour.
        image.fill(Qt::white);
        paint(&image, false);
        // Set only after painting, so drawing used dpi while the file records pngDpi: 300 records
        // 11811.
        if (pngDpi > 0) {
            image.setDotsPerMeterX(static_cast<int>(std::lround(pngDpi / 0.0254)));
            image.setDotsPerMeterY(static_cast<int>(std::lround(pngDpi / 0.0254)));
        }
        if (!image.save(&buffer, "PNG"))
            return {};
    }
    return bytes;
}

bool writeImageFile(const QString& path, const QByteArray& bytes, QString* error) {
    // renderImage returns empty bytes only when it failed, so an empty array is reported rather
    // than written.
    if (bytes.isEmpty())
        return fail(
            error,
            QStringLiteral("Cannot make the image %1: not enough memory.").arg(inQuotes(path)));
    // The file is replaced only once the new content is completely written.
    const std::error_code ec = writeFileAtomically(
        fileBytes(path),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (ec)
        return fail(error, QStringLiteral("Cannot write the image %1: %2.")
                               .arg(inQuotes(path), QString::fromLocal8Bit(ec.message())));
    return true;
}

} // namespace phpegen
