/*
 * Turns a document map into tagged JSON text and parses such text back into a map. encode and
 * pgJsonValue call each other to walk nested maps and lists, while decode runs PgJsonReader, whose
 * value and object recurse the same way. Keys are escaped on the way out and unescaped on the way
 * in, which keeps real fields apart from tags. textBytes scans encode's own output, so a change to
 * the escaping in pgJsonString has to be matched there.
 */
#include "pg_json.h"

#include "../store_error.h"
#include "../store_values.h"

#include <QDateTime>
#include <QLocale>

#include <cctype>
#include <cmath>

namespace {

// A field named "$t" is written as "$$t" and so cannot be read back as a timestamp tag. Only the
// first character matters: "a$" stays as it is.
QString pgJsonEscapeKey(const QString &k)
{
    return k.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + k : k;
}

// Drops exactly one dollar: "$$t" gives "$t" and "$$$x" gives "$$x". A key with a single leading
// "$" is returned unchanged.
QString pgJsonUnescapeKey(const QString &k)
{
    return k.startsWith(QLatin1String("$$")) ? k.mid(1) : k;
}

// Works on UTF-8 bytes. The unsigned cast matters: bytes of non-ASCII characters are 0x80 or more
// and pass through, whereas as signed chars they would be negative and fall into the control
// character branch.
void pgJsonString(QByteArray &out, const QString &s)
{
    out += '"';
    for (const char c : s.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
}

// The last argument is copied in as it is, so the caller supplies any quotes and must pass text
// that needs no escaping, such as base64 or a fixed word.
void pgJsonTag(QByteArray &out, const char *tag, const QByteArray &quotedOrNumber)
{
    out += "{\"";
    out += tag;
    out += "\":";
    out += quotedOrNumber;
    out += '}';
}

// Chooses by the exact type held, without trying conversions: a type with no case here, such as
// QStringList, ends in invalidArgument.
void pgJsonValue(QByteArray &out, const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out += "null";
        return;
    case QMetaType::Bool:
        out += v.toBool() ? "true" : "false";
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::Long:
        out += QByteArray::number(v.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        // JSON has no NaN or infinity, and a PostgreSQL numeric has no negative zero, so these
        // four travel as words. -0.0 == 0 is true, hence the signbit test.
        const double d = v.toDouble();
        if (std::isnan(d))
            pgJsonTag(out, "$f", "\"NaN\"");
        else if (std::isinf(d))
            pgJsonTag(out, "$f", d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        else if (d == 0 && std::signbit(d))
            pgJsonTag(out, "$f", "\"-0.0\"");
        else {
            // 0.1 prints as "0.1", but 100.0 prints as "100" and needs the ".0" added; without it
            // PgJsonReader::number would return an integer.
            QByteArray digits = QByteArray::number(d, 'f', QLocale::FloatingPointShortest);
            if (!digits.contains('.'))
                digits += ".0";
            out += digits;
        }
        return;
    }
    case QMetaType::QString: {
        const QString s = v.toString();
        // The test comes before plain writing because jsonb rejects the character even when
        // escaped. A string of just U+0000 becomes {"$s":"AA=="}.
        if (s.contains(QChar(0)))
            pgJsonTag(out, "$s", '"' + s.toUtf8().toBase64() + '"');
        else
            pgJsonString(out, s);
        return;
    }
    case QMetaType::QDateTime:
        pgJsonTag(out, "$t", QByteArray::number(store_values::timestampMicros(v.toDateTime())));
        return;
    case QMetaType::QByteArray:
        pgJsonTag(out, "$b", '"' + v.toByteArray().toBase64() + '"');
        return;
    case QMetaType::QVariantList: {
        out += '[';
        bool first = true;
        for (const QVariant &e : v.toList()) {
            if (!first)
                out += ',';
            first = false;
            pgJsonValue(out, e);
        }
        out += ']';
        return;
    }
    case QMetaType::QVariantMap:
        out += pg_json::encode(v.toMap());
        return;
    default:
        store_error::invalidArgument(QStringLiteral("Tipo di valore non supportato dal server condiviso."));
    }
}

[[noreturn]] void pgJsonDamaged()
{
    store_error::raise(QStringLiteral("data-loss"),
                       QStringLiteral("Il server condiviso ha restituito un documento non leggibile."));
}

// A small reader of the server's JSON text: unlike QJsonDocument it keeps
// 100.0 a double and 100 an integer, which the stored form tells apart.
struct PgJsonReader {
    // The next unread byte; end is one past the last. Both point into the array given to decode,
    // which must outlive the reader.
    const char *p;
    const char *end;

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
            ++p;
    }
    // Skips blanks and returns the next character without consuming it. Running out of text is an
    // error, so after a return p can be dereferenced.
    char peek()
    {
        skipSpace();
        if (p >= end)
            pgJsonDamaged();
        return *p;
    }
    void expect(char c)
    {
        if (peek() != c)
            pgJsonDamaged();
        ++p;
    }
    // Moves p only on a match, so value can try one word after another from the same place.
    bool literal(const char *word)
    {
        const qsizetype n = qsizetype(qstrlen(word));
        if (end - p >= n && qstrncmp(p, word, size_t(n)) == 0) {
            p += n;
            return true;
        }
        return false;
    }
    uint hex4()
    {
        if (end - p < 4)
            pgJsonDamaged();
        bool ok = false;
        const uint u = QByteArray(p, 4).toUInt(&ok, 16);
        if (!ok)
            pgJsonDamaged();
        p += 4;
        return u;
    }
    // Plain bytes gather in raw and are decoded together, since a multi-byte UTF-8 character
    // arrives one byte at a time and would be broken if decoded byte by byte.
    QString string()
    {
        expect('"');
        QByteArray raw;
        QString out;
        const auto flush = [&] {
            out += QString::fromUtf8(raw);
            raw.clear();
        };
        while (true) {
            if (p >= end)
                pgJsonDamaged();
            const char c = *p++;
            if (c == '"')
                break;
            if (c != '\\') {
                raw += c;
                continue;
            }
            if (p >= end)
                pgJsonDamaged();
            const char e = *p++;
            switch (e) {
            case '"':
                raw += '"';
                break;
            case '\\':
                raw += '\\';
                break;
            case '/':
                raw += '/';
                break;
            case 'b':
                raw += '\b';
                break;
            case 'f':
                raw += '\f';
                break;
            case 'n':
                raw += '\n';
                break;
            case 'r':
                raw += '\r';
                break;
            case 't':
                raw += '\t';
                break;
            case 'u': {
                // Bytes read before the escape must reach out first, or the characters would
                // change order.
                flush();
                uint u = hex4();
                if (u >= 0xD800 && u < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                    p += 2;
                    const uint low = hex4();
                    out += QChar(char16_t(u));
                    u = low;
                }
                out += QChar(char16_t(u));
                break;
            }
            default:
                pgJsonDamaged();
            }
        }
        flush();
        return out;
    }
    QVariant number()
    {
        const char *start = p;
        bool isDouble = false;
        while (p < end && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.' ||
                           *p == 'e' || *p == 'E')) {
            if (*p == '.' || *p == 'e' || *p == 'E')
                isDouble = true;
            ++p;
        }
        const QByteArray text(start, p - start);
        bool ok = false;
        // "100" returns a qint64 and "100.0" a double. An integer too large for qint64, such as
        // 9223372036854775808, falls through and returns as a double.
        if (!isDouble) {
            const qint64 n = text.toLongLong(&ok);
            if (ok)
                return n;
        }
        const double d = text.toDouble(&ok);
        if (!ok)
            pgJsonDamaged();
        return d;
    }
    QVariant value()
    {
        const char c = peek();
        if (c == '{')
            return object();
        if (c == '[') {
            ++p;
            QVariantList list;
            // The empty list is settled before the loop, where value would take "]" for a bad
            // number. For the same reason "[1,]" is refused.
            if (peek() == ']') {
                ++p;
                return list;
            }
            while (true) {
                list.append(value());
                if (peek() == ',') {
                    ++p;
                    continue;
                }
                expect(']');
                return list;
            }
        }
        if (c == '"')
            return string();
        if (literal("null"))
            return QVariant();
        if (literal("true"))
            return true;
        if (literal("false"))
            return false;
        return number();
    }
    // A map, or the value a tagged object stands for.
    QVariant object()
    {
        expect('{');
        QVariantMap map;
        if (peek() == '}') {
            ++p;
            return map;
        }
        while (true) {
            const QString key = string();
            expect(':');
            // The key is kept escaped for now, because tagged must still tell "$t" from "$$t". A
            // repeated key keeps its last value.
            map.insert(key, value());
            if (peek() == ',') {
                ++p;
                continue;
            }
            expect('}');
            break;
        }
        // Only an object with a single key can be a tag; with two or more keys it is a plain map.
        if (map.size() == 1)
            return tagged(map.firstKey(), map.first(), map);
        QVariantMap out;
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(pgJsonUnescapeKey(it.key()), it.value());
        return out;
    }
    // Returns the tagged value, or a one-field map when the key is no known tag: {"$$t":5} becomes
    // a map with the field "$t".
    static QVariant tagged(const QString &tag, const QVariant &t, const QVariantMap &map)
    {
        if (tag == QLatin1String("$t")) {
            if (t.typeId() != QMetaType::LongLong)
                pgJsonDamaged();
            return store_values::timestampFromMicros(t.toLongLong());
        }
        if (tag == QLatin1String("$b"))
            return QByteArray::fromBase64(t.toString().toLatin1());
        if (tag == QLatin1String("$s"))
            return QString::fromUtf8(QByteArray::fromBase64(t.toString().toLatin1()));
        if (tag == QLatin1String("$f")) {
            const QString f = t.toString();
            if (f == QLatin1String("NaN"))
                return std::nan("");
            if (f == QLatin1String("Infinity"))
                return HUGE_VAL;
            if (f == QLatin1String("-Infinity"))
                return -HUGE_VAL;
            if (f == QLatin1String("-0.0"))
                return -0.0;
            pgJsonDamaged();
        }
        return QVariantMap{{pgJsonUnescapeKey(tag), map.first()}};
    }
};

} // namespace

