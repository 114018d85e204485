#include "screens/anagrafica/anagrafica_clienti_screen.h"

#include "screens/anagrafica/elenco_anagrafica.h"
#include "screens/anagrafica/form_cliente.h"
#include "screens/profilo/cerca_impresa_screen.h"
#include "screens/schermate.h"
#include "services/anagrafica/anagrafica_service.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "utils/testo_ricerca.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_fab.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The round avatar with the name's initial.
class Avatar : public QWidget {
public:
    explicit Avatar(const QString &iniziale) : m_iniziale(iniziale) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VtColors::alpha(VtColors::primary(), 0.22));
        p.drawEllipse(rect());
        p.setPen(Qt::white);
        p.setFont(vtFont(16, 800));
        p.drawText(rect(), Qt::AlignCenter, m_iniziale);
    }

private:
    QString m_iniziale;
};

// Blank after trimming, absent included.
bool vuotoAnagraficaClienti(const std::optional<QString> &s)
{
    return !s || s->trimmed().isEmpty();
}

// The stored value when not blank, else the register's (trimmed) when it
// has one, else the stored value unchanged.
QString completa(const QString &salvato, const QString &registro)
{
    if (!salvato.trimmed().isEmpty())
        return salvato;
    const QString r = registro.trimmed();
    return r.isEmpty() ? salvato : r;
}

std::optional<QString> completa(const std::optional<QString> &salvato, const std::optional<QString> &registro)
{
    if (!vuotoAnagraficaClienti(salvato))
        return salvato;
    const QString r = registro.value_or(QString()).trimmed();
    return r.isEmpty() ? salvato : std::optional<QString>(r);
}

} // namespace

// ---- rules -------------------------------------------------------------------

QList<ClienteAnagrafica> AnagraficaClientiScreen::_filtra(const QList<ClienteAnagrafica> &clienti, const QString &query)
{
    if (query.isEmpty())
        return clienti;
    QList<ClienteAnagrafica> out;
    const QString cercato = testo_ricerca::chiave(query);
    for (const ClienteAnagrafica &c : clienti) {
        const QString testo = testo_ricerca::chiave(
            QStringList{c.denominazione, c.piva.value_or(QString()), c.codiceFiscale.value_or(QString()), c.comune}
                .join(QLatin1Char(' ')));
        if (testo.contains(cercato))
            out << c;
    }
    return out;
}

QString AnagraficaClientiScreen::_iniziale(const QString &denominazione)
{
    return denominazione.isEmpty() ? QStringLiteral("?") : denominazione.left(1).toUpper();
}

ClienteFattura AnagraficaClientiScreen::_clienteFattura(const ClienteAnagrafica &c)
{
    ClienteFattura f;
    f.denominazione = c.denominazione;
    f.piva = c.piva;
    f.codiceFiscale = c.codiceFiscale;
    f.indirizzo = c.indirizzo;
    f.cap = c.cap;
    f.comune = c.comune;
    f.provincia = c.provincia;
    f.nazione = c.nazione;
    f.codiceDestinatario = c.codiceDestinatario;
    f.pec = c.pec;
    return f;
}

QList<ClienteAnagrafica> AnagraficaClientiScreen::_candidati(const QList<ClienteAnagrafica> &clienti)
{
    QList<ClienteAnagrafica> out;
    for (const ClienteAnagrafica &c : clienti)
        if (!vuotoAnagraficaClienti(c.piva) && vuotoAnagraficaClienti(c.pec))
            out << c;
    return out;
}

ClienteAnagrafica AnagraficaClientiScreen::_completato(const ClienteAnagrafica &s, const CompanyResult &r)
{
    ClienteAnagrafica c = s;
    c.codiceFiscale = completa(s.codiceFiscale, r.codiceFiscale);
    c.indirizzo = completa(s.indirizzo, r.indirizzo);
    c.cap = completa(s.cap, r.cap);
    c.comune = completa(s.comune, r.comune);
    c.provincia = completa(s.provincia, r.provincia);
    c.pec = completa(s.pec, r.pec);
    const QString codice = s.codiceDestinatario.trimmed();
    const QString sdi = r.sdi.value_or(QString()).trimmed();
    if ((codice.isEmpty() || codice == QLatin1String("0000000")) && !sdi.isEmpty())
        c.codiceDestinatario = sdi;
    return c;
}

