// File names between Qt and the rest of phpegen, which takes a path as the bytes the file system
// spells it with; and the Qt side of the texts for messages (text.h).
#pragma once

#include <QString>

#include <string>

namespace phpegen {

// A file name as the file system's bytes, and back, unchanged whatever the bytes: a byte that is
// no part of valid UTF-8 stands in the QString as U+DC00 + byte (shown as a box).
std::string fileBytes(const QString& name);
QString fromFileBytes(const std::string& bytes);

// Whether two paths name the same file, existing or to be made.
bool sameFile(const QString& a, const QString& b);

// A text in double quotes as it is, as inQuotes() of text.h gives it.
QString inQuotes(const QString& text);

} // namespace phpegen
