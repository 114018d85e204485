/*
 * Turns values into the few types the store keeps, and those into stored bytes and sort keys.
 * normalize() and normalizeMap() call each other down a written value and throw at the first part
 * they cannot keep; the CBOR work is passed on to store_cbor. appendKey() builds sort keys
 * recursively and accepts only stored types, so a plain int has to be normalized before a key is
 * made of it.
 */
#include "store_values.h"

#include "document_store.h"
#include "store_cbor.h"
#include "store_error.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace store_values {
namespace {

// Two rules bind these numbers: all are above 0x00, which ends lists and maps in a key, and none
// is another plus one, since rankCeiling() uses that byte as an upper bound.
enum Rank : char {
    RankNull = 0x05,
    RankBool = 0x10,
    RankNumber = 0x20,
    RankTimestamp = 0x30,
    RankText = 0x40,
    RankBytes = 0x50,
    RankList = 0x60,
    RankMap = 0x70,
};

[[noreturn]] void unsupported(const QVariant &v, const QString &fieldPath, const QString &why = {})
{
    const QString type = QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "?");
    store_error::invalidArgument(
        why.isEmpty() ? QStringLiteral("Tipo di valore non supportato (%1) nel campo «%2».").arg(type, fieldPath)
                      : QStringLiteral("Valore non valido nel campo «%1»: %2").arg(fieldPath, why));
}

QString childPath(const QString &prefix, const QString &key)
{
    return prefix.isEmpty() ? key : prefix + QLatin1Char('.') + key;
}

Rank rankOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return RankNull;
    case QMetaType::Bool:
        return RankBool;
    case QMetaType::LongLong:
    case QMetaType::Double:
        return RankNumber;
    case QMetaType::QDateTime:
        return RankTimestamp;
    case QMetaType::QString:
        return RankText;
    case QMetaType::QByteArray:
        return RankBytes;
    case QMetaType::QVariantList:
        return RankList;
    case QMetaType::QVariantMap:
        return RankMap;
    default:
        store_error::invalidArgument(QStringLiteral("Valore non confrontabile."));
    }
}

void appendBigEndian(QByteArray &out, quint64 u)
{
    char b[8];
    for (int i = 7; i >= 0; --i) {
        b[i] = char(u & 0xff);
        u >>= 8;
    }
    out.append(b, 8);
}

// Prefix-free and order-keeping: 0x00 becomes 0x00 0xFF, the end is 0x00 0x01.
void appendEscaped(QByteArray &out, const char *p, qsizetype n)
{
    const char *end = p + n;
    while (p < end) {
        // Copies the run up to the next zero byte in one piece. The letter a followed by a zero
        // byte comes out as 61 00 FF 00 01, and a alone as 61 00 01, which sorts first as the
        // shorter text should.
        const void *zero = std::memchr(p, 0, size_t(end - p));
        if (!zero) {
            out.append(p, end - p);
            break;
        }
        const char *z = static_cast<const char *>(zero);
        out.append(p, z - p);
        out.append('\0');
        out.append('\xff');
        p = z + 1;
    }
    out.append('\0');
    out.append('\x01');
}

// Flipping the sign bit puts negative times before positive ones in unsigned order: -1 becomes
// 7FFFFFFFFFFFFFFF and 0 becomes 8000000000000000.
void appendTimestampBits(QByteArray &out, qint64 us)
{
    appendBigEndian(out, quint64(us) ^ 0x8000000000000000ULL);
}