std::optional<QString> AnagraficaClientiScreen::_bloccante(std::exception_ptr e)
{
    // The register's messages for an expired session, a service not enabled
    // and credit run out: every further lookup would fail (or cost) the same.
    static const QStringList messaggi = {CompanyService::messaggio(QStringLiteral("unauthenticated")),
                                         CompanyService::messaggio(QStringLiteral("permission-denied")),
                                         CompanyService::messaggio(QStringLiteral("resource-exhausted"))};
    try {
        std::rethrow_exception(e);
    } catch (const CompanyException &ce) {
        if (messaggi.contains(ce.messaggio()))
            return ce.messaggio();
        return std::nullopt;
    } catch (const std::exception &x) {
        // A failed save: the store's own codes.
        const QString testo = errorText(x);
        for (const char *codice : {"unauthenticated", "permission-denied", "resource-exhausted"})
            if (testo.contains(QLatin1String(codice)))
                return QStringLiteral("Salvataggio non riuscito: ") + userErrorText(testo);
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<EsitoCompletamento> AnagraficaClientiScreen::_completaCandidati(QList<ClienteAnagrafica> candidati,
                                                                            std::shared_ptr<bool> annullato)
{
    EsitoCompletamento esito;
    for (qsizetype i = 0; i < candidati.size(); ++i) {
        if (annullato && *annullato) {
            esito.annullato = true;
            esito.nonElaborati = int(candidati.size() - i);
            co_return esito;
        }
        const ClienteAnagrafica salvato = candidati[i];
        std::exception_ptr errore;
        try {
            const std::optional<CompanyResult> r =
                co_await CompanyService::instance().perPiva(salvato.piva.value_or(QString()).trimmed());
            // A cancel while the lookup ran drops its answer.
            if (annullato && *annullato) {
                esito.annullato = true;
                esito.nonElaborati = int(candidati.size() - i);
                co_return esito;
            }
            if (!r) {
                ++esito.nonTrovati;
                continue;
            }
            const ClienteAnagrafica nuovo = _completato(salvato, *r);
            // Nothing new: nothing to write.
            if (nuovo == salvato)
                continue;
            co_await AnagraficaService::instance().salvaCliente(nuovo, salvato);
            ++esito.aggiornati;
            if (vuotoAnagraficaClienti(salvato.pec) && !vuotoAnagraficaClienti(nuovo.pec))
                ++esito.pecTrovate;
        } catch (...) {
            errore = std::current_exception();
        }
        if (!errore)
            continue;
        ++esito.nonTrovati;
        if (const auto motivo = _bloccante(errore)) {
            esito.fermatoPer = *motivo;
            esito.nonElaborati = int(candidati.size() - i - 1);
            co_return esito;
        }
    }
    co_return esito;
}

QString AnagraficaClientiScreen::_domandaCompletamento(int n)
{
    return QStringLiteral("Cerco PEC, indirizzo e codice SDI di ") +
           NumeroItaliano::conteggio(n, QStringLiteral("cliente"), QStringLiteral("clienti")) +
           QStringLiteral(" nei registri pubblici, partendo dalla loro P.IVA, e riempio solo i campi vuoti.\n\n"
                          "Ogni ricerca ha un piccolo costo e l'operazione può richiedere qualche minuto.");
}

QString AnagraficaClientiScreen::_titoloRiepilogo(const EsitoCompletamento &e)
{
    return e.annullato || !e.fermatoPer.isEmpty() ? QStringLiteral("Completamento interrotto")
                                                  : QStringLiteral("Completamento finito");
}

QString AnagraficaClientiScreen::_testoRiepilogo(const EsitoCompletamento &e)
{
    QString t = (e.aggiornati == 1 ? QStringLiteral("Aggiornato ") : QStringLiteral("Aggiornati ")) +
                NumeroItaliano::conteggio(e.aggiornati, QStringLiteral("cliente"), QStringLiteral("clienti")) +
                QStringLiteral(".\nPEC trovate: ") + QString::number(e.pecTrovate) + QStringLiteral(".\n");
    const bool interrotto = e.annullato || !e.fermatoPer.isEmpty();
    if (!interrotto) {
        t += e.nonTrovati == 0
                 ? QStringLiteral("Tutti trovati nei registri.")
                 : QStringLiteral("Non trovati nei registri: ") + QString::number(e.nonTrovati) + QLatin1Char('.');
        return t;
    }
    if (e.nonTrovati > 0)
        t += QStringLiteral("Non trovati nei registri: ") + QString::number(e.nonTrovati) + QStringLiteral(".\n");
    if (!e.fermatoPer.isEmpty())
        t += QStringLiteral("Mi sono fermato: ") + e.fermatoPer + QLatin1Char('\n');
    else
        t += QStringLiteral("Annullato da te.\n");
    t += QStringLiteral("Clienti non elaborati: ") + QString::number(e.nonElaborati) + QLatin1Char('.');
    return t;
}

// ---- the screen --------------------------------------------------------------

AnagraficaClientiScreen::AnagraficaClientiScreen(bool scelta, QWidget *parent) : QWidget(parent), m_scelta(scelta)
{
    setObjectName(QStringLiteral("anagraficaClientiScreen"));
    setProperty("schermata", QStringLiteral("AnagraficaClientiScreen"));
    // The page's actions sit in the heading every page shares; its back
    // arrow shows only when the screen was pushed (choosing a customer).
    QList<QWidget *> azioni;
    if (!scelta) {
        m_completa = anagraficaAzioneConAttesa(
            azioni, QStringLiteral("clientiCompletaMancanti"), QStringLiteral("manage_search"),
            QStringLiteral("Completa PEC e dati mancanti dai registri"), this, [this] {
                if (!m_completamentoInCorso)
                    spawn(_completaMancanti(), lcAnagrafica());
            });
        m_completa.attesa->setObjectName(QStringLiteral("clientiCompletaAttesa"));
    }
    m_importa = anagraficaAzioneConAttesa(azioni, QStringLiteral("clientiImporta"), QStringLiteral("cloud_download"),
                                          QStringLiteral("Importa da Fatture in Cloud"), this, [this] {
                                              if (!m_importInCorso)
                                                  spawn(_importaDaFic(), lcAnagrafica());
                                          });
    auto *testata = new VtTestataPagina(
        scelta ? QStringLiteral("Scegli cliente") : QStringLiteral("Anagrafica clienti"), QString(), azioni);
    testata->setObjectName(QStringLiteral("clientiTestata"));

    // The list column.
    QPushButton *daRegistro = nullptr;
    if (!scelta) {
        daRegistro = vtBottone(QStringLiteral("Aggiungi da P.IVA o nome"), VtStileBottone::pieno);
        daRegistro->setObjectName(QStringLiteral("clientiDaRegistro"));
        daRegistro->setIcon(vtIcon(QStringLiteral("travel_explore")));
        daRegistro->setIconSize(QSize(18, 18));
        connect(daRegistro, &QPushButton::clicked, this, [this] { spawn(_daRegistro(), lcAnagrafica()); });
    }
    const ColonnaElenco colonna =
        anagraficaColonnaElenco(this, QStringLiteral("clienti"), QStringLiteral("Cerca per nome, P.IVA o comune"),
                                daRegistro, [this](QString query) {
                                    m_query = std::move(query);
                                    _ridisegna();
                                });
    m_cerca = colonna.cerca;
    m_lista = colonna.lista;

    auto *segnaposto = vtEtichetta(QStringLiteral("Scegli un cliente per vedere qui il suo estratto conto."),
                                   vtFont(14), VtColors::textDim());
    segnaposto->setObjectName(QStringLiteral("clientiSegnaposto"));
    segnaposto->setAlignment(Qt::AlignCenter);
    segnaposto->setWordWrap(true);
    m_pannelli = anagraficaPannelli(this, testata, colonna.elenco, segnaposto, scelta, [this] { _ridisegna(); });

    m_nuovo = new VtAzioneFlottante(this, vtIcon(QStringLiteral("person_add")), QStringLiteral("Nuovo"),
                                    QStringLiteral("Nuovo cliente"),
                                    [this] { spawn(_modifica(std::nullopt), lcAnagrafica()); });
    m_nuovo->fab()->setObjectName(QStringLiteral("clientiNuovo"));

    _ridisegna();
    AnagraficaService::instance().streamClienti().listen(
        this,
        [this](QList<ClienteAnagrafica> clienti) {
            m_clienti = std::move(clienti);
            if (m_selezionato) {
                const QString id = m_selezionato->id;
                const auto it = std::find_if(m_clienti->cbegin(), m_clienti->cend(),
                                             [&id](const ClienteAnagrafica &c) { return c.id == id; });
                if (it == m_clienti->cend()) {
                    // Deleted: its statement goes; the first customer takes its place.
                    m_selezionato.reset();
                    m_pannelli->setDetail(nullptr);
                } else if (!(*it == *m_selezionato)) {
                    // Edited: the statement follows the stored data.
                    m_selezionato.reset();
                    _seleziona(*it);
                }
            }
            _ridisegna();
        },
        [this](std::exception_ptr) {
            m_clienti = QList<ClienteAnagrafica>();
            _ridisegna();
        },
        [this] {
            if (!m_clienti) {
                m_clienti = QList<ClienteAnagrafica>();
                _ridisegna();
            }
        });
}

QCoro::Task<std::optional<ClienteAnagrafica>> AnagraficaClientiScreen::scegli(QWidget *contesto)
{
    return anagraficaScegli<ClienteAnagrafica, AnagraficaClientiScreen>(contesto);
}

bool AnagraficaClientiScreen::duePannelli() const
{
    return !m_scelta && m_pannelli->duePannelli();
}

QList<ClienteAnagrafica> AnagraficaClientiScreen::mostrati() const
{
    return m_clienti ? _filtra(*m_clienti, m_query) : QList<ClienteAnagrafica>();
}

void AnagraficaClientiScreen::_ridisegna()
{
    vtSvuotaLista(m_lista);
    if (!m_clienti) {
        vtListaInAttesa(m_lista, QStringLiteral("clientiAttesa"));
        return;
    }
    const QList<ClienteAnagrafica> lista = mostrati();
    if (lista.isEmpty()) {
        m_lista->addWidget(_vuoto());
        m_lista->addStretch(1);
        return;
    }
    const bool due = duePannelli();
    if (due && !m_selezionato)
        _selezionaPrimoDopo();
    for (const ClienteAnagrafica &c : lista)
        m_lista->addWidget(_tile(c, due));
    // Room under the last row for the floating button.
    m_lista->addSpacing(100);
    m_lista->addStretch(1);
}

void AnagraficaClientiScreen::_selezionaPrimoDopo()
{
    if (m_sceltaAutomaticaInAttesa)
        return;
    m_sceltaAutomaticaInAttesa = true;
    QPointer<AnagraficaClientiScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_sceltaAutomaticaInAttesa = false;
        const QList<ClienteAnagrafica> lista = self->mostrati();
        if (self->m_selezionato || !self->duePannelli() || lista.isEmpty())
            return;
        self->_seleziona(lista.first());
    });
}

