#include "store_cbor.h"

#include "store_error.h"
#include "store_values.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QtEndian>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace store_cbor {
namespace {

enum Major : quint8 { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, Array = 4, Map = 5, Tag = 6, Simple = 7 };

void putHead(QByteArray &out, Major major, quint64 value)
{
    const quint8 m = quint8(major << 5);
    if (value < 24) {
        out.append(char(m | value));
    } else if (value <= 0xff) {
        out.append(char(m | 24));
        out.append(char(value));
    } else if (value <= 0xffff) {
        out.append(char(m | 25));
        char b[2];
        qToBigEndian(quint16(value), b);
        out.append(b, 2);
    } else if (value <= 0xffffffffULL) {
        out.append(char(m | 26));
        char b[4];
        qToBigEndian(quint32(value), b);
        out.append(b, 4);
    } else {
        out.append(char(m | 27));
        char b[8];
        qToBigEndian(value, b);
        out.append(b, 8);
    }
}

void putInteger(QByteArray &out, qint64 v)
{
    if (v >= 0)
        putHead(out, Unsigned, quint64(v));
    else
        putHead(out, Negative, quint64(-(v + 1)));
}

void putText(QByteArray &out, const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    putHead(out, Text, quint64(utf8.size()));
    out.append(utf8);
}

void put(QByteArray &out, const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        out.append(char(0xf6));
        return;
    case QMetaType::Bool:
        out.append(char(v.toBool() ? 0xf5 : 0xf4));
        return;
    case QMetaType::LongLong:
        putInteger(out, v.toLongLong());
        return;
    case QMetaType::Double: {
        out.append(char(0xfb));
        char b[8];
        qToBigEndian(v.toDouble(), b);
        out.append(b, 8);
        return;
    }
    case QMetaType::QString:
        putText(out, *static_cast<const QString *>(v.constData()));
        return;
    case QMetaType::QByteArray: {
        const auto &b = *static_cast<const QByteArray *>(v.constData());
        putHead(out, Bytes, quint64(b.size()));
        out.append(b);
        return;
    }
    case QMetaType::QDateTime:
        putHead(out, Tag, kTimestampTag);
        putInteger(out, store_values::timestampMicros(*static_cast<const QDateTime *>(v.constData())));
        return;
    case QMetaType::QVariantList: {
        const auto &list = *static_cast<const QVariantList *>(v.constData());
        putHead(out, Array, quint64(list.size()));
        for (const QVariant &e : list)
            put(out, e);
        return;
    }
    case QMetaType::QVariantMap: {
        const auto &map = *static_cast<const QVariantMap *>(v.constData());
        putHead(out, Map, quint64(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            putText(out, it.key());
            put(out, it.value());
        }
        return;
    }
    default:
        store_error::invalidArgument(QStringLiteral("Valore non memorizzabile."));
    }
}

[[noreturn]] void corrupt()
{
    store_error::raise(QStringLiteral("data-loss"),
                       QStringLiteral("Un documento salvato è illeggibile: il file dei dati è danneggiato."));
}

// Map keys, and texts such as codes, states, names and descriptions, repeat
// from document to document: a direct-mapped cache hands out one shared
// QString for each, saving an allocation and a UTF-8 decoding every time.
class TextCache {
public:
    // Valid until the next call.
    const QString &get(const char *p, qsizetype n)
    {
        if (n > kMaxLength) {
            m_long = QString::fromUtf8(p, n);
            return m_long;
        }
        const quint64 h = hash(p, n);
        Slot &slot = m_slots[h & (kSlots - 1)];
        if (slot.hash != h || slot.length != n || std::memcmp(slot.bytes(), p, size_t(n)) != 0) {
            slot.hash = h;
            slot.length = n;
            if (n > qsizetype(sizeof slot.inlineBytes))
                slot.longBytes.assign(p, size_t(n));
            else
                std::memcpy(slot.inlineBytes, p, size_t(n));
            slot.text = QString::fromUtf8(p, n);
        }
        return slot.text;
    }

private:
    static constexpr qsizetype kMaxLength = 200;
    static constexpr size_t kSlots = 4096;

