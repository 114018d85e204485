/*
 * Lays out the hub page of electronic invoicing: a column of cards and rows that open other pages,
 * run a job or show live figures. The page keeps no data of its own; the schedule card, the
 * received list and the customer row each listen to a stream and update their own labels. The
 * schedule card and the received list work alike: _ascolta clears the state and subscribes, the
 * callbacks store what arrives, and _aggiorna redraws from the stored fields. The rebuild card
 * instead asks once, in a coroutine, whether it should appear. Widgets can be destroyed while a
 * coroutine waits, so the coroutines here keep QPointers and test them before touching members
 * again.
 */
#include "screens/fatture/fatture_hub_screen.h"
#include "utils/data_italiana.h"

#include "platform/store/in_disparte.h"
#include "screens/fatture/codice_sdi_card.h"
#include "screens/fatture/sincronizza_ricevute.h"
#include "screens/schermate.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/anagrafica/registro_emesse.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/fatture_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/spawn.h"
#include "utils/istanti_locali.h"

#include <QDate>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shows pagina on the navigator of contesto (the page is dropped without one).
QCoro::Task<void> spingi(QPointer<QWidget> contesto, QWidget *pagina)
{
    // A QPointer turns null when its widget is destroyed, so a context that has gone takes the
    // same path as one without a navigator. The caller hands pagina over: it is either deleted
    // here or given to push, and must not be used by the caller afterwards.
    VtNavigator *nav = contesto ? VtNavigator::of(contesto) : nullptr;
    if (!nav) {
        delete pagina;
        co_return;
    }
    co_await nav->push(pagina);
}

// What a tap does: the page is built only when the row is tapped.
VtAzione apriFattureHub(QWidget *contesto, std::function<QWidget *()> costruisci)
{
    // The action may outlive the widget that created it, so it holds a QPointer and not the raw
    // pointer. The test comes before costruisci, so a tap on behalf of a destroyed widget builds
    // no page at all.
    QPointer<QWidget> c(contesto);
    return [c, costruisci] {
        if (c)
            spawn(spingi(c, costruisci()), lcFatture());
    };
}

// The prominent action card: icon, title, subtitle and a forward arrow.
class AzioneCard : public VtSchedaTocco {
public:
    AzioneCard(const QString &nomeIcona, const QString &titolo, const QString &sottotitolo, VtAzione onTap)
        : VtSchedaTocco(contenuto(nomeIcona, titolo, sottotitolo), QMargins(18, 18, 16, 18),
                        VtColors::alpha(VtColors::primary(), 0.16), std::move(onTap))
    {
        setObjectName(QStringLiteral("hubNuovaFattura"));
        setCursor(Qt::PointingHandCursor);
    }

private:
    // Static because it runs in the constructor's initializer list, before the base class and the
    // object itself exist; it must not use members.
    static QWidget *contenuto(const QString &nomeIcona, const QString &titolo, const QString &sottotitolo)
    {
        auto *w = new QWidget;
        auto *l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(14);
        l->addWidget(vtEtichettaIcona(nomeIcona, 34, VtColors::primary()), 0, Qt::AlignVCenter);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        testi->addWidget(vtEtichetta(titolo, vtFont(17, 800), Qt::white));
        auto *s = vtEtichetta(sottotitolo, vtFont(13), VtColors::textDim());
        s->setWordWrap(true);
        testi->addWidget(s);
        // The stretch of 1 gives the text column all the spare width, which keeps the arrow at the
        // right edge and lets the subtitle wrap.
        l->addLayout(testi, 1);
        l->addWidget(vtEtichettaIcona(QStringLiteral("arrow_forward"), 22, Qt::white), 0, Qt::AlignVCenter);
        return w;
    }
};

// The informational card on the desktop app; a tap does nothing.
class DesktopCard : public GlassCard {
public:
    DesktopCard() : GlassCard(contenuto(), QMargins(16, 16, 16, 16)) { setObjectName(QStringLiteral("hubDesktop")); }

private:
    static QWidget *contenuto()
    {
        auto *w = new QWidget;
        auto *l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(14);
        // Aligned to the top, so the icon stays beside the title when the long text below it wraps
        // over several lines.
        l->addWidget(vtEtichettaIcona(QStringLiteral("laptop"), 28, VtColors::textDim()), 0, Qt::AlignTop);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(4);
        testi->addWidget(vtEtichetta(QStringLiteral("Vantoro per Mac e PC"), vtFont(14.5, 700), Qt::white));
        auto *t = vtEtichetta(QStringLiteral("Elenchi fatture, riconciliazione bancaria, proforma, numerazione e "
                                             "import: tutta la gestione \"da scrivania\" è sull'app desktop."),
                              vtFont(12.5), VtColors::textDim());
        t->setWordWrap(true);
        testi->addWidget(t);
        l->addLayout(testi, 1);
        return w;
    }
};