QWidget *AnagraficaClientiScreen::_vuoto()
{
    auto *azioni = new QWidget;
    auto *al = new QVBoxLayout(azioni);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(10);
    if (!m_scelta) {
        auto *registro = vtBottone(QStringLiteral("Cerca nel registro imprese"), VtStileBottone::pieno);
        registro->setObjectName(QStringLiteral("clientiVuotoRegistro"));
        connect(registro, &QPushButton::clicked, this, [this] { spawn(_daRegistro(), lcAnagrafica()); });
        al->addWidget(registro, 0, Qt::AlignHCenter);
    }
    if (m_query.isEmpty()) {
        auto *importa =
            new VtBottoneTenue(vtIcon(QStringLiteral("cloud_download")), QStringLiteral("Importa da Fatture in Cloud"));
        importa->setObjectName(QStringLiteral("clientiVuotoImporta"));
        if (!m_importInCorso)
            importa->setOnTap([this] { spawn(_importaDaFic(), lcAnagrafica()); });
        al->addWidget(importa, 0, Qt::AlignHCenter);
    }
    const bool conAzioni = al->count() > 0;
    VtVuoto *v = m_query.isEmpty()
                     ? new VtVuoto(vtIcon(QStringLiteral("people")), QStringLiteral("Nessun cliente in anagrafica"),
                                   QStringLiteral("Cercali per P.IVA nel registro imprese — nome, indirizzo e codice "
                                                  "SDI si compilano da soli — oppure importali da Fatture in Cloud."),
                                   azioni)
                     : new VtVuoto(vtIcon(QStringLiteral("search_off")), QStringLiteral("Nessun cliente trovato"),
                                   QStringLiteral("Prova con una parte del nome, con la P.IVA o col comune."),
                                   conAzioni ? azioni : nullptr);
    if (!conAzioni && !m_query.isEmpty())
        delete azioni;
    v->setObjectName(QStringLiteral("clientiVuoto"));
    return v;
}

