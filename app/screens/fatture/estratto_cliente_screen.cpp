/*
 * Draws one customer's account statement and exports it as a PDF. A subscription to the
 * receivables fills m_voci or m_errore, and _ridisegna then empties the list and builds it again
 * according to those two fields. The rules that pick the customer's invoices, total them and word
 * their state are static and take what they need as arguments, so the summary on screen and the
 * PDF rest on the same figures. Rows are drawn in batches: m_coda holds the invoices and
 * m_disegnate counts those already on screen. A failure holds the screen until the user retries,
 * which cancels the subscription and opens another.
 */
#include "screens/fatture/estratto_cliente_screen.h"
#include "utils/data_italiana.h"

#include "screens/fatture/solleciti_azioni.h"
#include "services/fatture/crediti_cliente.h"
#include "theme/vantoro_theme.h"
#include "widgets/errore_caricamento.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The state colours, shared by the rows and the summary card: green for collected, red for overdue
// or still owed, orange for due today or soon, violet for part-paid, pink for the remaining open
// invoices and the reminder link.
const QColor kVerdeEstrattoCliente(0x45, 0xD4, 0x83);
const QColor kArancioEstrattoCliente(0xFF, 0xB4, 0x50);
const QColor kRossoEstrattoCliente(0xFF, 0x6E, 0x6E);
const QColor kRosaEstrattoCliente(0xFF, 0x5E, 0x9C);
const QColor kViolaEstrattoCliente(0x63, 0x5B, 0xFF);

// A row's box: a faint fill, a border in the state colour at 30% and a bar
// in that colour at the left.
class RigaBox : public QWidget {
public:
    explicit RigaBox(QColor colore) : m_colore(colore) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side: a 1-pixel pen is centred on its path, so the stroke then
        // fills whole pixels and stays inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath forma;
        forma.addRoundedRect(r, 12, 12);
        p.fillPath(forma, VtColors::white(0.04));
        p.setPen(QPen(VtColors::alpha(m_colore, 0.30), 1));
        p.drawPath(forma);
        // The clip is set only after the border, whose outer half lies outside the path and would
        // be cut; the bar drawn next needs it to follow the rounded corners.
        p.setClipPath(forma);
        p.fillRect(QRectF(r.left(), r.top(), 4, r.height()), m_colore);
    }

private:
    QColor m_colore;
};

} // namespace

// ---- rules -------------------------------------------------------------------

bool EstrattoClienteScreen::_appartiene(const ClienteAnagrafica &cliente, const ScadenzaFattura &s)
{
    // Stays empty when the buyer is missing or is not a map; testo() then gives an empty string
    // for any key.
    QVariantMap cessionario;
    // Only the buyer is read: a decoded payload would stay with each
    // receivable.
    const QVariant c = s.payload.campo(QStringLiteral("cessionario"));
    if (c.typeId() == QMetaType::QVariantMap)
        cessionario = c.toMap();
    const auto testo = [&cessionario](const char *chiave) {
        const QVariant v = cessionario.value(QLatin1String(chiave));
        return v.isValid() && !v.isNull() ? v.toString().trimmed() : QString();
    };
    // A row of the lists holds the buyer's codes without the payload.
    const bool soloCodici = s.payloadNelRegistro && !s.payload;
    QString pivaFattura = soloCodici ? s.cessionarioPiva.trimmed() : testo("piva");
    // An archive record (an own invoice imported from a file) names its
    // customer by VAT number alone.
    if (s.inArchivio && pivaFattura.isEmpty())
        pivaFattura = s.contropartePiva.value_or(QString()).trimmed();
    const QString cfFattura = (soloCodici ? s.cessionarioCf.trimmed() : testo("codiceFiscale")).toUpper();
    const QString piva = cliente.piva.value_or(QString()).trimmed();
    const QString cf = cliente.codiceFiscale.value_or(QString()).trimmed().toUpper();
    // One equal key is enough, and an empty key never counts: otherwise a customer without a VAT
    // number would collect every invoice that lacks one. The tax code is upper-cased on both
    // sides, so "abc1" meets "ABC1"; the VAT number is only trimmed, so a prefix present on one
    // side alone keeps the two apart.
    return (!piva.isEmpty() && piva == pivaFattura) || (!cf.isEmpty() && cf == cfFattura);
}

