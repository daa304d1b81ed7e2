#include "file_name.h"

#include "output_file.h"
#include "text.h"

namespace phpegen {

namespace {

// A byte that is no part of valid UTF-8 stands in a QString as the lone low surrogate
// U+DC00 + byte (which no valid UTF-8 gives), and goes back to that byte: a name of any bytes
// comes back unchanged.
constexpr char16_t kEscape = 0xDC00;

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 where none starts there
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t utf8At(const std::string& s, std::size_t i, char32_t& code) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    char32_t min = 0;
    if (c < 0x80) {
        code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, code = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, code = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, code = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (b(k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string fileBytes(const QString& name) {
    std::string out;
    out.reserve(static_cast<std::size_t>(name.size()));
    const auto put = [&](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() &&
            QChar::isLowSurrogate(name[i + 1].unicode())) {
            put(QChar::surrogateToUcs4(u, name[++i].unicode()));
        } else if (u >= kEscape + 0x80 && u <= kEscape + 0xFF) {
            out += static_cast<char>(u - kEscape);
        } else if (QChar::isSurrogate(u)) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

QString fromFileBytes(const std::string& bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        if (const std::size_t n = utf8At(bytes, i, code)) {
            const char32_t one[] = {code};
            out += QString::fromUcs4(one, 1);
            i += n;
        } else {
            out += QChar(static_cast<char16_t>(kEscape + static_cast<unsigned char>(bytes[i])));
            ++i;
        }
    }
    return out;
}

bool sameFile(const QString& a, const QString& b) {
    return samePath(fileBytes(a), fileBytes(b));
}

QString inQuotes(const QString& text) {
    return QString::fromStdString(inQuotes(std::string_view(text.toStdString())));
}

} // namespace phpegen