QWidget *AnagraficaClientiScreen::_tile(const ClienteAnagrafica &c, bool due)
{
    auto *contenuto = new QWidget;
    auto *l = new QHBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(new Avatar(_iniziale(c.denominazione)), 0, Qt::AlignVCenter);

    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *rigaNome = new QHBoxLayout;
    rigaNome->setSpacing(8);
    auto *nome = vtEtichetta(QString(), vtFont(14.5, 700), Qt::white);
    nome->setObjectName(QStringLiteral("clienteNome"));
    nome->setTextFormat(Qt::PlainText);
    nome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    nome->setMinimumWidth(40);
    nome->setProperty("testoIntero", c.denominazione);
    nome->setText(c.denominazione);
    nome->setToolTip(vtSuggerimentoPiano(c.denominazione));
    rigaNome->addWidget(nome, 1);
    if (c.fonte == QLatin1String("fic")) {
        auto *fic = new VtPillola(QStringLiteral("FiC"), VtColors::accent());
        fic->setObjectName(QStringLiteral("clienteBadgeFic"));
        rigaNome->addWidget(fic, 0);
    }
    testi->addLayout(rigaNome);
    const QString sotto = c.sottotitolo();
    if (!sotto.isEmpty()) {
        auto *s = vtEtichetta(sotto, vtFont(12.5), VtColors::textDim());
        s->setObjectName(QStringLiteral("clienteSottotitolo"));
        s->setTextFormat(Qt::PlainText);
        s->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        testi->addWidget(s);
    }
    l->addLayout(testi, 1);

    if (m_scelta) {
        l->addWidget(anagraficaFreccia(), 0, Qt::AlignVCenter);
    } else {
        auto *fattura = vtBottoneIcona(QStringLiteral("clienteCreaFattura"), QStringLiteral("receipt_long"),
                                       QStringLiteral("Crea fattura"), VtColors::textDim(), 22);
        connect(fattura, &QToolButton::clicked, this, [this, c] { spawn(_creaFattura(c), lcAnagrafica()); });
        l->addWidget(fattura, 0, Qt::AlignVCenter);
        auto *elimina = vtBottoneIcona(QStringLiteral("clienteElimina"), QStringLiteral("delete"),
                                       QStringLiteral("Elimina"), VtColors::textDim(), 22);
        connect(elimina, &QToolButton::clicked, this, [this, c] { spawn(_elimina(c), lcAnagrafica()); });
        l->addWidget(elimina, 0, Qt::AlignVCenter);
    }
    const bool scelto = due && m_selezionato && m_selezionato->id == c.id;
    auto *riga = anagraficaRiga(contenuto, QMargins(14, 10, 8, 10), scelto, [this, c] { _tocca(c); });
    riga->setObjectName(scelto ? QStringLiteral("clienteRigaScelta") : QStringLiteral("clienteRiga"));
    riga->setProperty("clienteId", c.id);
    return riga;
}