// Works on copies of the matching invoices and leaves voci as it is. An open invoice with 40 paid
// and a residual of 60, together with a settled one of 50, gives incassato 90 and deve 60. With no
// match the list is empty and the totals are zero.
EstrattoClienteScreen::Estratto EstrattoClienteScreen::_calcola(const ClienteAnagrafica &cliente,
                                                                const QList<ScadenzaFattura> &voci)
{
    Estratto e;
    for (const ScadenzaFattura &s : voci)
        if (_appartiene(cliente, s))
            e.fatture << s;
    // The sort is stable, so invoices of the same date keep the order in which they were
    // delivered.
    std::stable_sort(e.fatture.begin(), e.fatture.end(),
                     [](const ScadenzaFattura &a, const ScadenzaFattura &b) { return a.data > b.data; });
    // Read once, so that all the invoices are counted against the same day even if midnight passes
    // during the loop.
    const QDate oggi = ScadenzaFattura::oggi();
    for (const ScadenzaFattura &s : e.fatture) {
        e.incassato += s.importoPagato();
        // A settled invoice adds to the collected total only: it is neither owed nor overdue, even
        // when its due date has passed.
        if (s.saldata())
            continue;
        e.deve += s.residuo();
        if (s.giorni(oggi) < 0)
            ++e.scadute;
    }
    return e;
}

EstrattoClienteScreen::StatoRiga EstrattoClienteScreen::_stato(const ScadenzaFattura &s)
{
    // The switch has no default: futura leaves it by the break and takes the pink "Da incassare"
    // below, as would a state that is not listed here.
    switch (s.stato()) {
    case StatoScadenza::pagata:
        return {kVerdeEstrattoCliente, QStringLiteral("Incassata")};
    case StatoScadenza::parziale:
        return {kViolaEstrattoCliente, QStringLiteral("Acconto · resta ") + euro2(s.residuo())};
    case StatoScadenza::scaduta:
        return {kRossoEstrattoCliente, QStringLiteral("Scaduta il ") + DataItaliana::testoGiorno(s.scadenza)};
    case StatoScadenza::oggi:
        return {kArancioEstrattoCliente, QStringLiteral("Scade oggi")};
    case StatoScadenza::inArrivo:
        return {kArancioEstrattoCliente, QStringLiteral("Scade il ") + DataItaliana::testoGiorno(s.scadenza)};
    case StatoScadenza::futura:
        break;
    }
    return {kRosaEstrattoCliente, QStringLiteral("Da incassare")};
}

RigaEstratto EstrattoClienteScreen::_rigaPdf(const ScadenzaFattura &s)
{
    return RigaEstratto{s.numero, s.data, s.importo, s.saldata(), s.giorni(), s.parziale()};
}

// ---- the screen --------------------------------------------------------------

EstrattoClienteScreen::EstrattoClienteScreen(ClienteAnagrafica cliente, bool incorporato,
                                             std::function<void()> onModifica, QWidget *parent)
    : QWidget(parent), m_cliente(std::move(cliente)), m_incorporato(incorporato), m_onModifica(std::move(onModifica))
{
    setObjectName(QStringLiteral("EstrattoClienteScreen"));
    setProperty("schermata", QStringLiteral("EstrattoClienteScreen"));
    setProperty("cliente", QVariant::fromValue(m_cliente));

    auto *l = new QVBoxLayout(this);
    l->setSpacing(12);
    // Pushed, the page frame above brings the title and the back arrow.
    if (m_incorporato) {
        l->setContentsMargins(20, 16, 12, 0);
        auto *barra = new QHBoxLayout;
        barra->setSpacing(8);
        auto *titolo = vtEtichetta(QStringLiteral("Estratto conto"), vtFont(20, 800), Qt::white);
        titolo->setObjectName(QStringLiteral("estrattoTitolo"));
        barra->addWidget(titolo, 1);
        // The edit button needs both the embedded layout and a callback; on a pushed page
        // m_onModifica is kept but no button calls it.
        if (m_onModifica) {
            auto *modifica = new QToolButton;
            modifica->setObjectName(QStringLiteral("estrattoModifica"));
            modifica->setIcon(vtIcon(QStringLiteral("edit")));
            modifica->setIconSize(QSize(22, 22));
            modifica->setFixedSize(38, 38);
            modifica->setToolTip(QStringLiteral("Modifica i dati del cliente"));
            modifica->setAccessibleName(QStringLiteral("Modifica i dati del cliente"));
            modifica->setCursor(Qt::PointingHandCursor);
            connect(modifica, &QToolButton::clicked, this, [this] {
                if (m_onModifica)
                    m_onModifica();
            });
            barra->addWidget(modifica);
        }
        l->addLayout(barra);
    } else {
        l->setContentsMargins(28, 4, 28, 0);
    }
    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("estrattoContenuto"));
    m_lista = new QVBoxLayout(contenuto);
    // Embedded, the 8 pixels here and the 12 of the outer layout make 20 at the right, equal to
    // the left margin, while the scroll area itself reaches closer to the edge than the rows do.
    m_lista->setContentsMargins(0, 0, m_incorporato ? 8 : 0, 28);
    m_lista->setSpacing(10);
    m_scorri = vtScorrevole(contenuto);
    m_scorri->setObjectName(QStringLiteral("estrattoScorri"));
    l->addWidget(m_scorri, 1);
    // More rows as the end of the list comes near.
    vtAltreVersoLaFine(
        m_scorri, this, [this] { return m_disegnate < m_coda.size(); }, [this] { _mostraAltre(); });

    // These two come last because the subscription's callbacks and _ridisegna both work on
    // m_lista, which has to exist by then.
    _ascolta();
    _ridisegna();
}

