// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/inifile.h"

#include <QList>
#include <QStringList>

namespace IniFile {

namespace {

// Skipped before a line starts, line breaks included, so blank lines and indentation never begin a
// line.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c) {
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// Takes uint so that it serves both bytes and the UTF-16 units of EscapedValue.
bool isHexDigit(uint c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One logical line: quotes may carry it over line ends, a backslash escapes a line end, and a
// line starting with ";" is a comment that belongs to no line.
struct Line {
    // Byte offsets into data; end is exclusive and sits on the break or ";" that ended the line.
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype equals = -1;  // the first "=" outside quotes
};

// Finds the next logical line from position and leaves position at its end; false when only
// whitespace and comments remained.
bool nextLine(const QByteArray& data, qsizetype& position, Line& line) {
    const qsizetype size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    line.start = position;
    while (line.start < size && isSpace(data[line.start])) {
        ++line.start;
    }
    qsizetype i = line.start;
    while (i < size) {
        while (i < size && !isSpecial(data[i])) {
            ++i;
        }
        if (i == size) {
            break;
        }
        const char c = data[i++];
        // Only the first unquoted "=" counts, so in a=b=c the key is a and the value b=c.
        if (c == '=') {
            if (!inQuotes && line.equals == -1) {
                line.equals = i - 1;
            }
        } else if (c == '\n' || c == '\r') {
            // A break right at the start is the one that ended a comment skipped below; it is
            // stepped over.
            if (i == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            // The escaped byte is taken whatever it is, and an escaped CR LF or LF CR pair is
            // taken whole, so an escaped line end continues the line.
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char after = data[i];
                    if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n')) {
                        ++i;
                    }
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else {  // ';'
            // A ";" opening the line starts a comment up to the line end; start moves past it, so
            // the comment belongs to no line and scanning goes on with what follows.
            if (i == line.start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r') {
                    ++i;
                }
                line.start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    position = i;
    line.end = i;
    return line.end > line.start;
}

// A key or section name: "\" stands for "/", "%XX" and "%UXXXX" for a character.
QString unescapedKey(const QByteArray& data, qsizetype from, qsizetype to) {
    QString result;
    qsizetype i = from;
    while (i < to) {
        const auto c = static_cast<uchar>(data[i]);
        if (c == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        // A "%" as the last byte is kept as it is, which also keeps data[i + 1] within range.
        if (c != '%' || i == to - 1) {
            result += QLatin1Char(static_cast<char>(c));
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        qsizetype digits = 2;
        // Two hex digits after "%", four after "%U": "%20" gives a space.
        if (data[i + 1] == 'U') {
            ++first;
            digits = 4;
        }
        // Too few bytes left or digits that are not hex: the "%" is kept and scanning resumes on
        // the next byte.
        bool ok = first + digits <= to;
        const uint code = ok ? data.mid(first, digits).toUInt(&ok, 16) : 0;
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(static_cast<char16_t>(code));
        i = first + digits;
    }
    return result;
}

void chopTrailingBlanks(QString& text) {
    while (!text.isEmpty() &&
           (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t'))) {
        text.chop(1);
    }
}

// A value: quotes, escapes and commas (a list) as QSettings reads them.
QString unescapedValue(const QByteArray& data, qsizetype from, qsizetype to) {
    QStringList list;
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    QString current;
    qsizetype i = from;
    const auto skipBlanks = [&] {
        while (i < to && (data[i] == ' ' || data[i] == '\t')) {
            ++i;
        }
    };
    // \x and octal escapes run as long as digits follow.
    const auto numericEscape = [&](uint value, uint base) {
        // Digits are taken while they fit the base, so 8 and 9 end an octal escape: \101 starts at
        // 1, then 1×8+0=8, then 8×8+1=65, an A.
        while (i < to) {
            const char c = data[i];
            uint digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint>(c - '0');
            } else if (base == 16 && c >= 'a' && c <= 'f') {
                digit = static_cast<uint>(c - 'a' + 10);
            } else if (base == 16 && c >= 'A' && c <= 'F') {
                digit = static_cast<uint>(c - 'A' + 10);
            } else {
                break;
            }
            if (digit >= base) {
                break;
            }
            value = value * base + digit;
            ++i;
        }
        current += QChar(static_cast<char16_t>(value));
    };
    skipBlanks();
    while (i < to) {
        const char c = data[i];
        if (c == '\\') {
            ++i;
            if (i >= to) {
                break;
            }
            const char e = data[i++];
            static constexpr char kEscapes[][2] = {
                {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool simple = false;
            for (const auto& escape : kEscapes) {
                if (e == escape[0]) {
                    current += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                continue;
            }
            if (e == 'x') {
                if (i < to && isHexDigit(static_cast<uchar>(data[i]))) {
                    numericEscape(0, 16);
                }
            } else if (e >= '0' && e <= '7') {
                numericEscape(static_cast<uint>(e - '0'), 8);
            } else if ((e == '\n' || e == '\r') && i < to) {
                const char after = data[i];
                if ((after == '\n' || after == '\r') && after != e) {
                    ++i;
                }
            }
        } else if (c == '"') {
            // Any quote marks the element as quoted, which keeps its trailing blanks; blanks after
            // a closing quote are skipped.
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
            }
        } else if (c == ',' && !inQuotes) {
            // An unquoted comma ends a list element, which loses its trailing blanks unless it was
            // quoted.
            if (!quoted) {
                chopTrailingBlanks(current);
            }
            isList = true;
            list.append(current);
            current.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            // Plain bytes up to the next backslash, quote or comma, decoded as UTF-8; j starts
            // past i, so a quoted comma, which arrives here, is taken as text.
            qsizetype j = i + 1;
            while (j < to && data[j] != '\\' && data[j] != '"' && data[j] != ',') {
                ++j;
            }
            current += QString::fromUtf8(data.constData() + i, j - i);
            i = j;
        }
    }
    if (!quoted) {
        chopTrailingBlanks(current);
    }
    // A list comes back as one text: a, b ,c reads as "a, b, c".
    if (isList) {
        list.append(current);
        return list.join(QStringLiteral(", "));
    }
    return current;
}

// A stored text as QSettings turns it back into a value; null for "@Invalid()".
QString storedText(const QString& text) {
    // A doubled leading "@" loses one, undoing the doubling in EscapedValue.
    if (text.startsWith(QLatin1String("@@"))) {
        return text.mid(1);
    }
    // The null result makes ReadSection remove the key.
    if (text == QLatin1String("@Invalid()")) {
        return QString();
    }
    // "@String(x)" has 10 characters, and mid(8, 1) gives x.
    if (text.startsWith(QLatin1String("@String(")) && text.endsWith(QLatin1Char(')'))) {
        return text.mid(8, text.size() - 9);
    }
    if (text.startsWith(QLatin1String("@ByteArray(")) && text.endsWith(QLatin1Char(')'))) {
        return QString::fromUtf8(text.mid(11, text.size() - 12).toLatin1());
    }
    // Nothing after "=" arrives null; it becomes empty but not null, so the key is kept with an
    // empty value.
    return text.isNull() ? QLatin1String("") : text;
}

struct KeyLine {
    QString key;
    Line line;
    int block = 0;  // which block of the section, when a hand edit split it
};

// The key lines of every block of the section, in file order, and where its first block's
// header ends; -1 when the section is not there.
struct SectionLines {
    QList<KeyLine> keys;
    qsizetype headerEnd = -1;
    // False when a header has no "]" on its line, or a line is neither header, key nor comment;
    // such lines are skipped.
    bool wellFormed = true;
};

SectionLines sectionLines(const QByteArray& data, const QString& section) {
    SectionLines found;
    qsizetype position = 0;
    // A UTF-8 byte order mark starts no line.
    if (data.startsWith("\xef\xbb\xbf")) {
        position = 3;
    }
    bool inside = false;
    int blocks = 0;
    Line line;
    while (nextLine(data, position, line)) {
        if (data[line.start] == '[') {
            qsizetype close = data.indexOf(']', line.start);
            if (close == -1 || close >= line.end) {
                found.wellFormed = false;
                close = line.end;
            }
            const QByteArray name = data.mid(line.start + 1, close - line.start - 1).trimmed();
            // A header named general, in any case, never matches; other names are unescaped like
            // keys, so [a%20b] matches the section "a b".
            inside = name.compare("general", Qt::CaseInsensitive) != 0 &&
                     unescapedKey(name, 0, name.size()) == section;
            // Repeated headers of the section count as blocks; only the first block's header end
            // is kept, for inserting keys.
            if (inside && ++blocks == 1) {
                found.headerEnd = line.end;
            }
            continue;
        }
        if (line.equals == -1) {
            if (data[line.start] != ';') {
                found.wellFormed = false;
            }
            continue;
        }
        if (!inside) {
            continue;
        }
        qsizetype keyEnd = line.equals;
        // Blanks before "=" are not part of the key.
        while (keyEnd > line.start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) {
            --keyEnd;
        }
        found.keys.append({unescapedKey(data, line.start, keyEnd), line, blocks - 1});
    }
    return found;
}

// Where the line that ends at end is over: past its line break.
qsizetype pastLineBreak(const QByteArray& data, qsizetype end) {
    if (end < data.size() && data[end] == '\r') {
        ++end;
    }
    if (end < data.size() && data[end] == '\n') {
        ++end;
    }
    return end;
}

}  // namespace

Section ReadSection(const QByteArray& data, const QString& section) {
    const SectionLines lines = sectionLines(data, section);
    Section result;
    result.wellFormed = lines.wellFormed;
    // In file order, so a later duplicate of a key overrides an earlier one and a later
    // "@Invalid()" removes it.
    for (const KeyLine& keyLine : lines.keys) {
        const QString text =
            storedText(unescapedValue(data, keyLine.line.equals + 1, keyLine.line.end));
        if (text.isNull()) {
            result.values.remove(keyLine.key);
        } else {
            result.values.insert(keyLine.key, text);
        }
    }
    return result;
}

// Builds the text after "=": escapes for quotes, backslashes and control characters, plain UTF-8
// for the rest; a NUL wraps the value in @String(...) and a leading "@" is doubled, both undone by
// storedText.
QByteArray EscapedValue(const QString& value) {
    // A zero character or a leading "@" would read as another type.
    const QString text = value.contains(QChar::Null)
                             ? QStringLiteral("@String(") + value + QLatin1Char(')')
                         : value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value
                                                              : value;
    QByteArray result;
    result.reserve(text.size() + text.size() / 2);
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    qsizetype plainFrom = -1;  // a run of characters written as they are, in UTF-8
    const auto flushPlain = [&](qsizetype upTo) {
        if (plainFrom >= 0) {
            result += QStringView(text).mid(plainFrom, upTo - plainFrom).toUtf8();
            plainFrom = -1;
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // These would end the value or split it into a list, so the whole value gets quotes; they
        // are still written plainly.
        if (c == ';' || c == ',' || c == '=') {
            needsQuotes = true;
        }
        // After \0 or a \x escape a hex digit would be read into that escape, so it is escaped
        // too: 0x01 then 5 gives \x1\x35; the flag stays set through a run of digits.
        if (escapeNextIfDigit && isHexDigit(c)) {
            result += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        const char* escape = nullptr;
        switch (c) {
            case '\0':
                escape = "\\0";
                escapeNextIfDigit = true;
                break;
            case '\a':
                escape = "\\a";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\v':
                escape = "\\v";
                break;
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            default:
                break;
        }
        if (escape != nullptr) {
            // The pending plain run is written first so the output keeps the value's order.
            flushPlain(i);
            result += escape;
        } else if (c <= 0x1F) {
            flushPlain(i);
            result += "\\x" + QByteArray::number(c, 16);
            escapeNextIfDigit = true;
        } else if (plainFrom < 0) {
            plainFrom = i;
        }
    }
    flushPlain(text.size());
    if (needsQuotes || result.startsWith(' ') || result.endsWith(' ')) {
        result = '"' + result + '"';
    }
    return result;
}

QByteArray WithValue(const QByteArray& data, const QString& section, const QString& key,
                     const QString& value) {
    const QByteArray line = key.toUtf8() + '=' + EscapedValue(value);
    const SectionLines lines = sectionLines(data, section);
    // Searched from the last key line, the one ReadSection reads; only its text is replaced, and
    // its line break and earlier duplicates stay.
    for (auto it = lines.keys.crbegin(); it != lines.keys.crend(); ++it) {
        if (it->key == key) {
            QByteArray result = data;
            return result.replace(it->line.start, it->line.end - it->line.start, line);
        }
    }
    // A missing section is appended after a blank line, ending the data's last line first if
    // needed; empty data gets the section alone.
    if (lines.headerEnd == -1) {
        QByteArray result = data;
        if (!result.isEmpty()) {
            if (!result.endsWith('\n')) {
                result += '\n';
            }
            result += '\n';
        }
        return result + '[' + section.toUtf8() + "]\n" + line + '\n';
    }
    // In key order, as QSettings writes them: before the first key that sorts after it.
    qsizetype at = pastLineBreak(data, lines.headerEnd);
    for (const KeyLine& keyLine : lines.keys) {
        if (keyLine.block != 0) {
            break;
        }
        // Compared by UTF-16 units: with keys a and c, b goes before c.
        if (key < keyLine.key) {
            at = keyLine.line.start;
            break;
        }
        at = pastLineBreak(data, keyLine.line.end);
    }
    QByteArray result = data;
    QByteArray inserted = line + '\n';
    // At the end of data without a final line break, a break goes first so the new line does not
    // join the last one.
    if (at > 0 && at == result.size() && !result.endsWith('\n')) {
        inserted.prepend('\n');
    }
    return result.insert(at, inserted);
}

}  // namespace IniFile
