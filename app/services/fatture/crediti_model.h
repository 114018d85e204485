#pragma once
// The receivables of one signed-in user as one live model, shared by every
// screen that shows them. While anyone listens it holds one pair of live
// queries, the register (fatture_emesse) and the archive (fatture); a
// document is decoded when it first comes and again only when it changes,
// and each merged list is built once and sent, shared, to every listener.
#include "app_export.h"

#include "models/scadenza_fattura.h"
#include "services/fatture/crediti_voci.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

class VT_APP_EXPORT CreditiModel : public std::enable_shared_from_this<CreditiModel> {
public:
    using Lista = QList<ScadenzaFattura>;
    // The row of one stored document, none when the source leaves it out;
    // throws when the document cannot be read.
    using Converti = std::optional<ScadenzaFattura> (*)(const DocumentSnapshot &);

    // The key a document's row is merged by, read without converting it;
    // empty when the document does not tell it.
    using Chiave = QString (*)(const DocumentSnapshot &);

    // Work that must end before the queries start (bringing what they read
    // up to date); its failure is the failure of both sources.
    using Prima = std::function<QCoro::Task<void>()>;

    // Starts listening to both queries at once, or once prima has ended.
    // With chiaveArchivio, an archive document whose key a register row
    // holds is not converted: it would not be shown (its row is read when
    // it comes back into the list).
    static std::shared_ptr<CreditiModel> avvia(Query registro, Converti rigaRegistro, Query archivio,
                                               Converti rigaArchivio, Prima prima = {},
                                               Chiave chiaveArchivio = nullptr);
    ~CreditiModel();
    CreditiModel(const CreditiModel &) = delete;
    CreditiModel &operator=(const CreditiModel &) = delete;

    // A new listener: the current merged list at once when both sources
    // have answered, then one list per change; an error of a source once
    // both have answered; the end when both sources have ended. Returns what
    // takes the listener off; the queries stop when the last one goes.
    std::function<void()> aggiungi(Stream<Lista>::Sink sink);

    // Both sources have answered and nothing failed or stopped: a new
    // listener may join and gets the current list at once.
    bool pronto() const;
    // Nothing failed, ended or stopped: a new listener may join.
    bool accoglie() const;
    // The merged list as last sent (empty before both sources answered).
    Lista lista();
    // Documents decoded since the start: each when it first comes and when
    // it changes, and a row left out behind another with its key when it
    // comes back into the list; never again for a change of another
    // document.
    qint64 decodificati() const { return m_decodificati; }

private:
    struct Fonte;
    // One document's decoded row, kept while the document stays the same.
    struct Voce {
        // What it was read from: the store hands the same content while the
        // document is unchanged. Holds nothing decoded.
        DocumentSnapshot::Content letto;
        // Decoded and not yet in the merged list: in `riga`, or at `letta`
        // in its source's `lette` (the rows of one answer, made there in
        // one block); once in the list, the row is held only by the list,
        // at `indice`. None of them while another row with its key stands
        // in its place (an archive record behind its register entry): read
        // again from `letto` if it comes back.
        std::unique_ptr<ScadenzaFattura> riga;
        QString id; // its document's (null: an entry in no use)
        QString chiave;
        qint32 letta = -1;
        qint32 indice = -1;
        qint32 posto = -1; // its place in its source's last answer
        quint32 giro = 0;
        bool delRegistro = false; // its source: the register, else the archive
        bool conRiga = false;     // the source gives a row for it
    };
    // One source (one collection): each document's row by id (entries that
    // stay put), and the rows it gives, in query order.
    struct Fonte {
        Converti converti = nullptr;
        Chiave chiave = nullptr;
        QString collezione; // its path, as its documents give it
        CreditiVoci<Voce> voci;
        QList<Voce *> righe;
        // Every document of the last answer, in its order: the next answer,
        // mostly the same documents in the same order, finds each one's
        // entry by its place before looking it up by id.
        std::vector<Voce *> documenti;
        // The rows decoded from the last answer, not yet merged: the
        // merged list is made in this block when most of its rows are here.
        Lista lette;
        quint32 giro = 0;
        bool pronta = false;
    };

    CreditiModel() = default;
    void ascolta(const Query &q, Fonte CreditiModel::*fonte);
    static QCoro::Task<void> _avviaDopo(std::weak_ptr<CreditiModel> w, Prima prima, Query registro, Query archivio);
    void leggi(Fonte &f, const QuerySnapshot &snap);
    void dati(Fonte &f, const QuerySnapshot &snap);
    void errore(Fonte &f, std::exception_ptr e);
    void finita(Fonte &f);
    void segna(Fonte &f);
    void emetti();
    void togli(const Stream<Lista>::Sink &sink);
    void ferma();
    bool pronte() const { return m_registro.pronta && m_archivio.pronta; }
    const Lista &unita();
    bool rileggi(Voce &v);
    Fonte &fonteDi(const Voce &v) { return v.delRegistro ? m_registro : m_archivio; }
    static void lasciaIndietro(Voce &v);
    static void staccaLette(Fonte &f);

    Fonte m_registro;
    Fonte m_archivio;
    QList<Stream<Lista>::Sink> m_sink;
    Lista m_lista;
    std::optional<QuerySnapshot> m_archivioInAttesa; // answered before the register
    bool m_sporca = true;                            // m_lista lags behind the sources
    // Set when the sources changed only the values of rows in m_lista
    // (same documents with rows, same order, same keys): those rows are
    // put in their places, nothing is merged again.
    bool m_soloValori = false;
    std::vector<Voce *> m_cambiate;
    bool m_ricevuto = false; // some source gave rows
    bool m_guasto = false;   // a source failed or ended
    bool m_fermo = false;    // the queries were stopped
    int m_aperte = 2;
    int m_inRisposta = 0;               // inside a callback of a query
    QList<std::exception_ptr> m_errori; // waiting for both sources
    QPointer<QObject> m_ascolti;        // owns the two query subscriptions
    qint64 m_decodificati = 0;
};