// The "Anagrafica clienti" row, whose subtitle follows the customer count.
class VoceClienti : public QObject {
public:
    // The row becomes the QObject parent, so this object is deleted with it and the caller need
    // not keep the pointer. Passing this to listen ties the subscription to the same lifetime.
    VoceClienti(VtVoce *voce, QLabel *sottotitolo) : QObject(voce), m_sottotitolo(sottotitolo)
    {
        AnagraficaService::instance().streamClienti().listen(
            this,
            [this](QList<ClienteAnagrafica> clienti) {
                // A count that falls back to 0 brings the invitation to add customers back,
                // because clientiSalvati chooses between the two texts.
                m_sottotitolo->setText(FattureHubScreen::clientiSalvati(int(clienti.size())));
            },
            [this](std::exception_ptr e) {
                // The error takes the place of the count in the same label; if a list arrives
                // later, the handler above overwrites it.
                m_sottotitolo->setText(QStringLiteral("Non riesco a contare i clienti: ") + userErrorText(e));
            });
    }

private:
    // Not owned here: the label sits inside the row that is also the parent of this object.
    QLabel *m_sottotitolo;
};

} // namespace

// ---- rules -------------------------------------------------------------------

RiepilogoScadenzario FattureHubScreen::_riepilogo(const scadenze_aperte::Scadenze &emesse,
                                                  const scadenze_aperte::Scadenze &passive, const QDate &oggi)
{
    // What is left of each open invoice, as the schedule shows it.
    const scadenze_aperte::Conto incassare = emesse.totale();
    const scadenze_aperte::Conto pagare = passive.totale();
    RiepilogoScadenzario r;
    // Amounts are summed in whole cents and become euros only here, for display: 12345 cents give
    // 123.45.
    r.daIncassare = double(incassare.centesimi) / 100;
    r.aperteIncassare = int(incassare.numero);
    r.daPagare = double(pagare.centesimi) / 100;
    r.apertePagare = int(pagare.numero);
    // Overdue invoices of both sides end up in one number: 2 to collect and 1 to pay give 3, which
    // is what the pill of the schedule card shows.
    r.scadute = int(emesse.scaduteAl(oggi) + passive.scaduteAl(oggi));
    return r;
}

QString FattureHubScreen::aperte(int n)
{
    return NumeroItaliano::conteggio(n, QStringLiteral("aperta"), QStringLiteral("aperte"));
}

QString FattureHubScreen::_scadute(int n)
{
    return NumeroItaliano::conteggio(n, QStringLiteral("scaduta"), QStringLiteral("scadute"));
}

QString FattureHubScreen::clientiSalvati(int n)
{
    // Zero and below give the invitation instead of a count. The page constructor also relies on
    // the text for 0 to find the label of the customer row.
    return n > 0 ? NumeroItaliano::conteggio(n, QStringLiteral("cliente salvato"), QStringLiteral("clienti salvati"))
                 : QStringLiteral("Aggiungi o importa i clienti da Fatture in Cloud");
}

QList<FatturaDoc> FattureHubScreen::ricevute(const QList<FatturaDoc> &anno)
{
    // Takes the first 15 documents that were not issued by the user and keeps the order of anno;
    // nothing is sorted here. With 10 issued documents followed by 20 received ones, the result is
    // the first 15 received. A shorter year simply gives a shorter list.
    QList<FatturaDoc> out;
    for (const FatturaDoc &d : anno) {
        if (out.size() >= 15)
            break;
        if (!d.emessa)
            out << d;
    }
    return out;
}

QString FattureHubScreen::_sottotitoloRicevuta(const FatturaDoc &d)
{
    QString t = DataItaliana::testo(d.data.date());
    // The number is optional; without it the subtitle is the date alone, with no separator left
    // hanging.
    if (d.numero)
        t += QStringLiteral(" · n. ") + *d.numero;
    return t;
}