// Writes the rank byte, then a body that either has a fixed length or carries its own end. Another
// key can therefore follow directly, in a list, a map or a block of several fields.
void appendKey(QByteArray &out, const QVariant &v)
{
    const Rank rank = rankOf(v);
    out.append(char(rank));
    switch (rank) {
    case RankNull:
        return;
    case RankBool:
        out.append(v.toBool() ? '\x01' : '\x00');
        return;
    case RankNumber: {
        double d = v.typeId() == QMetaType::LongLong ? double(v.toLongLong()) : v.toDouble();
        // Every NaN gets the same key, whatever its bits; negative infinity, the lowest other
        // number, gives 000FFFFFFFFFFFFF.
        if (std::isnan(d)) {
            appendBigEndian(out, 0); // before every other number
            return;
        }
        if (d == 0)
            d = 0; // -0 and 0 are one number
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        // For negative numbers a larger magnitude must sort lower, so all bits are inverted; the
        // others only gain the top bit. -2 gives 3FFFFFFFFFFFFFFF, -1 gives 400FFFFFFFFFFFFF and 1
        // gives BFF0000000000000, in rising order.
        bits = (bits & 0x8000000000000000ULL) ? ~bits : bits | 0x8000000000000000ULL;
        appendBigEndian(out, bits);
        return;
    }
    case RankTimestamp:
        appendTimestampBits(out, timestampMicros(v.toDateTime()));
        return;
    case RankText: {
        const QByteArray utf8 = v.toString().toUtf8();
        appendEscaped(out, utf8.constData(), utf8.size());
        return;
    }
    case RankBytes: {
        const QByteArray b = v.toByteArray();
        appendEscaped(out, b.constData(), b.size());
        return;
    }
    case RankList:
        for (const QVariant &e : v.toList())
            appendKey(out, e);
        // Lower than any rank byte, so a list that is the start of another sorts before it: [1]
        // before [1, null].
        out.append('\0');
        return;
    case RankMap: {
        const QVariantMap m = v.toMap();
        QList<std::pair<QByteArray, const QVariant *>> entries;
        entries.reserve(m.size());
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            entries.append({it.key().toUtf8(), &it.value()});
        // The map iterates in UTF-16 order, which differs from UTF-8 order once surrogate pairs
        // occur: U+10000 comes before U+FFFF in the first and after it in the second.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[key, value] : entries) {
            appendEscaped(out, key.constData(), key.size());
            appendKey(out, *value);
        }
        // An entry starts with an escaped key, whose first two bytes are never 00 00, so this end
        // cannot be taken for one and sorts before it.
        out.append('\0');
        out.append('\0');
        return;
    }
    }
}

} // namespace

bool isSentinel(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<FieldValue>();
}

QVariant normalize(const QVariant &v, const QString &fieldPath, bool sentinelsAllowed)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QVariant();
    case QMetaType::Bool:
        return QVariant(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
        return QVariant(qint64(v.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 u = v.toULongLong();
        // A larger value would turn negative in the conversion to qint64.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            unsupported(v, fieldPath, QStringLiteral("intero fuori dall'intervallo a 64 bit."));
        return QVariant(qint64(u));
    }
    case QMetaType::Double:
        return v;
    case QMetaType::Float:
        return QVariant(double(v.toFloat()));
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return v;
    case QMetaType::QDateTime: {
        const QDateTime t = v.toDateTime();
        if (!t.isValid())
            unsupported(v, fieldPath, QStringLiteral("data e ora non valide."));
        // Going through microseconds and back drops the caller's zone and leaves the value as a
        // later read would return it.
        return QVariant(timestampFromMicros(timestampMicros(t)));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList out;
        const QVariantList in = v.toList();
        out.reserve(in.size());
        // The false is handed down, so a sentinel in a map inside a list is refused too.
        for (qsizetype i = 0; i < in.size(); ++i)
            out.append(normalize(in.at(i), fieldPath + QStringLiteral("[%1]").arg(i), false));
        return QVariant(out);
    }
    case QMetaType::QVariantMap:
        return QVariant(normalizeMap(*static_cast<const QVariantMap *>(v.constData()), fieldPath, sentinelsAllowed));
    // Turned into a QVariantMap, the only map type that rankOf() and find() recognise.
    case QMetaType::QVariantHash: {
        const QVariantHash h = v.toHash();
        QVariantMap m;
        for (auto it = h.cbegin(); it != h.cend(); ++it)
            m.insert(it.key(), it.value());
        return QVariant(normalizeMap(m, fieldPath, sentinelsAllowed));
    }
    default:
        if (isSentinel(v)) {
            if (!sentinelsAllowed)
                unsupported(v, fieldPath, QStringLiteral("i valori speciali non sono ammessi qui."));
            const FieldValue fv = v.value<FieldValue>();
            // The elements are brought to stored form here because applySentinel() later compares
            // them by sort key, and rankOf() would throw on a plain int.
            if (fv.kind == FieldValue::Kind::ArrayUnion || fv.kind == FieldValue::Kind::ArrayRemove) {
                FieldValue n = fv;
                n.elements = normalize(QVariant(fv.elements), fieldPath, false).toList();
                return QVariant::fromValue(n);
            }
            return v;
        }
        unsupported(v, fieldPath);
    }
}

