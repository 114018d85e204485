/*
 * Turns dotted paths into a tree of keys, so that paths with a common beginning share a node and
 * its key is looked up once per map. A leaf carries its path's position in the list, which is also
 * where its value goes in the output. select() walks the tree over decoded maps, while find()
 * matches raw UTF-8 keys.
 */
#include "field_selection.h"

#include "store_error.h"

#include <QDateTime>

namespace {

// "a.b" and "a.c" give one node a with index -1 and the children b (0) and c (1).
void fieldSelectionAdd(std::vector<FieldSelection::Node> &nodes, const QStringList &segments, qsizetype i, int index)
{
    const QString &key = segments.at(i);
    FieldSelection::Node *node = nullptr;
    for (FieldSelection::Node &n : nodes)
        if (n.key == key)
            node = &n;
    const bool last = i + 1 == segments.size();
    // Refuses a repeated path and an overlap in either order: "a" after "a.b", or "a.b" after "a".
    if (node && (last || node->index >= 0))
        store_error::invalidArgument(
            QStringLiteral("Campi sovrapposti nella selezione: %1.").arg(segments.join(QLatin1Char('.'))));
    if (!node) {
        nodes.push_back(FieldSelection::Node{key, key.toUtf8(), last ? index : -1, {}});
        // Taken after push_back, which may move the nodes.
        node = &nodes.back();
    }
    if (!last)
        fieldSelectionAdd(node->children, segments, i + 1, index);
}

void fieldSelectionSelect(const QVariantMap &data, const std::vector<FieldSelection::Node> &nodes, bool utc,
                          QVariant *out)
{
    for (const FieldSelection::Node &n : nodes) {
        const auto it = data.constFind(n.key);
        // The slot is left untouched, so out must arrive holding invalid values, one per path.
        if (it == data.constEnd())
            continue;
        if (n.index >= 0) {
            out[n.index] = utc && it->typeId() == QMetaType::QDateTime ? QVariant(it->toDateTime().toUTC()) : *it;
        } else if (it->typeId() == QMetaType::QVariantMap) {
            fieldSelectionSelect(*static_cast<const QVariantMap *>(it->constData()), n.children, utc, out);
        }
    }
}

} // namespace

FieldSelection::FieldSelection(const QStringList &fieldPaths, Timestamps timestamps)
    : m_size(fieldPaths.size()), m_timestamps(timestamps)
{
    for (qsizetype i = 0; i < fieldPaths.size(); ++i)
        fieldSelectionAdd(m_roots, fieldPaths.at(i).split(QLatin1Char('.')), 0, int(i));
}

const FieldSelection::Node *FieldSelection::find(const std::vector<Node> &nodes, QByteArrayView key)
{
    for (const Node &n : nodes)
        if (n.utf8.size() == key.size() && QByteArrayView(n.utf8) == key)
            return &n;
    return nullptr;
}

void FieldSelection::select(const QVariantMap &data, QVariant *out) const
{
    fieldSelectionSelect(data, m_roots, m_timestamps == Timestamps::Utc, out);
}
