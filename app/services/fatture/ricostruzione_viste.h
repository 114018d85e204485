#pragma once
// The rebuilds of the views the store keeps (a store of an earlier version,
// a view of an older format): a whole store's documents, so they never run
// in one go on the window's thread. The whole store's lists (what to walk,
// the rows to gather, to count, to let go) are made on the rebuilds' own
// threads; each batch, a few dozen documents, is its own transaction, and
// between batches the window's thread goes back to its events. How far the
// rebuilds under way are is told to whoever shows it; a screen that waits
// for a view waits for the one run of it. When the program closes they stop
// after the batch in hand; each batch records, with its rows, the last
// source it did, so the next start goes on from there.
#include "app_export.h"

#include "platform/store/document_store.h"
#include "platform/store/in_disparte.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace ricostruzione_viste {

// Of every rebuild under way, summed: source documents done, and in all;
// totale is 0 when none runs.
struct Avanzamento {
    qint64 fatti = 0;
    qint64 totale = 0;
};

class VT_APP_EXPORT Segnali : public QObject {
    Q_OBJECT
signals:
    // A rebuild started, moved on by a batch, or ended; or a screen started
    // or stopped waiting for one.
    void cambiato();
};
VT_APP_EXPORT Segnali &segnali();
VT_APP_EXPORT Avanzamento avanzamento();
// Whether a screen is waiting for a view being rebuilt: the progress dialog
// shows then.
VT_APP_EXPORT bool attesa();
// Whether a rebuild is still running (its reads and its last writes too):
// whoever closes the store waits for it, as a rebuild holds the store.
VT_APP_EXPORT bool inCorso();

// lavoro, run once at a time under chiave: who asks while it runs waits for
// that same run (and gets its failure). The run goes on to its end when its
// callers stop waiting.
VT_APP_EXPORT QCoro::Task<void> unaVolta(QString chiave, std::function<QCoro::Task<void>()> lavoro);

// The field of a view's state document that says where an interrupted
// rebuild of a format goes on: {formato, dopo}.
inline constexpr char kCampoRipresa[] = "ripresa";
// The source path after which a rebuild of this format goes on, from the
// view's state document; empty to start from the first.
VT_APP_EXPORT QString ripresa(const DocumentSnapshot &stato, qint64 formato);
// What a batch merges into the view's state document with its rows.
VT_APP_EXPORT QVariantMap puntoDiRipresa(qint64 formato, const QString &ultimo);

// sorgenti (source paths) sorted, those after dopo, in batches of perLotto:
// lotto(batch) for each, in order. Between batches the window's thread runs
// its events; once stopped (ferma) it fails with "cancelled" before the next.
VT_APP_EXPORT QCoro::Task<void> aLotti(QStringList sorgenti, QString dopo, qsizetype perLotto,
                                       std::function<QCoro::Task<void>(QStringList)> lotto);

// One document of a rebuild's source: its id, and the values of the fields
// asked for (invalid where absent; timestamps as the same instant in UTC).
struct Letto {
    QString id;
    QVariantList campi;
};
// Documents per page of leggiAPagine.
inline constexpr int kPerPagina = 2000;
// Every document of collezione, in id order, read a page at a time: of each
// only its id and the fields named are kept, and each page is let go (on the
// rebuilds' threads) before the next is read, so a rebuild never holds a
// whole collection with every document's bytes.
VT_APP_EXPORT QCoro::Task<QList<Letto>> leggiAPagine(QString collezione, QStringList campi = {});

// The program closes: every rebuild stops after the batch in hand, and the
// rebuilds' threads are waited for.
VT_APP_EXPORT void ferma();
// Rebuilds may run again (a store opened anew, tests).
VT_APP_EXPORT void consenti();
VT_APP_EXPORT bool fermate();
// For tests: batches of at most this many sources (0: as each view asks).
VT_APP_EXPORT void setLottoMassimo(qsizetype massimo);

// The rebuilds' own threads: their work neither waits behind other work of
// the shared pool nor holds it up.
VT_APP_EXPORT QThreadPool &fili();

// lavoro, over quanti documents, on the rebuilds' threads when they are more
// than a hop to a thread costs (see in_disparte::esegui).
template <typename T>
QCoro::Task<T> inDisparte(std::function<T()> lavoro, qsizetype quanti)
{
    return in_disparte::esegui<T>(std::move(lavoro), quanti, fili());
}

} // namespace ricostruzione_viste