    // Eight bytes at a time: these texts only need spreading over the slots.
    static quint64 hash(const char *p, qsizetype n)
    {
        quint64 h = 0x9e3779b97f4a7c15ULL ^ quint64(n);
        qsizetype i = 0;
        for (; i + 8 <= n; i += 8) {
            quint64 w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        quint64 tail = 0;
        std::memcpy(&tail, p + i, size_t(n - i));
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 29);
    }

    struct Slot {
        quint64 hash = 0;
        qsizetype length = -1;
        char inlineBytes[40];
        std::string longBytes;
        QString text;
        const char *bytes() const { return length > qsizetype(sizeof inlineBytes) ? longBytes.data() : inlineBytes; }
    };
    std::vector<Slot> m_slots = std::vector<Slot>(kSlots);
    QString m_long;
};

// Timestamps repeat too (createdAt and updatedAt of one commit, a date
// shared by a batch): QDateTime is shared, so equal instants share one.
class TimestampCache {
public:
    const QDateTime &get(qint64 us)
    {
        Slot &slot = m_slots[quint64(us) % kSlots];
        if (!slot.set || slot.us != us) {
            slot.us = us;
            slot.value = store_values::timestampFromMicros(us);
            slot.set = true;
        }
        return slot.value;
    }

private:
    static constexpr quint64 kSlots = 256;
    struct Slot {
        bool set = false;
        qint64 us = 0;
        QDateTime value;
    };
    std::vector<Slot> m_slots = std::vector<Slot>(kSlots);
};

// A QVariant holding v, moved in: no copy, no reference count touched.
template <typename T>
QVariant variantOf(T &&v)
{
    using Plain = std::decay_t<T>;
    QVariant out{QMetaType::fromType<Plain>()};
    *static_cast<Plain *>(out.data()) = std::forward<T>(v);
    return out;
}

class Reader {
public:
    Reader(const char *p, qsizetype n, bool utc = false)
        : m_p(reinterpret_cast<const uchar *>(p)), m_end(m_p + n), m_utc(utc)
    {
    }

    bool atEnd() const { return m_p == m_end; }

    // Reads a head; returns the major type and sets value.
    Major head(quint64 &value, quint8 &info)
    {
        need(1);
        const quint8 b = *m_p++;
        info = b & 0x1f;
        const Major major = Major(b >> 5);
        if (major == Simple && info >= 24) {
            value = 0;
            return major; // floats: the caller reads their bytes
        }
        if (info < 24)
            value = info;
        else if (info == 24)
            value = take<quint8>();
        else if (info == 25)
            value = take<quint16>();
        else if (info == 26)
            value = take<quint32>();
        else if (info == 27)
            value = take<quint64>();
        else
            corrupt(); // indefinite lengths are never written
        return major;
    }

    template <typename T>
    T take()
    {
        need(sizeof(T));
        const T v = qFromBigEndian<T>(m_p);
        m_p += sizeof(T);
        return v;
    }

    const char *bytes(quint64 n)
    {
        need(n);
        const char *p = reinterpret_cast<const char *>(m_p);
        m_p += n;
        return p;
    }

