/*
 * Keeps one process-wide table of indexed fields, filled by registra() and read by the two queries
 * under the same mutex. Callers get copies, so nothing they hold changes with a later
 * registration.
 */
#include "store_indexes.h"

#include <QMutex>

namespace store_indexes {

namespace {

struct Registro {
    QMutex mutex;
    QHash<QString, QStringList> campi;
    QSet<QString> soloLocale;
};

Registro &registro()
{
    static Registro r;
    return r;
}

} // namespace

void registra(const QHash<QString, QStringList> &campi, const QSet<QString> &soloLocale)
{
    Registro &r = registro();
    const QMutexLocker lock(&r.mutex);
    // Registering again merges: [a, b] followed by [b, c] leaves [a, b, c], in order of arrival.
    for (auto it = campi.cbegin(); it != campi.cend(); ++it) {
        QStringList &presenti = r.campi[it.key()];
        for (const QString &f : it.value())
            if (!presenti.contains(f))
                presenti.append(f);
    }
    r.soloLocale.unite(soloLocale);
}

QStringList fieldsFor(const QString &collectionId)
{
    Registro &r = registro();
    const QMutexLocker lock(&r.mutex);
    return r.campi.value(collectionId);
}

QStringList allFields()
{
    Registro &r = registro();
    const QMutexLocker lock(&r.mutex);
    QStringList out;
    for (const QStringList &fields : std::as_const(r.campi)) {
        for (const QString &f : fields) {
            // Exclusion goes by field name, whichever collection it was registered for.
            if (!r.soloLocale.contains(f))
                out += f;
        }
    }
    out.removeDuplicates();
    out.sort();
    return out;
}

} // namespace store_indexes
