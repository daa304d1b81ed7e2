#include "file_name.h"

#include "text.h"

#include <QFile>
#include <QFileInfo>

namespace phpegen {

std::string fileBytes(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

QString fromFileBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

bool sameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

QString inQuotes(const QString& text) {
    return QString::fromStdString(inQuotes(std::string_view(text.toStdString())));
}

} // namespace phpegen