    // Each value is built in place and moved up: decoding a large result is
    // the store's hot path, and every copy of a shared value would cost an
    // atomic reference count on the way.
    QVariant value(int depth)
    {
        if (depth > 200)
            corrupt();
        quint64 v = 0;
        quint8 info = 0;
        switch (head(v, info)) {
        case Unsigned:
            if (v > quint64(std::numeric_limits<qint64>::max()))
                corrupt();
            return QVariant(qint64(v));
        case Negative:
            if (v > quint64(std::numeric_limits<qint64>::max()))
                corrupt();
            return QVariant(qint64(-1) - qint64(v));
        case Bytes: {
            const char *p = bytes(v);
            return variantOf(QByteArray(p, qsizetype(v)));
        }
        case Text: {
            const char *p = bytes(v);
            return QVariant(m_texts.get(p, qsizetype(v)));
        }
        case Array: {
            // Each element takes at least one byte: a count past the bytes
            // left is damage, not a reason to reserve.
            need(v);
            QVariantList list;
            list.reserve(qsizetype(v));
            for (quint64 i = 0; i < v; ++i)
                list.append(value(depth + 1));
            return variantOf(std::move(list));
        }
        case Map:
            return variantOf(map(v, depth));
        case Tag: {
            const qint64 us = timestampMicros(v);
            return m_utc ? QVariant(QDateTime::fromMSecsSinceEpoch(store_values::millisOfMicros(us), Qt::UTC))
                         : QVariant(m_timestamps.get(us));
        }
        case Simple:
            switch (info) {
            case 20:
                return QVariant(false);
            case 21:
                return QVariant(true);
            case 22:
                return QVariant();
            case 25: {
                const quint16 half = take<quint16>();
                const int exponent = (half >> 10) & 0x1f;
                const int mantissa = half & 0x3ff;
                double d = exponent == 0    ? std::ldexp(mantissa, -24)
                           : exponent != 31 ? std::ldexp(mantissa + 1024, exponent - 25)
                           : mantissa == 0  ? std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::quiet_NaN();
                return QVariant(half & 0x8000 ? -d : d);
            }
            case 26: {
                const quint32 bits = take<quint32>();
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return QVariant(double(f));
            }
            case 27: {
                const quint64 bits = take<quint64>();
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return QVariant(d);
            }
            default:
                corrupt();
            }
        }
        corrupt();
    }

    QVariantMap map(quint64 entries, int depth)
    {
        need(entries);
        // Filled as a std::map and handed over whole: QMap::insert would
        // check for sharing and copy key and value at every entry.
        std::map<QString, QVariant> m;
        for (quint64 i = 0; i < entries; ++i) {
            quint64 n = 0;
            quint8 info = 0;
            if (head(n, info) != Text)
                corrupt();
            const char *p = bytes(n);
            QString key = m_texts.get(p, qsizetype(n));
            // Keys arrive in map order, so each goes in at the end.
            m.emplace_hint(m.end(), std::move(key), value(depth + 1));
        }
        return QVariantMap(std::move(m));
    }

    // Steps over one value, checking it as value() would read it, without
    // building anything.
    void skip(int depth)
    {
        if (depth > 200)
            corrupt();
        quint64 v = 0;
        quint8 info = 0;
        switch (head(v, info)) {
        case Unsigned:
        case Negative:
            if (v > quint64(std::numeric_limits<qint64>::max()))
                corrupt();
            return;
        case Bytes:
        case Text:
            bytes(v);
            return;
        case Array:
            need(v);
            for (quint64 i = 0; i < v; ++i)
                skip(depth + 1);
            return;
        case Map:
            need(v);
            for (quint64 i = 0; i < v; ++i) {
                key();
                skip(depth + 1);
            }
            return;
        case Tag:
            timestampMicros(v);
            return;
        case Simple:
            switch (info) {
            case 20:
            case 21:
            case 22:
                return;
            case 25:
                take<quint16>();
                return;
            case 26:
                take<quint32>();
                return;
            case 27:
                take<quint64>();
                return;
            default:
                corrupt();
            }
        }
        corrupt();
    }

    // Positioned on the entries of a map: the values of the selection's
    // paths that run through it, into out.
    void fields(quint64 entries, const std::vector<FieldSelection::Node> &nodes, int depth, bool utc, QVariant *out)
    {
        if (depth > 200)
            corrupt();
        need(entries);
        for (quint64 i = 0; i < entries; ++i) {
            const FieldSelection::Node *node = FieldSelection::find(nodes, key());
            if (!node) {
                skip(depth + 1);
            } else if (node->index >= 0) {
                out[node->index] = utc && at(Tag) ? timestampUtc() : value(depth + 1);
            } else if (at(Map)) {
                quint64 n = 0;
                quint8 info = 0;
                head(n, info);
                fields(n, node->children, depth + 1, utc, out);
            } else {
                skip(depth + 1);
            }
        }
    }