std::optional<EstrattoClienteScreen::Estratto> EstrattoClienteScreen::estratto() const
{
    // Computed anew at each call from the last list received. A list that arrived empty gives a
    // statement of zeros, which is not the same as no value: that means still waiting, or failed.
    if (!m_voci || m_errore)
        return std::nullopt;
    return _calcola(m_cliente, *m_voci);
}

void EstrattoClienteScreen::_ascolta()
{
    // Only the receivables whose buyer keys are the customer's: _calcola
    // keeps those _appartiene accepts.
    m_iscrizione = crediti_cliente::watchEmesseCliente(m_cliente.piva, m_cliente.codiceFiscale)
                       .listen(
                           this,
                           [this](QList<ScadenzaFattura> voci) {
                               // After a failure the statement stays on the error until a
                               // retry: part of the invoices may be missing.
                               if (m_errore)
                                   return;
                               // Each delivery replaces the whole list, so nothing has to be
                               // merged with the previous one.
                               m_voci = std::move(voci);
                               _ridisegna();
                           },
                           [this](std::exception_ptr e) {
                               // The first failure is the one shown; later ones are ignored until
                               // the retry clears m_errore.
                               if (m_errore)
                                   return;
                               m_errore = userErrorText(e);
                               _ridisegna();
                           },
                           [this] {
                               // Reached with neither a list nor an error, the result is taken as
                               // empty; otherwise the waiting placeholder would stay on screen for
                               // good. With a list already shown there is nothing to do.
                               if (m_voci || m_errore)
                                   return;
                               m_voci = QList<ScadenzaFattura>();
                               _ridisegna();
                           });
}