QString FattureHubScreen::testoRecupero(int n)
{
    if (n < 1)
        return QStringLiteral("Non c'era nulla da recuperare.");
    // Count and verb must agree: 1 leads to "Ora la trovi", 3 to "Ora le trovi". Zero has already
    // left with its own sentence, so this one is used from 1 upwards.
    return QStringLiteral("Ho ripreso ") +
           NumeroItaliano::conteggio(n, QStringLiteral("fattura già emessa"), QStringLiteral("fatture già emesse")) +
           (n == 1 ? QStringLiteral(". Ora la trovi") : QStringLiteral(". Ora le trovi")) +
           QStringLiteral(" nel calcolo IVA e nel salvadanaio.");
}

// ---- the page ----------------------------------------------------------------

FattureHubScreen::FattureHubScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fattureHubScreen"));
    setProperty("schermata", QStringLiteral("FattureHubScreen"));
    auto *testata = new VtTestataPagina(QStringLiteral("Fatture elettroniche"),
                                        QStringLiteral("Emetti allo SdI, tieni d'occhio incassi e pagamenti."));
    testata->setObjectName(QStringLiteral("hubTestata"));

    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("hubCorpo"));
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(18);

    // The order of the addWidget calls on this layout is the order of the cards on the screen.
    l->addWidget(
        new AzioneCard(QStringLiteral("note_add"), QStringLiteral("Nuova fattura elettronica"),
                       QStringLiteral("Scegli il cliente, aggiungi le righe e invia allo SdI."),
                       apriFattureHub(this, [] { return Schermate::fatturaNuova(QStringLiteral("fattura")); })));
    l->addWidget(new _ScadenzarioCard);
    l->addWidget(new RicevuteSection);

    // Captured by the action of the credit note list, which runs later, from another page, when
    // this one may already be destroyed.
    QPointer<QWidget> hub(this);
    // Builds one row and gives it its object name. onTap is taken by value so that it can be moved
    // into the row.
    const auto voce = [](const QString &nomeIcona, const QString &titolo, const QString &sottotitolo, VtAzione onTap,
                         const QString &nome) {
        auto *v = new VtVoce(vtIcon(nomeIcona, VtColors::primary()), titolo, sottotitolo, std::move(onTap));
        v->setObjectName(nome);
        return v;
    };
    l->addWidget(new VtGruppo(
        QStringLiteral("Documenti"),
        {voce(QStringLiteral("assignment_return"), QStringLiteral("Nota di credito"),
              QStringLiteral("Storna una fattura (TD04), inviata allo SdI."),
              apriFattureHub(this, [] { return Schermate::fatturaNuova(QStringLiteral("nota_credito")); }),
              QStringLiteral("hubNotaCredito")),
         voce(QStringLiteral("description"), QStringLiteral("Note di credito emesse"),
              QStringLiteral("Gli storni che hai emesso, con esito e importi."),
              apriFattureHub(this,
                             [hub] {
                                 return Schermate::listaDocumenti(
                                     {QStringLiteral("Note di credito"),
                                      QStringLiteral("Gli storni che hai emesso (TD04)."),
                                      Schermate::ElencoFatture::noteCredito, QStringLiteral("Crea nota di credito"),
                                      QStringLiteral("add"),
                                      [hub] {
                                          // The test precedes fatturaNuova, so no page is built
                                          // for a hub that has gone. The new page is pushed
                                          // through the navigator of the hub, not through the list
                                          // that offers the button.
                                          if (hub)
                                              spawn(
                                                  spingi(hub, Schermate::fatturaNuova(QStringLiteral("nota_credito"))),
                                                  lcFatture());
                                      },
                                      QStringLiteral("Nessuna nota di credito emessa."), false});
                             }),
              QStringLiteral("hubNoteCreditoEmesse")),
         voce(QStringLiteral("mark_email_read"), QStringLiteral("Fatture non inviate allo SdI"),
              QStringLiteral("Consegnate solo al cliente. Da qui puoi trasformarle in elettroniche."),
              apriFattureHub(this, [] { return Schermate::documentiList({QStringLiteral("fattura_non_trasmessa")}); }),
              QStringLiteral("hubNonTrasmesse")),
         voce(QStringLiteral("request_page"), QStringLiteral("Proforma e preventivi"),
              QStringLiteral("Proposte al cliente prima della fattura. Quando accetta, le converti in un tocco."),
              apriFattureHub(
                  this,
                  [] {
                      return Schermate::documentiList({QStringLiteral("proforma"), QStringLiteral("preventivo")});
                  }),
              QStringLiteral("hubProforma"))}));

    // This text has two uses: it is what the row shows until the first count arrives, and it is
    // the key by which the loop below recognises the subtitle label. The row must therefore be
    // created with exactly this string.
    const QString attesaClienti = clientiSalvati(0);
    VtVoce *clienti =
        voce(QStringLiteral("people"), QStringLiteral("Anagrafica clienti"), attesaClienti,
             apriFattureHub(this, [] { return Schermate::anagraficaClienti(false); }), QStringLiteral("hubClienti"));
    // The search has to run before anything changes the subtitle. It stops at the first match; if
    // no label carried the text, no VoceClienti would be created and the row would keep the
    // invitation.
    for (QLabel *et : clienti->findChildren<QLabel *>())
        if (et->text() == attesaClienti) {
            et->setObjectName(QStringLiteral("hubClientiSottotitolo"));
            new VoceClienti(clienti, et);
            break;
        }
    l->addWidget(new VtGruppo(
        QStringLiteral("I tuoi dati"),
        {clienti,
         voce(QStringLiteral("inventory_2"), QStringLiteral("Listino prodotti/servizi"),
              QStringLiteral("Prodotti salvati con codice, pronti da inserire in fattura."),
              apriFattureHub(this, [] { return Schermate::listino(false); }), QStringLiteral("hubListino")),
         voce(QStringLiteral("receipt"), QStringLiteral("Profilo fatturazione"),
              QStringLiteral("Metodo di pagamento, IBAN e termini predefiniti."),
              apriFattureHub(this, [] { return Schermate::profiloFatturazione({}); }), QStringLiteral("hubProfilo"))}));

    // Always added, even though it may have nothing to offer: a Qt box layout skips hidden
    // widgets, so the card takes no room until it shows itself.
    l->addWidget(new RicostruisciCard);
    l->addWidget(new DesktopCard);
    // Absorbs the spare height on a tall window, so the cards keep their natural size at the top.
    l->addStretch(1);

    vtCorniceSchermata(this, testata, corpo);
}

void FattureHubScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}

// ---- receivables card --------------------------------------------------------

_ScadenzarioCard::_ScadenzarioCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hubScadenzario"));
    auto *contenuto = new QWidget;
    auto *cl = new QVBoxLayout(contenuto);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(14);

    auto *titolo = new QHBoxLayout;
    titolo->setSpacing(10);
    titolo->addWidget(vtEtichettaIcona(QStringLiteral("event_note"), 22, VtColors::primary()), 0, Qt::AlignVCenter);
    titolo->addWidget(vtEtichetta(QStringLiteral("Scadenzario fatture"), vtFont(15, 700), Qt::white), 1);
    // The pill and the arrow share the right end of the title, and _aggiorna shows one at a time.
    // The pill starts empty and hidden because no overdue count is known yet.
    m_pillola = new StatusPill(QString(), VtColors::error(), vtIcon(QStringLiteral("warning"), VtColors::error()));
    m_pillola->setObjectName(QStringLiteral("hubScadute"));
    m_pillola->setVisible(false);
    titolo->addWidget(m_pillola, 0, Qt::AlignVCenter);
    m_freccia = vtEtichettaIcona(QStringLiteral("chevron_right"), 22, VtColors::textMut());
    titolo->addWidget(m_freccia, 0, Qt::AlignVCenter);
    cl->addLayout(titolo);

    m_cifre = new QWidget;
    auto *cifre = new QHBoxLayout(m_cifre);
    cifre->setContentsMargins(0, 0, 0, 0);
    cifre->setSpacing(16);
    // Puts an amount above its count of open invoices, so both sides have the same structure; the
    // equal stretches below split the width in half.
    const auto colonna = [](VtCifra *cifra, QLabel *sotto) {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        v->addWidget(cifra);
        v->addWidget(sotto);
        return w;
    };
    m_incassare = new VtCifra(QStringLiteral("Da incassare"), euro(0), VtColors::accent());
    m_incassare->setObjectName(QStringLiteral("hubDaIncassare"));
    m_aperteIncassare = vtEtichetta(FattureHubScreen::aperte(0), vtFont(12), VtColors::textMut());
    m_aperteIncassare->setObjectName(QStringLiteral("hubAperteIncassare"));
    m_pagare = new VtCifra(QStringLiteral("Da pagare"), euro(0), VtColors::amber());
    m_pagare->setObjectName(QStringLiteral("hubDaPagare"));
    m_apertePagare = vtEtichetta(FattureHubScreen::aperte(0), vtFont(12), VtColors::textMut());
    m_apertePagare->setObjectName(QStringLiteral("hubApertePagare"));
    cifre->addWidget(colonna(m_incassare, m_aperteIncassare), 1);
    cifre->addWidget(colonna(m_pagare, m_apertePagare), 1);
    cl->addWidget(m_cifre);

    // Shares the card with the figures and takes their place on failure; _aggiorna never shows
    // both.
    m_errore_ = vtEtichetta(QString(), vtFont(12.5), VtColors::error());
    m_errore_->setObjectName(QStringLiteral("hubScadenzarioErrore"));
    m_errore_->setWordWrap(true);
    m_errore_->setVisible(false);
    cl->addWidget(m_errore_);

    // The tap goes through _tocca, so what it does is decided at that moment from the state of the
    // card: retry after an error, open the schedule otherwise.
    auto *card = new VtSchedaTocco(contenuto, QMargins(18, 16, 16, 16), std::nullopt, [this] { _tocca(); });
    card->setObjectName(QStringLiteral("hubScadenzarioCard"));
    card->setCursor(Qt::PointingHandCursor);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(card);

    // Subscribing comes last because the callbacks end in _aggiorna, which writes to the labels
    // created above. The call after it draws the starting state without waiting for a delivery.
    _ascolta();
    _aggiorna();
}