QVariantMap normalizeMap(const QVariantMap &map, const QString &prefix, bool sentinelsAllowed)
{
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The dotted path serves messages only; a key that itself contains a dot is kept as one
        // key.
        const QString path = childPath(prefix, it.key());
        if (it.key().isEmpty())
            store_error::invalidArgument(QStringLiteral("Nome di campo vuoto in «%1».")
                                             .arg(prefix.isEmpty() ? QStringLiteral("documento") : prefix));
        out.insert(it.key(), normalize(it.value(), path, sentinelsAllowed));
    }
    return out;
}

QByteArray encode(const QVariantMap &data)
{
    return store_cbor::encode(data);
}

QVariantMap decode(const char *bytes, qsizetype size)
{
    return store_cbor::decode(bytes, size);
}

QVariantMap decodeUtc(const char *bytes, qsizetype size)
{
    return store_cbor::decode(bytes, size, true);
}

QVariant decodeValue(const QByteArray &bytes, const QString &key)
{
    store_cbor::check(bytes.constData(), bytes.size());
    // An absent key gives an invalid QVariant, and so does a stored null: the caller cannot tell
    // the two apart.
    QVariant out;
    store_cbor::decodeField(bytes.constData(), bytes.size(), QStringList{key}, &out);
    return out;
}

QByteArray sortKey(const QVariant &v)
{
    QByteArray out;
    out.reserve(16);
    appendKey(out, v);
    return out;
}

void appendSortKey(QByteArray &out, const QVariant &v)
{
    appendKey(out, v);
}

void appendTimestampSortKey(QByteArray &out, qint64 us)
{
    // What the QDateTime these microseconds decode to would give: its
    // milliseconds, rounded down.
    out.append(char(RankTimestamp));
    // For example, -1500 microseconds are -2 whole milliseconds, so the key holds -2000, the
    // figure timestampMicros() gives for the decoded value.
    appendTimestampBits(out, millisOfMicros(us) * 1000);
}

// The bare rank byte is the start of every key of that type, so it sorts before them all; for null
// it is the key itself.
QByteArray rankFloor(const QVariant &v)
{
    return QByteArray(1, char(rankOf(v)));
}

// For a number this is 0x21: past every key that starts with 0x20 and still before the timestamps
// at 0x30.
QByteArray rankCeiling(const QVariant &v)
{
    return QByteArray(1, char(rankOf(v) + 1));
}

// Walks down one map per segment and returns a pointer into data, valid only while data is neither
// changed nor destroyed. An empty path, or one that runs through something other than a map,
// counts as absent.
const QVariant *find(const QVariantMap &data, const QStringList &segments)
{
    const QVariantMap *map = &data;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        auto it = map->constFind(segments.at(i));
        if (it == map->cend())
            return nullptr;
        if (i + 1 == segments.size())
            return &it.value();
        if (it.value().typeId() != QMetaType::QVariantMap)
            return nullptr;
        map = static_cast<const QVariantMap *>(it.value().constData());
    }
    return nullptr;
}

QDateTime timestampFromMicros(qint64 us)
{
    const qint64 ms = millisOfMicros(us);
    // In the system zone, as local time shows, but through QTimeZone: a
    // Qt::LocalTime value costs a libc time-zone lookup each (a stat of
    // /etc/localtime when TZ is unset), ten times slower on large results.
    // Never destroyed: the reader threads decode timestamps and may still be
    // reading while the process exits and runs its static destructors.
    static const QTimeZone *const zone = new QTimeZone(QTimeZone::systemTimeZone());
    return QDateTime::fromMSecsSinceEpoch(ms, *zone);
}

// Takes the instant alone: two values in different zones but at the same moment give the same
// number.
qint64 timestampMicros(const QDateTime &t)
{
    return t.toMSecsSinceEpoch() * 1000;
}

} // namespace store_values