void AnagraficaClientiScreen::_tocca(const ClienteAnagrafica &c)
{
    if (m_scelta) {
        if (auto *nav = VtNavigator::of(this))
            nav->popPage(this, QVariant::fromValue(c));
        return;
    }
    if (duePannelli()) {
        if (!m_selezionato || m_selezionato->id != c.id)
            _seleziona(c);
        return;
    }
    spawn(_modifica(c), lcAnagrafica());
}

void AnagraficaClientiScreen::_seleziona(const ClienteAnagrafica &c)
{
    m_selezionato = c;
    QPointer<AnagraficaClientiScreen> self(this);
    const QString id = c.id;
    QWidget *estratto = Schermate::estrattoCliente(c, true, [self, id] {
        if (!self || !self->m_selezionato || self->m_selezionato->id != id)
            return;
        spawn(self->_modifica(*self->m_selezionato), lcAnagrafica());
    });
    m_pannelli->setDetail(estratto);
    _ridisegna();
}

QCoro::Task<void> AnagraficaClientiScreen::_modifica(std::optional<ClienteAnagrafica> c)
{
    QPointer<AnagraficaClientiScreen> self(this);
    const bool salvato = co_await anagraficaApriForm(this, new FormCliente(std::move(c)));
    if (self && salvato)
        _msg(QStringLiteral("Cliente salvato ✓"));
}