void _ScadenzarioCard::_ascolta()
{
    // The old subscriptions are cancelled before the fields are cleared, so that they cannot
    // refill them with data or an error from the previous attempt.
    m_ascoltoEmesse.cancel();
    m_ascoltoPassive.cancel();
    m_errore.reset();
    m_emesse.reset();
    m_passive.reset();
    // Shared by both streams: the failure of either one puts the whole card in error, and if both
    // fail the later message replaces the earlier one.
    const auto errore = [this](std::exception_ptr e) {
        m_errore = userErrorText(e);
        _aggiorna();
    };
    m_ascoltoEmesse = DashboardFonti::scadenzeEmesse().listen(
        this,
        [this](scadenze_aperte::Scadenze s) {
            // Storing a result does not clear m_errore. Once a stream has failed, a delivery from
            // the other one leaves the error on screen until _ascolta starts again.
            m_emesse = std::move(s);
            _aggiorna();
        },
        errore);
    m_ascoltoPassive = DashboardFonti::scadenzePassive().listen(
        this,
        [this](scadenze_aperte::Scadenze s) {
            m_passive = std::move(s);
            _aggiorna();
        },
        errore);
}

void _ScadenzarioCard::_aggiorna()
{
    // A side that has not arrived yet counts as an empty schedule, so its figures read zero while
    // the other side already shows its own. The date is asked for at each refresh, so the overdue
    // count follows the day on which the data arrives.
    m_riepilogo =
        FattureHubScreen::_riepilogo(m_emesse.value_or(scadenze_aperte::Scadenze()),
                                     m_passive.value_or(scadenze_aperte::Scadenze()), ScadenzaFattura::oggi());
    if (m_errore) {
        // Sums without one of their sources would look true: none at all.
        m_cifre->setVisible(false);
        m_pillola->setVisible(false);
        m_freccia->setVisible(true);
        m_errore_->setText(QStringLiteral("Non riesco a leggere le fatture: ") + *m_errore +
                           QStringLiteral(" — tocca per riprovare"));
        m_errore_->setVisible(true);
        return;
    }
    m_errore_->setVisible(false);
    m_cifre->setVisible(true);
    const RiepilogoScadenzario &r = m_riepilogo;
    m_incassare->setValore(euro(r.daIncassare));
    m_aperteIncassare->setText(FattureHubScreen::aperte(r.aperteIncassare));
    m_pagare->setValore(euro(r.daPagare));
    m_apertePagare->setText(FattureHubScreen::aperte(r.apertePagare));
    m_pillola->setLabel(FattureHubScreen::_scadute(r.scadute));
    // With 3 overdue invoices the pill is visible and the arrow hidden; with 0 it is the reverse.
    m_pillola->setVisible(r.scadute > 0);
    m_freccia->setVisible(r.scadute == 0);
}

void _ScadenzarioCard::_tocca()
{
    if (m_errore) {
        _ascolta();
        // _ascolta has just cleared the error, so this redraw removes the message at once and
        // shows zeros until the streams answer.
        _aggiorna();
        return;
    }
    spawn(spingi(this, Schermate::scadenzario(0)), lcFatture());
}

// ---- received invoices -------------------------------------------------------