    // The microseconds of a timestamp whose tag (v) was just read.
    qint64 timestampMicros(quint64 v)
    {
        if (v != kTimestampTag)
            corrupt();
        quint64 n = 0;
        quint8 i = 0;
        const Major m = head(n, i);
        if ((m != Unsigned && m != Negative) || n > quint64(std::numeric_limits<qint64>::max()))
            corrupt();
        return m == Unsigned ? qint64(n) : qint64(-1) - qint64(n);
    }

    // A timestamp as the same instant in UTC.
    QVariant timestampUtc()
    {
        quint64 v = 0;
        quint8 info = 0;
        head(v, info);
        return QVariant(QDateTime::fromMSecsSinceEpoch(store_values::millisOfMicros(timestampMicros(v)), Qt::UTC));
    }

    // Whether the next value is of this major type, without reading it.
    bool at(Major major) const
    {
        need(1);
        return Major(*m_p >> 5) == major;
    }

    // A map key: its UTF-8 bytes.
    QByteArrayView key()
    {
        quint64 n = 0;
        quint8 info = 0;
        if (head(n, info) != Text)
            corrupt();
        return QByteArrayView(bytes(n), qsizetype(n));
    }

    // Positioned on the entries of a map: the value under this key, read
    // and left positioned on it; false when the map lacks it.
    bool seek(quint64 entries, QByteArrayView wanted, int depth)
    {
        for (quint64 i = 0; i < entries; ++i) {
            if (key() == wanted)
                return true;
            skip(depth + 1);
        }
        return false;
    }

    static thread_local TextCache m_texts;
    static thread_local TimestampCache m_timestamps;

private:
    void need(quint64 n) const
    {
        if (quint64(m_end - m_p) < n)
            corrupt();
    }

    const uchar *m_p;
    const uchar *m_end;
    bool m_utc = false; // timestamps as the same instant in UTC
};

thread_local TextCache Reader::m_texts;
thread_local TimestampCache Reader::m_timestamps;

} // namespace

QByteArray encode(const QVariantMap &data)
{
    QByteArray out;
    out.reserve(1024);
    put(out, QVariant(data));
    return out;
}

QVariantMap decode(const char *bytes, qsizetype size, bool utcTimestamps)
{
    Reader r(bytes, size, utcTimestamps);
    quint64 n = 0;
    quint8 info = 0;
    if (r.head(n, info) != Map)
        corrupt();
    QVariantMap m = r.map(n, 0);
    if (!r.atEnd())
        corrupt();
    return m;
}