QCoro::Task<void> AnagraficaClientiScreen::_daRegistro()
{
    QPointer<AnagraficaClientiScreen> self(this);
    const CercaImpresaScreen::Scelta scelta = co_await CercaImpresaScreen::apriScelta(this);
    if (!self)
        co_return;
    // No register in this version: the user goes on with an empty form.
    if (scelta.aMano)
        co_await _modifica(std::nullopt);
    else if (scelta.impresa)
        co_await _modifica(scelta.impresa->toClienteAnagrafica());
}

QCoro::Task<void> AnagraficaClientiScreen::_elimina(ClienteAnagrafica c)
{
    QPointer<AnagraficaClientiScreen> self(this);
    const bool ok = co_await vtConferma(this, QStringLiteral("Eliminare il cliente?"), c.denominazione,
                                        QStringLiteral("Elimina"), true);
    if (!self || !ok)
        co_return;
    QString errore;
    try {
        co_await AnagraficaService::instance().eliminaCliente(c.id);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    // A deletion that failed says why: the customer is still there.
    _msg(errore.isEmpty() ? QStringLiteral("Cliente eliminato.")
                          : QStringLiteral("Eliminazione non riuscita: ") + errore);
}

QCoro::Task<void> AnagraficaClientiScreen::_creaFattura(ClienteAnagrafica c)
{
    auto *nav = VtNavigator::of(this);
    if (!nav)
        co_return;
    co_await nav->push(Schermate::fatturaNuova(QStringLiteral("fattura"), _clienteFattura(c)));
}

void AnagraficaClientiScreen::_impostaImport(bool inCorso)
{
    m_importInCorso = inCorso;
    anagraficaMostraAttesa(m_importa, inCorso);
    if (auto *b = findChild<VtBottoneTenue *>(QStringLiteral("clientiVuotoImporta")))
        b->setOnTap(inCorso ? VtAzione() : VtAzione([this] { spawn(_importaDaFic(), lcAnagrafica()); }));
}

void AnagraficaClientiScreen::_impostaCompletamento(bool inCorso)
{
    m_completamentoInCorso = inCorso;
    anagraficaMostraAttesa(m_completa, inCorso);
}

QCoro::Task<void> AnagraficaClientiScreen::_importaDaFic()
{
    QPointer<AnagraficaClientiScreen> self(this);
    _impostaImport(true);
    QString messaggio;
    try {
        const int n = co_await AnagraficaService::instance().importaDaFic();
        messaggio = anagraficaEsitoImport(n, QStringLiteral("Nessun cliente da importare."),
                                          QStringLiteral("clienti importati"));
    } catch (const std::exception &e) {
        messaggio = anagraficaErroreImport(errorText(e));
    }
    if (!self)
        co_return;
    _msg(messaggio);
    _impostaImport(false);
}

QCoro::Task<void> AnagraficaClientiScreen::_completaMancanti()
{
    QPointer<AnagraficaClientiScreen> self(this);
    QList<ClienteAnagrafica> clienti;
    QString errore;
    try {
        clienti = co_await firstOf(AnagraficaService::instance().streamClienti());
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    // An unreadable list is not a list where everyone has a PEC.
    if (!errore.isEmpty()) {
        _msg(QStringLiteral("Errore: ") + errore);
        co_return;
    }
    const QList<ClienteAnagrafica> candidati = _candidati(clienti);
    if (candidati.isEmpty()) {
        _msg(QStringLiteral("Tutti i clienti con P.IVA hanno già la PEC."));
        co_return;
    }
    const bool avanti = co_await vtConferma(this, QStringLiteral("Completare i dati mancanti?"),
                                            _domandaCompletamento(int(candidati.size())), QStringLiteral("Completa"));
    if (!self || !avanti)
        co_return;

    _impostaCompletamento(true);
    // The progress dialog: only its own "Annulla" closes it.
    auto annullato = std::make_shared<bool>(false);
    auto *corpo = new QWidget;
    auto *cl = new QHBoxLayout(corpo);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(16);
    cl->addWidget(new VtSpinner(28, VtColors::primary()), 0, Qt::AlignTop);
    auto *testo = vtEtichetta(
        QStringLiteral("Completo ") +
            NumeroItaliano::conteggio(candidati.size(), QStringLiteral("cliente"), QStringLiteral("clienti")) +
            QStringLiteral(" dai registri pubblici…\nPuò richiedere qualche minuto."),
        vtFont(13.5), VtColors::textDim());
    testo->setWordWrap(true);
    cl->addWidget(testo, 1);
    QPointer<VtDialog> progresso = new VtDialog(this, QString(), corpo);
    progresso->setObjectName(QStringLiteral("clientiCompletamentoProgresso"));
    progresso->setChiudibileFuori(false);
    progresso->aggiungiAzione(
        QStringLiteral("Annulla"),
        [annullato, progresso] {
            *annullato = true;
            if (progresso)
                progresso->done(false);
        },
        VtStileBottone::testo, QStringLiteral("clientiCompletamentoAnnulla"));
    progresso->open();

    const EsitoCompletamento esito = co_await _completaCandidati(candidati, annullato);
    if (progresso)
        progresso->done(true);
    if (!self)
        co_return;
    _impostaCompletamento(false);
    co_await vtMessaggio(this, _titoloRiepilogo(esito), _testoRiepilogo(esito));
}

void AnagraficaClientiScreen::_msg(const QString &testo)
{
    anagraficaAvviso(this, testo);
}

void AnagraficaClientiScreen::paintEvent(QPaintEvent *)
{
    anagraficaDipingiPagina(this, m_pagina);
}

void AnagraficaClientiScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_pagina = anagraficaPaginaSpinta(this);
}