RicevuteSection::RicevuteSection(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hubRicevute"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    auto *testa = new QHBoxLayout;
    testa->setContentsMargins(6, 0, 0, 0);
    testa->addWidget(new VtOcchiello(QStringLiteral("Fatture ricevute")), 1, Qt::AlignVCenter);
    m_bottone = new VtBottoneTenue(vtIcon(QStringLiteral("sync")), QStringLiteral("Sincronizza"),
                                   [this] { spawn(_sync(), lcFatture()); });
    m_bottone->setObjectName(QStringLiteral("hubSincronizza"));
    testa->addWidget(m_bottone, 0, Qt::AlignVCenter);
    // Takes the place of the button while a synchronization runs; _impostaSync swaps the two.
    m_attesa = new VtSpinner(18, Qt::white);
    m_attesa->setObjectName(QStringLiteral("hubSincronizzaAttesa"));
    m_attesa->setVisible(false);
    testa->addWidget(m_attesa, 0, Qt::AlignVCenter);
    l->addLayout(testa);
    // Only this inner layout is emptied and refilled by _aggiorna. The header stays outside it, so
    // a redraw during a synchronization does not disturb the spinner.
    m_corpo = new QVBoxLayout;
    m_corpo->setSpacing(0);
    l->addLayout(m_corpo);

    _ascolta();
    _aggiorna();
}

void RicevuteSection::_ascolta()
{
    // Cancelling first keeps the old subscription from writing into the fields reset just below.
    // The year is read once per call, so the subscription stays on that year until _ascolta runs
    // again.
    m_ascolto.cancel();
    m_errore.reset();
    m_ricevute.reset();
    // The year's invoices are picked and let go on the readers' threads:
    // only the newest received ones come here.
    const auto ricevute = in_disparte::mappa(
        FattureService::instance().watchAnno(ore_locali::annoCorrente()),
        [](QList<FatturaDoc> anno) { return FattureHubScreen::ricevute(anno); },
        [](const QList<FatturaDoc> &anno) { return anno.size(); });
    // The functions given to mappa work on another thread, so they capture nothing and use only
    // their argument. Widgets are touched only in the handlers passed here.
    m_ascolto = ricevute.listen(
        this,
        [this](QList<FatturaDoc> piuRecenti) {
            // After an error, further lists are ignored, so the error card with its retry button
            // stays until the user asks for a new subscription.
            if (m_errore)
                return;
            m_ricevute = std::move(piuRecenti);
            _aggiorna();
        },
        [this](std::exception_ptr e) {
            m_errore = userErrorText(e);
            _aggiorna();
        });
}

void RicevuteSection::_aggiorna()
{
    // The content is rebuilt whole from m_errore and m_ricevute. Without emptying the layout
    // first, each delivery would add another card under the previous one.
    vtSvuotaLista(m_corpo);
    if (m_errore) {
        auto *testo = vtEtichetta(QStringLiteral("Non riesco a leggere le fatture ricevute: ") + *m_errore,
                                  vtFont(12.5), VtColors::error());
        testo->setWordWrap(true);
        // _aggiorna clears the layout that holds this very button, so it must remain the last step
        // of the handler. _ascolta has to come before it, because it is what removes the error
        // from the state to be drawn.
        auto *riprova = new VtBottoneTenue(vtIcon(QStringLiteral("sync")), QStringLiteral("Riprova"), [this] {
            _ascolta();
            _aggiorna();
        });
        riprova->setObjectName(QStringLiteral("hubRicevuteRiprova"));
        auto *w = new QWidget;
        auto *wl = new QVBoxLayout(w);
        wl->setContentsMargins(0, 0, 0, 0);
        wl->setSpacing(10);
        wl->addWidget(testo);
        wl->addWidget(riprova, 0, Qt::AlignLeft);
        auto *card = new GlassCard(w, QMargins(16, 14, 16, 14), VtColors::alpha(VtColors::error(), 0.10));
        card->setObjectName(QStringLiteral("hubRicevuteErrore"));
        m_corpo->addWidget(card);
        return;
    }
    // Until the stream delivers, the list is empty: the registration card.
    const QList<FatturaDoc> ricevute = m_ricevute.value_or(QList<FatturaDoc>());
    // A year without received invoices looks the same as one still loading: both show the
    // registration card, and the first non-empty list replaces it.
    if (ricevute.isEmpty()) {
        m_corpo->addWidget(new CodiceSdiCard);
        return;
    }
    auto *righe = new QWidget;
    auto *rl = new QVBoxLayout(righe);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    for (int i = 0; i < ricevute.size(); ++i) {
        const FatturaDoc &d = ricevute[i];
        // Separators go before each row except the first, so 15 rows have 14 lines and none at the
        // edges of the card.
        if (i > 0) {
            auto *linea = new QWidget;
            linea->setFixedHeight(1);
            // A plain QWidget does not fill itself with its palette colour unless this is on;
            // without it the line would be invisible.
            linea->setAutoFillBackground(true);
            QPalette pal = linea->palette();
            pal.setColor(QPalette::Window, VtColors::white(0.16));
            linea->setPalette(pal);
            rl->addWidget(linea);
        }
        auto *riga = new QWidget;
        riga->setObjectName(QStringLiteral("hubRicevuta"));
        auto *h = new QHBoxLayout(riga);
        h->setContentsMargins(16, 10, 16, 10);
        h->setSpacing(12);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        // The fallback applies only when the name is absent; a name that is present but empty is
        // shown as it is.
        auto *nome =
            new EtichettaElisa(d.controparteNome.value_or(QStringLiteral("Fornitore")), vtFont(14, 700), Qt::white);
        nome->setObjectName(QStringLiteral("hubRicevutaNome"));
        testi->addWidget(nome);
        auto *sotto = vtEtichetta(FattureHubScreen::_sottotitoloRicevuta(d), vtFont(12), VtColors::textMut());
        sotto->setObjectName(QStringLiteral("hubRicevutaData"));
        testi->addWidget(sotto);
        h->addLayout(testi, 1);
        auto *importo = vtEtichetta(euro2(d.importo), vtFont(14, 700), Qt::white);
        importo->setObjectName(QStringLiteral("hubRicevutaImporto"));
        h->addWidget(importo, 0, Qt::AlignVCenter);
        rl->addWidget(riga);
    }
    auto *card = new GlassCard(righe, QMargins(0, 4, 0, 4));
    card->setObjectName(QStringLiteral("hubRicevuteElenco"));
    m_corpo->addWidget(card);
}

