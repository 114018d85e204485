#pragma once
// Some fields of a document, named by dotted paths ("payload.pagamento"),
// prepared once for reading many documents: DocumentSnapshot::fields
// decodes them alone and steps over the rest of the stored form, so a
// reader that needs a few fields of a large result builds nothing else.
//
// A path through a value that is not a map finds nothing (as
// DocumentSnapshot::get does). Paths may not overlap (one the beginning of
// another): "invalid-argument".
#include "../platform_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <QVariant>
#include <QVariantMap>

#include <vector>

class VT_PLATFORM_EXPORT FieldSelection {
public:
    // How a timestamp found at a path itself comes back: in the system time
    // zone, as every read gives it, or as the same instant in UTC, which is
    // cheaper to make and does not share the zone between threads reading
    // side by side (timestamps deeper inside a selected value keep the zone).
    enum class Timestamps { SystemZone, Utc };

    explicit FieldSelection(const QStringList &fieldPaths, Timestamps timestamps = Timestamps::SystemZone);

    qsizetype size() const { return m_size; }
    Timestamps timestamps() const { return m_timestamps; }

    // One key of a map: a path's value (index) or a step on the way.
    struct Node {
        QString key;
        QByteArray utf8;
        int index = -1;
        std::vector<Node> children;
    };
    const std::vector<Node> &roots() const { return m_roots; }
    // The node of key among nodes, or null.
    static const Node *find(const std::vector<Node> &nodes, QByteArrayView key);

    // The values at the paths of a document already decoded, in the
    // selection's order.
    void select(const QVariantMap &data, QVariant *out) const;

private:
    std::vector<Node> m_roots;
    qsizetype m_size = 0;
    Timestamps m_timestamps = Timestamps::SystemZone;
};

// The values at a selection's paths, in its order; invalid where a path is
// absent or holds null.
using FieldValues = QVarLengthArray<QVariant, 16>;
