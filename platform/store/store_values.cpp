#include "store_values.h"

#include "document_store.h"
#include "store_error.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace store_values {
namespace {

// Our own CBOR tag for a timestamp held as integer microseconds.
constexpr auto kTimestampTag = QCborTag(0x56540001);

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
    store_error::invalidArgument(why.isEmpty()
                                     ? QStringLiteral("Tipo di valore non supportato (%1) nel campo «%2».").arg(type, fieldPath)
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
        if (std::isnan(d)) {
            appendBigEndian(out, 0); // before every other number
            return;
        }
        if (d == 0)
            d = 0; // -0 and 0 are one number
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        bits = (bits & 0x8000000000000000ULL) ? ~bits : bits | 0x8000000000000000ULL;
        appendBigEndian(out, bits);
        return;
    }
    case RankTimestamp:
        appendBigEndian(out, quint64(timestampMicros(v.toDateTime())) ^ 0x8000000000000000ULL);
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
        out.append('\0');
        return;
    case RankMap: {
        const QVariantMap m = v.toMap();
        QList<std::pair<QByteArray, const QVariant *>> entries;
        entries.reserve(m.size());
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            entries.append({it.key().toUtf8(), &it.value()});
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[key, value] : entries) {
            appendEscaped(out, key.constData(), key.size());
            appendKey(out, *value);
        }
        out.append('\0');
        out.append('\0');
        return;
    }
    }
}

void write(QCborStreamWriter &w, const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        w.append(nullptr);
        return;
    case QMetaType::Bool:
        w.append(v.toBool());
        return;
    case QMetaType::LongLong:
        w.append(qint64(v.toLongLong()));
        return;
    case QMetaType::Double:
        w.append(v.toDouble());
        return;
    case QMetaType::QString:
        w.append(QStringView(*static_cast<const QString *>(v.constData())));
        return;
    case QMetaType::QByteArray:
        w.append(*static_cast<const QByteArray *>(v.constData()));
        return;
    case QMetaType::QDateTime:
        w.append(kTimestampTag);
        w.append(qint64(timestampMicros(v.toDateTime())));
        return;
    case QMetaType::QVariantList: {
        const auto &list = *static_cast<const QVariantList *>(v.constData());
        w.startArray(quint64(list.size()));
        for (const QVariant &e : list)
            write(w, e);
        w.endArray();
        return;
    }
    case QMetaType::QVariantMap: {
        const auto &map = *static_cast<const QVariantMap *>(v.constData());
        w.startMap(quint64(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            w.append(QStringView(it.key()));
            write(w, it.value());
        }
        w.endMap();
        return;
    }
    default:
        store_error::invalidArgument(QStringLiteral("Valore non memorizzabile."));
    }
}

[[noreturn]] void corrupt()
{
    store_error::raise(QStringLiteral("data-loss"), QStringLiteral("Un documento salvato è illeggibile: il file dei dati è danneggiato."));
}

QString readText(QCborStreamReader &r)
{
    QString s;
    auto chunk = r.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        s += chunk.data;
        chunk = r.readString();
    }
    if (chunk.status == QCborStreamReader::Error)
        corrupt();
    return s;
}

QByteArray readBytes(QCborStreamReader &r)
{
    QByteArray b;
    auto chunk = r.readByteArray();
    while (chunk.status == QCborStreamReader::Ok) {
        b += chunk.data;
        chunk = r.readByteArray();
    }
    if (chunk.status == QCborStreamReader::Error)
        corrupt();
    return b;
}

QVariant read(QCborStreamReader &r, int depth);

QVariantMap readMap(QCborStreamReader &r, int depth)
{
    if (!r.isMap() || !r.enterContainer())
        corrupt();
    QVariantMap m;
    while (r.hasNext()) {
        if (!r.isString())
            corrupt();
        QString key = readText(r);
        m.insert(key, read(r, depth + 1));
    }
    if (!r.leaveContainer())
        corrupt();
    return m;
}

QVariant read(QCborStreamReader &r, int depth)
{
    if (depth > 200)
        corrupt();
    switch (r.type()) {
    case QCborStreamReader::UnsignedInteger: {
        const quint64 u = r.toUnsignedInteger();
        r.next();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            corrupt();
        return QVariant(qint64(u));
    }
    case QCborStreamReader::NegativeInteger: {
        const qint64 i = r.toInteger();
        r.next();
        return QVariant(i);
    }
    case QCborStreamReader::Double: {
        const double d = r.toDouble();
        r.next();
        return QVariant(d);
    }
    case QCborStreamReader::TextString:
        return QVariant(readText(r));
    case QCborStreamReader::ByteArray:
        return QVariant(readBytes(r));
    case QCborStreamReader::Array: {
        if (!r.enterContainer())
            corrupt();
        QVariantList list;
        while (r.hasNext())
            list.append(read(r, depth + 1));
        if (!r.leaveContainer())
            corrupt();
        return QVariant(list);
    }
    case QCborStreamReader::Map:
        return QVariant(readMap(r, depth));
    case QCborStreamReader::Tag: {
        if (r.toTag() != kTimestampTag)
            corrupt();
        r.next();
        if (!r.isInteger())
            corrupt();
        const qint64 us = r.toInteger();
        r.next();
        return QVariant(timestampFromMicros(us));
    }
    case QCborStreamReader::SimpleType:
        if (r.isNull()) {
            r.next();
            return QVariant();
        }
        if (r.isBool()) {
            const bool b = r.toBool();
            r.next();
            return QVariant(b);
        }
        corrupt();
    default:
        corrupt();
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
        return QVariant(QDateTime::fromMSecsSinceEpoch(t.toMSecsSinceEpoch()));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList out;
        const QVariantList in = v.toList();
        out.reserve(in.size());
        for (qsizetype i = 0; i < in.size(); ++i)
            out.append(normalize(in.at(i), fieldPath + QStringLiteral("[%1]").arg(i), false));
        return QVariant(out);
    }
    case QMetaType::QVariantMap:
        return QVariant(normalizeMap(*static_cast<const QVariantMap *>(v.constData()), fieldPath, sentinelsAllowed));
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
        const QString path = childPath(prefix, it.key());
        if (it.key().isEmpty())
            store_error::invalidArgument(QStringLiteral("Nome di campo vuoto in «%1».").arg(prefix.isEmpty() ? QStringLiteral("documento") : prefix));
        out.insert(it.key(), normalize(it.value(), path, sentinelsAllowed));
    }
    return out;
}

QByteArray encode(const QVariantMap &data)
{
    QByteArray out;
    out.reserve(512);
    QCborStreamWriter w(&out);
    write(w, QVariant(data));
    return out;
}

QVariantMap decode(const char *bytes, qsizetype size)
{
    QCborStreamReader r(bytes, size);
    QVariantMap m = readMap(r, 0);
    if (r.lastError() != QCborError::NoError)
        corrupt();
    return m;
}

QByteArray sortKey(const QVariant &v)
{
    QByteArray out;
    out.reserve(16);
    appendKey(out, v);
    return out;
}

QByteArray rankFloor(const QVariant &v)
{
    return QByteArray(1, char(rankOf(v)));
}

QByteArray rankCeiling(const QVariant &v)
{
    return QByteArray(1, char(rankOf(v) + 1));
}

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
    qint64 ms = us / 1000;
    if (us % 1000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

qint64 timestampMicros(const QDateTime &t)
{
    return t.toMSecsSinceEpoch() * 1000;
}

} // namespace store_values