void RicevuteSection::_impostaSync(bool inCorso)
{
    // The flag and the two widgets change together, so the button is out of sight exactly while
    // _sync would refuse a second run.
    m_sincronizzando = inCorso;
    m_bottone->setVisible(!inCorso);
    m_attesa->setVisible(inCorso);
}

QCoro::Task<void> RicevuteSection::_sync()
{
    // There is no suspension between this test and _impostaSync(true), so two quick taps on the
    // same thread cannot both get through.
    if (m_sincronizzando)
        co_return;
    QPointer<RicevuteSection> self(this);
    // Looked up before the wait, while this is certainly alive, and kept weakly because the
    // messenger may also disappear in the meantime.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    _impostaSync(true);
    const AvvisoSincronizzazione avviso = co_await sincronizzaRicevute();
    // Left meanwhile: no message.
    if (!self)
        co_return;
    if (msg)
        msg->showSnackBar(avviso.testo, avviso.durataMs);
    // The list is not reloaded here: m_ricevute changes only when the subscription made in
    // _ascolta delivers.
    _impostaSync(false);
}

// ---- archive rebuild ---------------------------------------------------------

RicostruisciCard::RicostruisciCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hubRicostruisci"));
    auto *contenuto = new QWidget;
    auto *cl = new QVBoxLayout(contenuto);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(10);
    auto *riga = new QHBoxLayout;
    riga->setSpacing(12);
    riga->addWidget(vtEtichettaIcona(QStringLiteral("restore"), 24, VtColors::primary()), 0, Qt::AlignTop);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(4);
    // Created empty, like the text below it: _aggiorna chooses the wording from m_nessunaEmessa.
    m_titolo = vtEtichetta(QString(), vtFont(14.5, 700), Qt::white);
    m_titolo->setObjectName(QStringLiteral("hubRicostruisciTitolo"));
    m_titolo->setWordWrap(true);
    testi->addWidget(m_titolo);
    m_testo = vtEtichetta(QString(), vtFont(12.5), VtColors::textDim());
    m_testo->setObjectName(QStringLiteral("hubRicostruisciTesto"));
    m_testo->setWordWrap(true);
    testi->addWidget(m_testo);
    riga->addLayout(testi, 1);
    cl->addLayout(riga);
    auto *bottone = vtBottone(QStringLiteral("RECUPERA"), VtStileBottone::pieno);
    bottone->setObjectName(QStringLiteral("hubRecupera"));
    // The flag is tested here as well as disabling the button in _aggiorna, so a second rebuild is
    // not started while one is running.
    connect(bottone, &QPushButton::clicked, this, [this] {
        if (!m_inCorso)
            spawn(_ricostruisci(), lcFatture());
    });
    m_bottone = bottone;
    cl->addWidget(bottone);

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new GlassCard(contenuto, QMargins(16, 16, 16, 16)));
    // Fills the texts and applies m_mostrata before the check starts; _controlla decides later
    // whether the card appears.
    _aggiorna();
    spawn(_controlla(), lcFatture());
}