void EstrattoClienteScreen::_ridisegna()
{
    // Saved before the reset below, because the loop at the end needs to know how many rows the
    // user had in view.
    const int prima = m_disegnate;
    vtSvuotaLista(m_lista);
    // Queue and counter go back to zero together: the scroll helper compares them, and would
    // otherwise go on adding rows under an error or an empty message.
    m_coda.clear();
    m_disegnate = 0;
    if (m_errore) {
        QPointer<EstrattoClienteScreen> self(this);
        m_lista->addWidget(new ErroreCaricamento(
            QStringLiteral("Non riesco a leggere le fatture"),
            QStringLiteral("Controlla la connessione e riprova: l'estratto conto ha bisogno di tutte le fatture del "
                           "cliente."),
            *m_errore, [self] {
                if (!self)
                    return;
                // The order matters. The old subscription is dropped first, and m_errore is
                // cleared before listening again because the callbacks return early while it is
                // set. Clearing m_voci brings back the waiting placeholder instead of the old
                // figures.
                self->m_iscrizione.cancel();
                self->m_errore.reset();
                self->m_voci.reset();
                self->_ascolta();
                self->_ridisegna();
            }));
        return;
    }
    // Waiting is checked before the missing keys, so a customer without keys also sees the
    // placeholder until the subscription answers.
    if (!m_voci) {
        vtListaInAttesa(m_lista, QStringLiteral("estrattoAttesa"));
        return;
    }
    // This catches keys that are absent. A key that is present but empty goes on to the next
    // message, since _appartiene matches no empty key.
    if (!m_cliente.piva && !m_cliente.codiceFiscale) {
        m_lista->addWidget(_vuoto(QStringLiteral(
            "Questo cliente non ha né P.IVA né codice fiscale, quindi non posso agganciare le sue fatture.")));
        m_lista->addStretch(1);
        return;
    }
    // The summary and the rows below come from this one result, so the totals always belong to the
    // invoices listed under them.
    const Estratto e = _calcola(m_cliente, *m_voci);
    if (e.fatture.isEmpty()) {
        m_lista->addWidget(_vuoto(QStringLiteral("Nessuna fattura emessa a questo cliente. Le fatture importate senza "
                                                 "dati completi del cessionario non si possono agganciare.")));
        m_lista->addStretch(1);
        return;
    }
    auto *occhiello = new VtOcchiello(m_cliente.denominazione);
    occhiello->setObjectName(QStringLiteral("estrattoCliente"));
    m_lista->addWidget(occhiello);
    m_lista->addWidget(_riepilogo(e));
    auto *condividi =
        new VtBottoneTenue(vtIcon(QStringLiteral("share")), QStringLiteral("Condividi estratto conto (PDF)"),
                           [this] { spawn(_condividi(), lcFatture(), QStringLiteral("[estratto]")); });
    condividi->setObjectName(QStringLiteral("estrattoCondividi"));
    m_lista->addWidget(condividi, 0, Qt::AlignLeft);
    m_coda = e.fatture;
    // The stretch has to be in place before the first batch: _mostraAltre inserts at count() - 1,
    // and without the stretch the rows would land above the share button.
    m_lista->addStretch(1);
    // As many rows as before a refresh, so the list does not jump back.
    while (m_disegnate < m_coda.size() && m_disegnate < std::max(prima, kPasso))
        _mostraAltre();
}

void EstrattoClienteScreen::_mostraAltre()
{
    // The last batch is cut to what is left: with 120 invoices and 100 drawn, min(120, 150) adds
    // 20 rows. With nothing left the loop does not run.
    const int fine = std::min<int>(int(m_coda.size()), m_disegnate + kPasso);
    // Before the closing stretch.
    for (; m_disegnate < fine; ++m_disegnate)
        m_lista->insertWidget(m_lista->count() - 1, _riga(m_coda[m_disegnate]));
}

QWidget *EstrattoClienteScreen::_vuoto(const QString &messaggio)
{
    auto *v = new VtVuoto(vtIcon(QStringLiteral("receipt")), QStringLiteral("Niente da mostrare"), messaggio);
    v->setObjectName(QStringLiteral("estrattoVuoto"));
    v->setProperty("messaggio", messaggio);
    return v;
}

QWidget *EstrattoClienteScreen::_riepilogo(const Estratto &e)
{
    // The same test colours the amount and tints the card: red while something is owed, green at
    // zero.
    const bool deve = e.deve > 0;
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(vtEtichetta(QStringLiteral("Ti deve ancora"), vtFont(13), VtColors::textMut()));
    auto *importo = vtEtichetta(euro2(e.deve), vtFont(30, 800), deve ? kRossoEstrattoCliente : kVerdeEstrattoCliente);
    importo->setObjectName(QStringLiteral("estrattoDeve"));
    l->addWidget(importo);
    l->addSpacing(8);
    QList<VtNumero> numeri{{QStringLiteral("Già incassato"), euro2(e.incassato), kVerdeEstrattoCliente},
                           {QStringLiteral("Fatture"), QString::number(e.fatture.size()), std::nullopt}};
    // The overdue figure appears only when there is one, so a customer in good standing does not
    // see a red zero.
    if (e.scadute > 0)
        numeri << VtNumero{QStringLiteral("Scadute"), QString::number(e.scadute), kRossoEstrattoCliente};
    auto *cifre = new VtNumeri(numeri);
    cifre->setObjectName(QStringLiteral("estrattoNumeri"));
    l->addWidget(cifre);
    auto *card = new GlassCard(contenuto, QMargins(20, 18, 20, 18),
                               VtColors::alpha(deve ? kRossoEstrattoCliente : kVerdeEstrattoCliente, 0.10));
    card->setObjectName(QStringLiteral("estrattoRiepilogo"));
    return card;
}