namespace pg_json {

// QVariantMap iterates in key order, so equal maps give the same text. An empty map gives "{}".
QByteArray encode(const QVariantMap &data)
{
    QByteArray out("{");
    bool first = true;
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (!first)
            out += ',';
        first = false;
        pgJsonString(out, pgJsonEscapeKey(it.key()));
        out += ':';
        pgJsonValue(out, it.value());
    }
    out += '}';
    return out;
}

// For {"a":1} encode writes 7 bytes and the result is 8, for the blank after the colon.
qsizetype textBytes(const QVariantMap &data)
{
    // Walks this encoder's own output, which escapes every control character
    // as \u00XX and nothing else but the quote and the backslash.
    const QByteArray json = encode(data);
    qsizetype n = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (!inString) {
            n += (c == ',' || c == ':') ? 2 : 1;
            if (c == '"')
                inString = true;
            continue;
        }
        if (c == '"') {
            inString = false;
            ++n;
        } else if (c == '\\' && json.at(i + 1) == 'u') {
            const char lo = json.at(i + 5);
            const bool shortForm =
                json.at(i + 4) == '0' && (lo == '8' || lo == '9' || lo == 'a' || lo == 'c' || lo == 'd');
            n += shortForm ? 2 : 6;
            i += 5;
        } else if (c == '\\') {
            n += 2;
            // Skips the escaped character too, so an escaped quote does not end the string and the
            // second of two backslashes does not start an escape.
            ++i;
        } else {
            ++n;
        }
    }
    return n;
}

QVariantMap decode(const QByteArray &json)
{
    PgJsonReader reader{json.constData(), json.constData() + json.size()};
    if (reader.peek() != '{')
        pgJsonDamaged();
    const QVariant v = reader.object();
    reader.skipSpace();
    // A top level such as {"$t":5} decodes to a timestamp, not a map, and is refused, as is text
    // left after the closing brace.
    if (v.typeId() != QMetaType::QVariantMap || reader.p != reader.end)
        pgJsonDamaged();
    return v.toMap();
}

// Uses the same escaping as the keys in encode, so the path a, $b becomes a, $$b and meets the
// stored field. Order and count stay the same.
QStringList escapedSegments(const QStringList &segments)
{
    QStringList out;
    out.reserve(segments.size());
    for (const QString &s : segments)
        out.append(pgJsonEscapeKey(s));
    return out;
}

} // namespace pg_json