QCoro::Task<void> RicostruisciCard::_controlla()
{
    QPointer<RicostruisciCard> self(this);
    // Kept as a local until the end: no member is touched between the two waits, so a single test
    // of self after them is enough.
    bool nessunaEmessa = true;
    try {
        // An empty register means there is nothing to rebuild from, so the coroutine ends with the
        // card still hidden and the year is not even read.
        const QList<QVariantMap> emesse = co_await firstOf(AnagraficaService::instance().streamEmesse());
        if (emesse.isEmpty())
            co_return;
        const QList<FatturaDoc> anno =
            co_await firstOf(FattureService::instance().watchAnno(ore_locali::annoCorrente()));
        // One issued invoice in the year's archive is enough to change the wording. With 12
        // register entries and a year of 3 received invoices the flag stays true and the card
        // offers to recover; with 1 issued among them it becomes false and the card offers to
        // recalculate.
        for (const FatturaDoc &d : anno)
            if (d.emessa)
                nessunaEmessa = false;
    } catch (const std::exception &e) {
        // The card stays hidden: it is an offer, not a figure.
        qCWarning(lcFatture).noquote() << QStringLiteral("controllo dell'archivio non riuscito: ") + errorText(e);
        co_return;
    }
    if (!self)
        co_return;
    m_nessunaEmessa = nessunaEmessa;
    m_mostrata = true;
    _aggiorna();
}

QCoro::Task<void> RicostruisciCard::_ricostruisci()
{
    QPointer<RicostruisciCard> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Set before the first wait, so the click handler already sees it when control returns to the
    // event loop.
    m_inCorso = true;
    _aggiorna();
    // The optional separates failure from a successful run that wrote nothing: empty leads to the
    // error message, while 0 leads to "Non c'era nulla da recuperare".
    std::optional<int> scritte;
    QString errore;
    try {
        // Every register entry, however many: not only the newest ones.
        const QList<QVariantMap> emesse = co_await registro_emesse::leggiTutte();
        const int n = co_await FattureService::instance().ricostruisciDaEmesse(emesse);
        scritte = n;
    } catch (const std::exception &e) {
        // Only locals are written here, because the card may be gone by now; self is tested right
        // after the block, for both outcomes.
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    // Cleared before the outcomes split, so the _aggiorna call in either branch enables the button
    // again.
    m_inCorso = false;
    if (!scritte) {
        // The card stays, and the button works again.
        _aggiorna();
        if (msg)
            msg->showSnackBar(QStringLiteral("Non è riuscito: ") + errore);
        co_return;
    }
    // The offer has been taken, so the card hides before the dialog opens. No member is used after
    // that last wait, so self need not be tested again.
    m_mostrata = false;
    _aggiorna();
    co_await vtMessaggio(this, QStringLiteral("Archivio aggiornato"), FattureHubScreen::testoRecupero(*scritte),
                         QStringLiteral("Ok"));
}

void RicostruisciCard::_aggiorna()
{
    setVisible(m_mostrata);
    // The flag changes only the wording; the button starts the same _ricostruisci in both cases.
    if (m_nessunaEmessa) {
        m_titolo->setText(QStringLiteral("Recupera le fatture già emesse"));
        m_testo->setText(QStringLiteral("Le fatture che hai emesso prima di questo aggiornamento non entravano nel "
                                        "calcolo IVA e nel salvadanaio. Con un tocco le riprendo tutte. Puoi farlo "
                                        "anche più volte: non si duplicano."));
    } else {
        m_titolo->setText(QStringLiteral("Ricostruisci il calcolo dalle fatture emesse"));
        m_testo->setText(QStringLiteral("Rilegge tutte le fatture e le note di credito emesse e rifà i conti di IVA "
                                        "e salvadanaio. Utile dopo un aggiornamento che cambia il modo di "
                                        "calcolare. Puoi premerlo quante volte vuoi: non si duplica nulla."));
    }
    // The cast is unchecked: m_bottone must keep pointing to the QPushButton set in the
    // constructor. If the button type changes, this line has to change with it.
    auto *b = static_cast<QPushButton *>(m_bottone);
    b->setText(m_inCorso ? QStringLiteral("Recupero in corso…") : QStringLiteral("RECUPERA"));
    b->setEnabled(!m_inCorso);
}