QWidget *EstrattoClienteScreen::_riga(const ScadenzaFattura &s)
{
    // Taken once, so the bar, the border and the second line of the row share one colour and one
    // reading of the state.
    const StatoRiga stato = _stato(s);
    auto *box = new RigaBox(stato.colore);
    box->setObjectName(QStringLiteral("estrattoRiga"));
    box->setProperty("scadenzaId", s.id);
    auto *l = new QHBoxLayout(box);
    l->setContentsMargins(16, 10, 12, 10);
    l->setSpacing(10);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *numero =
        vtEtichetta(QStringLiteral("Fattura n. ") + s.numero.value_or(QStringLiteral("—")), vtFont(14, 700), Qt::white);
    numero->setObjectName(QStringLiteral("estrattoRigaNumero"));
    // With an ignored width the label asks for no room of its own; a long text is cut to the space
    // available instead of widening the row and the list. The state line below does the same.
    numero->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    testi->addWidget(numero);
    auto *sotto = vtEtichetta(DataItaliana::testoGiorno(s.data) + QStringLiteral(" · ") + stato.testo,
                              vtFont(12.5, 600), stato.colore);
    sotto->setObjectName(QStringLiteral("estrattoRigaStato"));
    sotto->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    testi->addWidget(sotto);
    l->addLayout(testi, 1);
    auto *destra = new QVBoxLayout;
    destra->setSpacing(2);
    auto *importo = vtEtichetta(euro2(s.importo), vtFont(14, 700), Qt::white);
    importo->setObjectName(QStringLiteral("estrattoRigaImporto"));
    importo->setAlignment(Qt::AlignRight);
    destra->addWidget(importo);
    // Only an open invoice gets the reminder link.
    if (!s.saldata()) {
        auto *sollecita = new QToolButton;
        sollecita->setObjectName(QStringLiteral("estrattoSollecita"));
        sollecita->setText(QStringLiteral("Sollecita"));
        sollecita->setIcon(vtIcon(QStringLiteral("notifications_active"), kRosaEstrattoCliente));
        sollecita->setIconSize(QSize(16, 16));
        sollecita->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        sollecita->setFont(vtFont(12.5, 700));
        vtColoreTesto(sollecita, kRosaEstrattoCliente);
        sollecita->setStyleSheet(
            QStringLiteral("QToolButton { color: #FF5E9C; border: none; background: transparent; }"));
        sollecita->setCursor(Qt::PointingHandCursor);
        // The invoice is captured by value, because a refresh replaces m_coda while the row and
        // its click handler may still be in use.
        connect(sollecita, &QToolButton::clicked, this, [this, s] {
            spawn(sollecitaPagamento(QPointer<QWidget>(this), s), lcFatture(), QStringLiteral("[estratto]"));
        });
        destra->addWidget(sollecita, 0, Qt::AlignRight);
    }
    l->addLayout(destra);
    return box;
}

QCoro::Task<void> EstrattoClienteScreen::_condividi()
{
    const std::optional<Estratto> e = estratto();
    if (!e)
        co_return;
    QList<RigaEstratto> righe;
    // The rows come from the full statement, not from those drawn so far: with 50 of 120 rows on
    // screen the PDF still lists 120.
    for (const ScadenzaFattura &s : e->fatture)
        righe << _rigaPdf(s);
    co_await esportaEstrattoClientePdf(this, m_cliente.denominazione, righe, m_cliente.piva, e->deve, e->incassato);
}

// The arguments are taken by value: they live in the coroutine's frame, whereas references to the
// caller's data could dangle during the wait.
QCoro::Task<void> esportaEstrattoClientePdf(QWidget *contesto, QString nome, QList<RigaEstratto> fatture,
                                            std::optional<QString> piva, double deve, double incassato)
{
    // Looked up before the wait, since contesto may be gone afterwards; the guarded pointer turns
    // null if the messenger goes too, and the failure is then dropped quietly.
    QPointer<VtMessenger> msg = VtMessenger::of(contesto);
    try {
        co_await condividiEstrattoClientePdf(nome, fatture, piva, deve, incassato);
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Estratto conto non salvato: ") + userErrorText(e));
    }
}