// The same rules as the reader's skip(), in one loop over the bytes with
// the open arrays and maps on a stack of its own: every document a query
// returns is checked, and the calls and repeated bounds of a walk value
// by value were a large share of a large read.
void check(const char *bytes, qsizetype size)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes);
    const uchar *const end = p + size;
    const auto need = [&p, end](quint64 n) {
        if (quint64(end - p) < n)
            corrupt();
    };
    // A head: its major type, its low five bits, and its count or value (0
    // for a float or an unknown simple value, whose bytes are not read).
    const auto head = [&p, end](quint8 &major, quint8 &info) -> quint64 {
        if (p == end)
            corrupt();
        const quint8 b = *p++;
        major = b >> 5;
        info = b & 0x1f;
        if (info < 24 || major == Simple)
            return info < 24 ? info : 0;
        const int n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
        if (n == 0 || end - p < n)
            corrupt(); // indefinite lengths are never written
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        p += n;
        return v;
    };
    constexpr quint64 kMaxInteger = quint64(std::numeric_limits<qint64>::max());
    constexpr int kMaxDepth = 200;
    // The entries each open map or array still holds; the document's own
    // map is the first. Its values are at depth 1, and so on down.
    struct Open {
        quint64 left;
        bool map;
    };
    std::array<Open, kMaxDepth + 2> open;
    quint8 major = 0;
    quint8 info = 0;
    quint64 n = head(major, info);
    if (major != Map)
        corrupt();
    int depth = 0;
    open[size_t(depth++)] = Open{n, true};
    while (depth > 0) {
        Open &o = open[size_t(depth - 1)];
        if (o.left == 0) {
            --depth;
            continue;
        }
        --o.left;
        if (o.map) {
            const quint64 k = head(major, info);
            if (major != Text)
                corrupt();
            need(k);
            p += k;
        }
        if (depth > kMaxDepth)
            corrupt();
        n = head(major, info);
        switch (major) {
        case Unsigned:
        case Negative:
            if (n > kMaxInteger)
                corrupt();
            break;
        case Bytes:
        case Text:
            need(n);
            p += n;
            break;
        case Array:
        case Map:
            // Each entry takes at least one byte.
            need(n);
            if (n > 0)
                open[size_t(depth++)] = Open{n, major == Map};
            break;
        case Tag: {
            if (n != kTimestampTag)
                corrupt();
            const quint64 us = head(major, info);
            if ((major != Unsigned && major != Negative) || us > kMaxInteger)
                corrupt();
            break;
        }
        default: // Simple
            switch (info) {
            case 20:
            case 21:
            case 22:
                break;
            case 25:
                need(2);
                p += 2;
                break;
            case 26:
                need(4);
                p += 4;
                break;
            case 27:
                need(8);
                p += 8;
                break;
            default:
                corrupt();
            }
        }
    }
    if (p != end)
        corrupt();
}

namespace {

// Leaves r at the value of a dotted path's last segment (segment(i): the
// i-th one's UTF-8); false when a segment is missing or the path leads
// through a value that is not a map.
template <typename Segment>
bool seekPath(Reader &r, qsizetype count, Segment segment)
{
    quint64 n = 0;
    quint8 info = 0;
    if (r.head(n, info) != Map)
        corrupt();
    for (qsizetype i = 0; i < count; ++i) {
        if (!r.seek(n, segment(i), int(i)))
            return false;
        if (i + 1 == count)
            return true;
        // Only maps lead further down a dotted path.
        if (r.head(n, info) != Map)
            return false;
    }
    return false;
}

} // namespace

bool decodeField(const char *bytes, qsizetype size, const QStringList &segments, QVariant *out)
{
    Reader r(bytes, size);
    if (!seekPath(r, segments.size(), [&segments](qsizetype i) { return segments.at(i).toUtf8(); }))
        return false;
    if (out)
        *out = r.value(int(segments.size()));
    return true;
}

bool appendFieldSortKey(const char *bytes, qsizetype size, const QList<QByteArray> &segments, QByteArray &key)
{
    Reader r(bytes, size);
    if (!seekPath(r, segments.size(), [&segments](qsizetype i) { return QByteArrayView(segments.at(i)); }))
        return false;
    if (r.at(Tag)) {
        quint64 n = 0;
        quint8 info = 0;
        r.head(n, info);
        store_values::appendTimestampSortKey(key, r.timestampMicros(n));
    } else {
        store_values::appendSortKey(key, r.value(int(segments.size())));
    }
    return true;
}

void decodeFields(const char *bytes, qsizetype size, const FieldSelection &fields, QVariant *out)
{
    Reader r(bytes, size);
    quint64 n = 0;
    quint8 info = 0;
    if (r.head(n, info) != Map)
        corrupt();
    r.fields(n, fields.roots(), 0, fields.timestamps() == FieldSelection::Timestamps::Utc, out);
}

} // namespace store_cbor
