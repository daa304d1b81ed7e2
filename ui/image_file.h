// Pictures saved as files: the format named by the file's suffix, the picture drawn into memory,
// then written as a run's output is, so an existing file is replaced only by a complete new one.
// The grid preview and the diagram save through here.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPaintDevice;

namespace phpegen {

// The format ("png", "svg" or "pdf") that path's suffix names among formats; empty for any other.
QString imageFormat(const QString& path, const QStringList& formats);

// formats without those this build cannot write: SVG where it was built without Qt Svg
// (PHPEGEN_NO_SVG).
QStringList builtFormats(QStringList formats);

// The file dialog's filter for formats: "Images (*.png *.svg);;PNG image (*.png);;SVG image
// (*.svg)".
QString imageFilter(const QStringList& formats);

// Whether an image can be saved under path: a suffix among formats, and no folder, device or pipe
// in the way. Otherwise false, with the reason naming the file in *error. Writes nothing.
bool checkImageFile(const QString& path, const QStringList& formats, QString* error);

// Draws a picture of size pixels in format into memory. paint draws onto the device given; vector
// tells whether it is SVG or PDF rather than pixels. Every device has dpi dots per inch, so that a
// font given in points takes the same part of the picture in each format; a PDF's page is size
// points, its device size * dpi / 72 dots (paint scales by deviceScale). Empty when there is no
// memory for it.
// pagePoints, where given, is a PDF's page instead; pngDpi, where not 0, is the resolution a PNG
// records (its pixels drawn at dpi all the same).
QByteArray renderImage(const QString& format, QSize size, const QString& title,
                       const std::function<void(QPaintDevice* device, bool vector)>& paint,
                       int dpi = 96, std::optional<QSizeF> pagePoints = std::nullopt,
                       int pngDpi = 0);
// How much larger the device is than size, along x and y: 1 but for a PDF.
QSizeF deviceScale(const QPaintDevice& device, QSize size);

// Writes the bytes of an image into path atomically. On failure returns false and puts the
// reason, naming the file and the system's words, into *error.
bool writeImageFile(const QString& path, const QByteArray& bytes, QString* error);

} // namespace phpegen
