/*
 * Works out how much of the year's tax is already set aside or paid, draws it as a card, and lets
 * the user record or delete deposits. cifreFondoTasse turns the caller's estimate, the F24 forms
 * and the deposits into one set of figures, and _ridisegna rebuilds the card's contents from that
 * set alone plus the raw inputs. Two streams, one for forms and one for deposits, each replace
 * their own list and trigger a redraw. The deposit sheet and the delete dialog write to the
 * deposit service and never edit the card's list, so a change shows when the stream delivers it.
 * The interactive steps are coroutines, so they check that their widget still exists after each
 * wait before touching it.
 */
#include "screens/tasse/fondo_tasse_card.h"
#include "utils/data_italiana.h"

#include "arrotondamento.h"
#include "models/valori.h"
#include "services/tasse/copertura_scadenze.h"
#include "services/tasse/f24_service.h"
#include "services/tasse/salvadanaio_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"
#include "widgets/vt_barra_progresso.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_riquadro_tocco.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_ui.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/spawn.h"
#include "utils/istanti_locali.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// A form's amount: its lines when they add up to something, else its total.
double importoModuloFondo(const F24Pagamento &f)
{
    double righe = 0;
    for (const TributoF24 &t : f.tributi)
        righe += t.importo;
    // Lines that sum to a cent or less, including a form with no lines at all, fall back to the
    // form's own total. Lines of 300 and 200 give 500 whatever totale says.
    return righe > 0.01 ? righe : f.totale;
}

// Sums single lines, not whole forms, because one form can mix categories. A form that has only a
// total adds nothing here; cifreFondoTasse counts that amount as having no recognised destination.
double righePerCategoriaFondo(const QList<F24Pagamento> &pagati, const QStringList &categorie)
{
    double somma = 0;
    for (const F24Pagamento &f : pagati)
        for (const TributoF24 &t : f.tributi)
            if (categorie.contains(t.categoria()))
                somma += t.importo;
    return somma;
}

// Goes by destinazioneEffettiva() and not by the stored destination, the same choice the deposit
// rows make for their label, so a row and the sums agree. Rounding comes once, after the sum, so
// that fractions do not build up deposit by deposit.
double depositiPerFondo(const QList<Versamento> &versamenti, DestinazioneVersamento d)
{
    double somma = 0;
    for (const Versamento &v : versamenti)
        if (v.destinazioneEffettiva() == d)
            somma += v.importo;
    return arrotondaCentesimi(somma);
}

// The current year by local time. The card's streams and the date picker's limits both start from
// it.
int annoFondo()
{
    return ore_locali::oggi().year();
}

QLabel *testoFondo(const QString &testo, qreal px, int peso, const QColor &colore, const QString &nome = {})
{
    auto *l = vtTesto(testo, vtFont(px, peso), colore);
    if (!nome.isEmpty())
        l->setObjectName(nome);
    return l;
}

// The tappable date field of the deposit sheet.
class CampoDataVersamento : public VtRiquadroTocco {
public:
    // The whole field acts as one button. The label and the icon inside ignore the mouse so that a
    // tap on them reaches the field itself.
    CampoDataVersamento() : VtRiquadroTocco(QStringLiteral("versamentoData"), QStringLiteral("Data"), 44)
    {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(14, 0, 14, 0);
        l->setSpacing(10);
        m_testo = vtEtichetta(QString(), vtFont(14, 600), Qt::white);
        m_testo->setObjectName(QStringLiteral("versamentoDataTesto"));
        m_testo->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(m_testo, 1);
        auto *ic = vtEtichettaIcona(QStringLiteral("event"), 20, VtColors::textDim());
        ic->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(ic);
    }
    void mostra(QDate d) { m_testo->setText(DataItaliana::testo(d)); }
    QString testo() const { return m_testo->text(); }

private:
    QLabel *m_testo;
};

// The tinted box of the next deadline.
class BoxProssimaFondo : public QWidget {
public:
    explicit BoxProssimaFondo(const ProssimaScadenzaFondo &p)
    {
        setObjectName(QStringLiteral("fondoProssima"));
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(12, 10, 12, 10);
        l->setSpacing(10);
        l->addWidget(vtEtichettaIcona(QStringLiteral("event"), 20, VtColors::amber()), 0, Qt::AlignVCenter);
        auto *t = vtTesto(QStringLiteral("Prossima: ") + p.titolo + QStringLiteral(" · ") +
                              QLocale().toString(p.data.toLocalTime().date(), QStringLiteral("d MMMM")),
                          vtFont(13), VtColors::textDim());
        t->setObjectName(QStringLiteral("fondoProssimaTesto"));
        l->addWidget(t, 1);
        // The fallback deadline in cifreFondoTasse gets 0 when its amount is unknown; the box then
        // shows title and date without a misleading zero.
        if (p.importo > 0) {
            auto *imp = vtEtichetta(euro(p.importo), vtFont(14, 800), Qt::white);
            imp->setObjectName(QStringLiteral("fondoProssimaImporto"));
            l->addWidget(imp, 0, Qt::AlignVCenter);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // The half-pixel inset keeps the one-pixel outline, which is centred on the path, wholly
        // inside the widget instead of being cut at the edges.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(forma, VtColors::alpha(VtColors::amber(), 0.10));
        p.setPen(QPen(VtColors::alpha(VtColors::amber(), 0.35), 1));
        p.drawPath(forma);
    }
};

class LineaFondo : public QWidget {
public:
    LineaFondo() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), VtColors::white(0.12));
    }
};

} // namespace

// ---- the figures ------------------------------------------------------------------------------

FondoTasseCifre cifreFondoTasse(const FondoTasseCardDati &dati, const QList<F24Pagamento> &f24,
                                const QList<Versamento> &versamenti, QDate oggi)
{
    // Today's date comes in as an argument rather than from the clock, so the deadline filter can
    // be exercised with any day. The amounts are rounded to cents at each step, which keeps the
    // comparisons further down from tripping over tiny floating-point remainders.
    FondoTasseCifre c;
    const double dovuto = arrotondaCentesimi(dati.dovuto);
    const double contributi = arrotondaCentesimi(dati.contributi.value_or(0.0));
    c.accantonato = arrotondaCentesimi(SalvadanaioService::totale(versamenti) + dati.accantonatoPrecedente);

    // Unpaid forms are dropped before anything is counted: a form that is merely prepared covers
    // nothing.
    QList<F24Pagamento> pagati;
    for (const F24Pagamento &f : f24)
        if (f.pagato)
            pagati << f;
    // Last year's deadlines are settled with last year's money: never here.
    QList<Scadenza> utili;
    for (const Scadenza &s : dati.scadenze)
        if (!s.annoPrecedente)
            utili << s;
    // This optional picks between two ways of counting. With at least one deadline of this year,
    // payments are matched to deadlines and the matched amounts count; with none, every paid form
    // counts in full through its lines or its total. The next deadline further down follows the
    // same choice.
    std::optional<CoperturaScadenze> copertura;
    if (!utili.isEmpty())
        copertura = abbinaF24AlleScadenze(pagati, utili);

    if (copertura) {
        c.f24Contati = arrotondaCentesimi(copertura->totaleCoperto());
        c.f24Contributi = arrotondaCentesimi(copertura->copertoPerCategoria(QStringLiteral("inps")));
        // Income tax and VAT share the single "Imposte" figure; the fallback branch groups the
        // same two categories, so both ways of counting stay comparable.
        c.f24Imposte = arrotondaCentesimi(copertura->copertoPerCategoria(QStringLiteral("imposta")) +
                                          copertura->copertoPerCategoria(QStringLiteral("iva")));
    } else {
        double somma = 0;
        for (const F24Pagamento &f : pagati)
            somma += importoModuloFondo(f);
        c.f24Contati = arrotondaCentesimi(somma);
        c.f24Contributi = arrotondaCentesimi(righePerCategoriaFondo(pagati, {QStringLiteral("inps")}));
        c.f24Imposte =
            arrotondaCentesimi(righePerCategoriaFondo(pagati, {QStringLiteral("imposta"), QStringLiteral("iva")}));
    }

    // Example: 5000 due, 1200 set aside and 800 in F24 give 2000 settled, a progress of 0.4, 3000
    // missing and 40 percent.
    c.sistemato = arrotondaCentesimi(c.accantonato + c.f24Contati);
    // The test on dovuto avoids a division by zero, and the clamp keeps the bar within 0 and 1
    // when more than the due amount is settled. 6000 over 5000 stays at 1, and mancante stops at
    // 0.
    c.progresso = dovuto > 0 ? std::clamp(c.sistemato / dovuto, 0.0, 1.0) : 0.0;
    c.mancante = std::max(0.0, arrotondaCentesimi(dovuto - c.sistemato));
    // Completion compares amounts, not the rounded percentage, and a due amount of zero is never
    // complete, so an empty year does not show as covered.
    c.completo = dovuto > 0 && c.sistemato >= dovuto;
    c.percentuale = int(std::round(c.progresso * 100.0)); // halves away from zero

    c.perImposte = arrotondaCentesimi(depositiPerFondo(versamenti, DestinazioneVersamento::imposte) + c.f24Imposte);
    c.perContributi =
        arrotondaCentesimi(depositiPerFondo(versamenti, DestinazioneVersamento::contributi) + c.f24Contributi);
    // Generic deposits plus whatever part of the F24 money fell in neither group. With 50 of
    // generic deposits and 800 in F24, of which 500 taxes and 200 contributions, the result is 50
    // + 100 = 150. The inner maximum stops rounding from turning the F24 remainder negative.
    c.senzaDestinazione =
        arrotondaCentesimi(depositiPerFondo(versamenti, DestinazioneVersamento::generico) +
                           std::max(0.0, arrotondaCentesimi(c.f24Contati - c.f24Imposte - c.f24Contributi)));
    // The split is shown only when contributions are due and some money has been attributed to one
    // of the two items; otherwise the boxes would read "coperti" zero although generic money is
    // there.
    c.ripartizioneNota = contributi > 0 && c.perImposte + c.perContributi > 0;
    // An explicit tax estimate wins; without one the tax share is what remains after
    // contributions: 5000 due with 1800 of contributions leaves 3200.
    c.quotaImposte = dati.imposta ? arrotondaCentesimi(*dati.imposta) : arrotondaCentesimi(dovuto - contributi);
    c.quotaContributi = contributi;
    c.dueRiquadri = contributi > 0;

    if (copertura) {
        std::optional<ProssimaScadenzaFondo> migliore;
        // The index matters: copertoDi(i) is asked by position in utili, the very list handed to
        // the matching. Filtering or sorting utili between the two steps would pair deadlines with
        // the wrong coverage.
        for (int i = 0; i < utili.size(); ++i) {
            const Scadenza &s = utili.at(i);
            // Without an amount there is no open part to compute, so such a deadline cannot become
            // the next one.
            if (!s.importo)
                continue;
            // What is still open, not the full amount: a deadline of 1000 with 400 covered shows
            // 600. One with a cent or less left counts as settled, and one due today still
            // qualifies because only earlier dates are skipped.
            const double aperto = arrotondaCentesimi(*s.importo - copertura->copertoDi(i));
            if (aperto <= 0.01 || s.data.toLocalTime().date() < oggi)
                continue;
            // The strict comparison keeps the first of two deadlines with the same instant.
            if (!migliore || s.data < migliore->data)
                migliore = ProssimaScadenzaFondo{s.titolo, s.data, aperto};
        }
        // May stay empty when all deadlines are past or settled. The caller's own next deadline is
        // not used as a substitute then; it serves only when there was nothing to match against.
        c.prossima = migliore;
    } else if (dati.prossimaTitolo && dati.prossimaData) {
        c.prossima = ProssimaScadenzaFondo{*dati.prossimaTitolo, *dati.prossimaData,
                                           arrotondaCentesimi(dati.prossimaImporto.value_or(0.0))};
    }

    // The negated test also catches a due amount that is not a number, which would slip past a
    // plain comparison with zero.
    if (!(dovuto > 0))
        c.stato = QStringLiteral("Aggiungi un incasso per stimare quanto accantonare.");
    else if (c.completo)
        c.stato = QStringLiteral("Sei coperto: hai messo da parte tutto il dovuto.");
    else
        c.stato =
            QStringLiteral("Coperto il %1% · ti mancano ").arg(c.percentuale) + euro(c.mancante) + QStringLiteral(".");
    if (c.f24Contati > 0.01)
        c.rigaF24 = QStringLiteral("Messi da parte ") + euro(c.accantonato) +
                    QStringLiteral(" · già versati o compensati con F24 ") + euro(c.f24Contati);
    // These two notes explain the split, so they exist only when it is shown. With 1800 of
    // contributions and 1500 covered, the second one reports 300 missing; a gap of half a cent or
    // less is ignored.
    if (c.ripartizioneNota) {
        if (c.senzaDestinazione > 0.005)
            c.rigaSenzaDestinazione =
                euro(c.senzaDestinazione) +
                QStringLiteral(" senza destinazione riconosciuta: contano nel totale ma non nelle due voci.");
        if (c.perContributi < contributi - 0.005)
            c.rigaContributiMancanti = QStringLiteral("Ai contributi mancano ") +
                                       euro(arrotondaCentesimi(contributi - c.perContributi)) +
                                       QStringLiteral(": sono le rate fisse, arrivano anche a incassi zero.");
    }
    return c;
}

// ---- the card ---------------------------------------------------------------------------------

FondoTasseCard::FondoTasseCard(FondoTasseCardDati dati, QWidget *parent) : QWidget(parent), m_dati(std::move(dati))
{
    setObjectName(QStringLiteral("fondoTasseCard"));
    // Read once and kept, so the heading and both subscriptions refer to the same year.
    m_anno = annoFondo();
    m_corpo = new QWidget;
    m_corpoLayout = new QVBoxLayout(m_corpo);
    m_corpoLayout->setContentsMargins(0, 0, 0, 0);
    m_corpoLayout->setSpacing(10);
    auto *esterno = new QVBoxLayout(this);
    esterno->setContentsMargins(0, 0, 0, 0);
    esterno->addWidget(new GlassCard(m_corpo));
    // The body's layout must exist before this first draw. Drawing before listening gives the card
    // its contents from the caller's data alone, with both lists still empty, and the streams then
    // refine it.
    _ridisegna();
    _ascolta();
}

void FondoTasseCard::setDati(FondoTasseCardDati dati)
{
    // Only the estimate changes; the forms and deposits already received stay and are combined
    // with it at once, with no new subscription.
    m_dati = std::move(dati);
    _ridisegna();
}

void FondoTasseCard::_ascolta()
{
    // Both subscriptions use this object as their context. Calling the method again destroys the
    // old one before a new one is made, and as a child of the card it also goes away with the
    // card.
    delete m_ascolto;
    m_ascolto = new QObject(this);
    QPointer<FondoTasseCard> self(this);
    try {
        F24Service::instance().watchAnno(m_anno).listen(
            m_ascolto,
            [self](QList<F24Pagamento> lista) {
                if (!self)
                    return;
                // The two streams arrive independently, so a redraw may combine fresh forms with
                // deposits not yet received. The figures settle once both have delivered.
                self->m_f24 = lista;
                self->_ridisegna();
            },
            [self](std::exception_ptr e) {
                qCWarning(lcTasse).noquote() << QStringLiteral("[fondoTasse] F24 dell'anno non letti: ") + errorText(e);
                if (!self)
                    return;
                // A failed read counts as no forms at all rather than keeping old ones. The
                // deposits are left alone, so the rest of the card keeps working; the deposit
                // stream's handler mirrors this.
                self->m_f24.clear();
                self->_ridisegna();
            });
        SalvadanaioService::instance().watchAnno(m_anno).listen(
            m_ascolto,
            [self](QList<Versamento> lista) {
                if (!self)
                    return;
                self->m_versamenti = lista;
                self->_ridisegna();
            },
            [self](std::exception_ptr e) {
                qCWarning(lcTasse).noquote() << QStringLiteral("[fondoTasse] versamenti non letti: ") + errorText(e);
                if (!self)
                    return;
                self->m_versamenti.clear();
                self->_ridisegna();
            });
    } catch (const std::exception &e) {
        // Covers a failure while subscribing, as opposed to one reported later by a stream. The
        // card then stays as last drawn.
        qCWarning(lcTasse).noquote() << QStringLiteral("[fondoTasse] fondo non letto: ") + errorText(e);
    }
}

void FondoTasseCard::_ridisegna()
{
    // Figures first, widgets afterwards: all sections below read the same snapshot, so the sums,
    // the bar and the texts cannot disagree with each other.
    m_cifre = cifreFondoTasse(m_dati, m_f24, m_versamenti, ore_locali::oggi());
    const FondoTasseCifre &c = m_cifre;

    // Everything below the card's frame is built again from the figures.
    while (QLayoutItem *it = m_corpoLayout->takeAt(0)) {
        // Taking an item out of a layout does not destroy its widget. Deletion is deferred because
        // a redraw may arrive while one of these widgets is still handling an event, such as a
        // click on a delete button.
        if (QWidget *w = it->widget())
            w->deleteLater();
        else if (QLayout *sotto = it->layout()) {
            while (QLayoutItem *j = sotto->takeAt(0)) {
                if (j->widget())
                    j->widget()->deleteLater();
                delete j;
            }
        }
        // takeAt hands ownership of the item to the caller. Spacers, like the one above the
        // button, are neither widget nor layout and are freed here directly.
        delete it;
    }
    QVBoxLayout *l = m_corpoLayout;

    // 1. Heading.
    auto *testa = new QWidget;
    auto *tl = new QHBoxLayout(testa);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(10);
    tl->addWidget(vtEtichettaIcona(QStringLiteral("savings"), 22, VtColors::primary()), 0, Qt::AlignVCenter);
    tl->addWidget(vtEtichetta(QStringLiteral("Il tuo fondo tasse"), vtFont(15, 700), Qt::white), 1, Qt::AlignVCenter);
    auto *anno = vtEtichetta(QString::number(m_anno), vtFont(12.5, 600), VtColors::textMut());
    anno->setObjectName(QStringLiteral("fondoAnno"));
    tl->addWidget(anno, 0, Qt::AlignVCenter);
    l->addWidget(testa);

    // 2. Settled over due.
    auto *cifre = new QWidget;
    auto *cl = new QHBoxLayout(cifre);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(8);
    auto *sistemato = vtEtichetta(euro(c.sistemato), vtFont(26, 800), Qt::white);
    sistemato->setObjectName(QStringLiteral("fondoSistemato"));
    cl->addWidget(sistemato, 0, Qt::AlignBottom);
    auto *dovuto = vtEtichetta(QStringLiteral("/ ") + euro(m_dati.dovuto) + QStringLiteral(" da mettere"),
                               vtFont(13.5, 500), VtColors::textMut());
    dovuto->setObjectName(QStringLiteral("fondoDovuto"));
    cl->addWidget(dovuto, 0, Qt::AlignBottom);
    cl->addStretch(1);
    l->addWidget(cifre);

    // 3. Taxes and contributions.
    if (c.dueRiquadri) {
        auto *box = new QWidget;
        auto *bl = new QHBoxLayout(box);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(10);
        // An empty optional makes the box leave out its "coperti" line altogether, which differs
        // from passing zero.
        auto *imposte = new Quota(QStringLiteral("Imposte"), c.quotaImposte,
                                  c.ripartizioneNota ? std::optional<double>(c.perImposte) : std::nullopt);
        imposte->setObjectName(QStringLiteral("fondoQuotaImposte"));
        bl->addWidget(imposte, 1);
        // A label that is missing or made of blanks gives way to the general word.
        const QString etichetta = m_dati.etichettaContributi && !m_dati.etichettaContributi->trimmed().isEmpty()
                                      ? *m_dati.etichettaContributi
                                      : QStringLiteral("Contributi");
        auto *contributi = new Quota(etichetta, c.quotaContributi,
                                     c.ripartizioneNota ? std::optional<double>(c.perContributi) : std::nullopt);
        contributi->setObjectName(QStringLiteral("fondoQuotaContributi"));
        bl->addWidget(contributi, 1);
        l->addWidget(box);
        // Both notes require contributions above zero, the same condition that shows the two
        // boxes, so nesting them here hides none of them.
        if (c.rigaSenzaDestinazione)
            l->addWidget(testoFondo(*c.rigaSenzaDestinazione, 12, 400, VtColors::textDim(),
                                    QStringLiteral("fondoSenzaDestinazione")));
        if (c.rigaContributiMancanti)
            l->addWidget(testoFondo(*c.rigaContributiMancanti, 12, 500, VtColors::amber(),
                                    QStringLiteral("fondoContributiMancanti")));
    }

    // 4. Progress.
    auto *barra = new VtBarraProgresso(8, VtColors::white(0.10), c.completo ? VtColors::accent() : VtColors::primary());
    barra->setObjectName(QStringLiteral("fondoBarra"));
    barra->setValore(c.progresso);
    l->addWidget(barra);

    // 5. Status.
    auto *stato = new QWidget;
    auto *sl = new QHBoxLayout(stato);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(6);
    if (c.completo)
        sl->addWidget(vtEtichettaIcona(QStringLiteral("check_circle"), 18, VtColors::accent()), 0, Qt::AlignTop);
    sl->addWidget(testoFondo(c.stato, 13, c.completo ? 600 : 400, c.completo ? VtColors::accent() : VtColors::textDim(),
                             QStringLiteral("fondoStato")),
                  1);
    l->addWidget(stato);

    // 6. Deposits against F24.
    if (c.rigaF24)
        l->addWidget(testoFondo(*c.rigaF24, 12, 400, VtColors::textMut(), QStringLiteral("fondoRigaF24")));

    // 7. Next deadline.
    if (c.prossima)
        l->addWidget(new BoxProssimaFondo(*c.prossima));

    // 8. The three latest deposits.
    if (!m_versamenti.isEmpty()) {
        l->addWidget(new LineaFondo);
        QPointer<FondoTasseCard> self(this);
        // Takes the first three entries as delivered. Nothing here sorts them, so they are the
        // latest only as long as the service lists newest first.
        for (int i = 0; i < std::min<qsizetype>(3, m_versamenti.size()); ++i) {
            const Versamento v = m_versamenti.at(i);
            auto *riga = new QWidget;
            riga->setObjectName(QStringLiteral("fondoVersamento"));
            auto *rl = new QHBoxLayout(riga);
            rl->setContentsMargins(0, 0, 0, 0);
            rl->setSpacing(10);
            auto *data = vtEtichetta(QLocale().toString(v.data.toLocalTime().date(), QStringLiteral("dd/MM")),
                                     vtFont(12.5, 600), VtColors::textMut());
            rl->addWidget(data, 0, Qt::AlignVCenter);
            QString testo = valori::pulito(v.nota).value_or(QStringLiteral("Versamento"));
            // A generic destination adds no suffix, as it would tell the reader nothing.
            if (v.destinazioneEffettiva() != DestinazioneVersamento::generico)
                testo += QStringLiteral(" · ") + etichettaDestinazione(v.destinazioneEffettiva());
            auto *descr = new EtichettaElisa(testo, vtFont(13), Qt::white);
            descr->setObjectName(QStringLiteral("fondoVersamentoTesto"));
            rl->addWidget(descr, 1, Qt::AlignVCenter);
            auto *importo = vtEtichetta(euro(v.importo), vtFont(13.5, 700), Qt::white);
            importo->setObjectName(QStringLiteral("fondoVersamentoImporto"));
            rl->addWidget(importo, 0, Qt::AlignVCenter);
            // Removal goes by id, so a deposit without one gets no delete button.
            if (v.id) {
                auto *togli = vtBottoneIcona(QStringLiteral("fondoVersamentoRimuovi"), QStringLiteral("close"),
                                             QStringLiteral("Elimina versamento"), VtColors::textMut(), 16);
                // The deposit is captured by value: the list it came from may be replaced before
                // the click, and an index or reference would then point to another entry.
                connect(togli, &QToolButton::clicked, this, [self, v] {
                    if (self)
                        spawn(self->chiediRimozione(v), lcTasse(), "[fondoTasse]");
                });
                rl->addWidget(togli, 0, Qt::AlignVCenter);
            }
            l->addWidget(riga);
        }
    }

    // 9. The button.
    auto *registra = vtBottone(QStringLiteral("Registra versamento"));
    registra->setObjectName(QStringLiteral("fondoRegistraVersamento"));
    QPointer<FondoTasseCard> self(this);
    connect(registra, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->apriSheet(), lcTasse(), "[fondoTasse]");
    });
    l->addSpacing(2);
    l->addWidget(registra);
}

QCoro::Task<void> FondoTasseCard::apriSheet()
{
    // The sheet's result is not needed: a saved deposit comes back through the deposit stream,
    // which redraws the card.
    auto *sheet = new AddVersamentoSheet;
    co_await vtApriSheet(this, sheet);
}

QCoro::Task<void> FondoTasseCard::chiediRimozione(Versamento versamento)
{
    // Repeats the row's own condition, since this method can be called without going through a
    // row's button, and the id is dereferenced below.
    if (!versamento.id)
        co_return;
    QPointer<FondoTasseCard> self(this);
    // Looked up before the first wait, because the lookup needs the card. The card may be gone by
    // the time the service fails, while the messenger can still show the message.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const bool si = co_await vtConferma(
        this, QStringLiteral("Eliminare il versamento?"),
        QStringLiteral("Togli ") + euro(versamento.importo) +
            QStringLiteral(" dal fondo tasse. Serve a correggere un importo sbagliato: non sposta soldi veri, e non "
                           "si può annullare."),
        QStringLiteral("Elimina"), true);
    // The card may have been destroyed while the dialog was open, so a confirmation then deletes
    // nothing. After the removal below only the messenger is used, and it has its own guard.
    if (!si || !self)
        co_return;
    const QString id = *versamento.id;
    QString errore;
    try {
        co_await SalvadanaioService::instance().remove(id);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    // The list follows the stream; a failure leaves the row where it is.
    if (!errore.isEmpty()) {
        qCWarning(lcTasse).noquote() << QStringLiteral("[fondoTasse] versamento non eliminato: ") + errore;
        if (msg)
            msg->showSnackBar(QStringLiteral("Impossibile eliminare il versamento, riprova. (") + errore +
                              QStringLiteral(")"));
    }
}

// ---- the two boxes ----------------------------------------------------------------------------

Quota::Quota(const QString &etichetta, double importo, std::optional<double> coperti, QWidget *parent) : QWidget(parent)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(12, 10, 12, 10);
    l->setSpacing(2);
    auto *e = new EtichettaElisa(etichetta, vtFont(12, 600), VtColors::textDim());
    e->setObjectName(QStringLiteral("quotaEtichetta"));
    l->addWidget(e);
    auto *v = vtEtichetta(euro(importo), vtFont(17, 800), Qt::white);
    v->setObjectName(QStringLiteral("quotaImporto"));
    l->addWidget(v);
    // No value means the split is not being shown; zero is a real value and is displayed.
    if (coperti) {
        // Half a cent of tolerance, exactly the opposite of the test for the missing-contributions
        // note in cifreFondoTasse. The contributions box therefore turns green just when that note
        // disappears.
        const bool pieno = *coperti >= importo - 0.005;
        auto *c = vtEtichetta(QStringLiteral("coperti ") + euro(*coperti), vtFont(12, 600),
                              pieno ? VtColors::accent() : VtColors::amber());
        c->setObjectName(QStringLiteral("quotaCoperti"));
        c->setProperty("pieno", pieno);
        l->addWidget(c);
    }
}

void Quota::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(forma, VtColors::white(0.06));
    p.setPen(QPen(VtColors::white(0.12), 1));
    p.drawPath(forma);
}

// ---- the deposit sheet ------------------------------------------------------------------------

std::optional<double> AddVersamentoSheet::leggiImporto(const QString &testo)
{
    // Nothing is returned for text that is not a number, for an infinite value and for anything
    // not above zero. The sign is tested after rounding on purpose: 0.004 rounds to 0.00 and is
    // refused, where testing first would let an empty deposit through.
    const auto letto = NumeroItaliano::leggi(testo.trimmed());
    if (!letto || !std::isfinite(*letto))
        return std::nullopt;
    const double importo = arrotondaCentesimi(*letto);
    if (!(importo > 0))
        return std::nullopt;
    return importo;
}

// Builds the form and routes its three ways of confirming, Enter in either text field and the
// button, to the same salva(), whose busy flag keeps them from saving twice.
AddVersamentoSheet::AddVersamentoSheet(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("versamentoSheet"));
    m_data = ore_locali::oggi();
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(vtEtichetta(QStringLiteral("Registra un versamento"), vtFont(18, 800), Qt::white));
    l->addWidget(vtTesto(QStringLiteral("Quanto hai messo da parte per le tasse."), vtFont(13), VtColors::textDim()));

    m_importo = new QLineEdit;
    m_importo->setObjectName(QStringLiteral("versamentoImporto"));
    m_importo->setPlaceholderText(QStringLiteral("es. 500"));
    m_importo->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // textEdited fires for the user's typing and not for text set by code, so this handler cannot
    // run before the error label is created further down.
    connect(m_importo, &QLineEdit::textEdited, this, [this] { m_errore->hide(); });
    connect(m_importo, &QLineEdit::returnPressed, this, [this] { spawn(salva(), lcTasse(), "[fondoTasse]"); });
    l->addWidget(new VtCampo(QStringLiteral("Importo (€)"), m_importo));

    auto *campoData = new CampoDataVersamento;
    // Kept under a general type because the field's class is local to this source; _aggiornaData
    // casts it back.
    m_campoData = campoData;
    connect(campoData, &QAbstractButton::clicked, this, [this] { spawn(scegliData(), lcTasse(), "[fondoTasse]"); });
    l->addWidget(new VtCampo(QStringLiteral("Data"), campoData));

    l->addWidget(vtEtichetta(QStringLiteral("Per cosa lo metti da parte?"), vtFont(13, 500), VtColors::inputLabel()));
    auto *scelte = new QHBoxLayout;
    scelte->setSpacing(8);
    for (DestinazioneVersamento d : tutteLeDestinazioni()) {
        auto *c = new VtInterruttore(etichettaDestinazione(d), d == m_destinazione, [this, d] { setDestinazione(d); });
        c->setObjectName(QStringLiteral("versamentoDestinazione_") + chiaveDestinazione(d));
        // The button carries its destination as a number, which setDestinazione compares to decide
        // which one to light up.
        c->setProperty("destinazione", int(d));
        m_scelte << c;
        scelte->addWidget(c);
    }
    scelte->addStretch(1);
    l->addLayout(scelte);

    m_nota = new QLineEdit;
    m_nota->setObjectName(QStringLiteral("versamentoNota"));
    m_nota->setPlaceholderText(QStringLiteral("es. bonifico su conto myPOS"));
    m_nota->setMaxLength(200);
    connect(m_nota, &QLineEdit::returnPressed, this, [this] { spawn(salva(), lcTasse(), "[fondoTasse]"); });
    l->addWidget(new VtCampo(QStringLiteral("Nota (facoltativa)"), m_nota));

    // The sheet covers the bottom of the window where snack bars float: the
    // same message also stands here, by the button.
    m_errore = vtTesto(QString(), vtFont(12.5, 500), VtColors::error());
    m_errore->setObjectName(QStringLiteral("versamentoErrore"));
    m_errore->hide();
    l->addWidget(m_errore);

    m_aggiungi = new VtBusyButton(QStringLiteral("Aggiungi"));
    m_aggiungi->setObjectName(QStringLiteral("versamentoAggiungi"));
    connect(m_aggiungi, &QPushButton::clicked, this, [this] { spawn(salva(), lcTasse(), "[fondoTasse]"); });
    l->addWidget(m_aggiungi);
    // Comes last because it writes into the date field created above.
    _aggiornaData();
}

void AddVersamentoSheet::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    QPointer<QLineEdit> campo(m_importo);
    // Focus is requested on the next turn of the event loop, once the show event has been handled.
    // The guarded pointer covers the field disappearing in between.
    QTimer::singleShot(0, this, [campo] {
        if (campo)
            campo->setFocus();
    });
}

// Accepts any date without checking it; the rule about the year is enforced by salva().
void AddVersamentoSheet::setData(QDate data)
{
    m_data = data;
    _aggiornaData();
}

void AddVersamentoSheet::setDestinazione(DestinazioneVersamento d)
{
    // Makes the buttons behave as one exclusive choice: each is set again, so pressing the
    // selected one leaves it selected and there is always a destination.
    m_destinazione = d;
    for (VtInterruttore *c : std::as_const(m_scelte))
        c->setSelezionato(c->property("destinazione").toInt() == int(d));
}

void AddVersamentoSheet::_aggiornaData()
{
    // The cast is valid because the constructor stores a CampoDataVersamento in this member;
    // putting another kind of widget there would break it.
    static_cast<CampoDataVersamento *>(m_campoData)->mostra(m_data);
}

void AddVersamentoSheet::_errore(const QString &testo)
{
    m_errore->setText(testo);
    m_errore->show();
    // A messenger may not be found; the label in the sheet has already been filled by then, so the
    // message is still visible.
    if (auto *msg = VtMessenger::of(this))
        msg->showSnackBar(testo, 4000);
}

QCoro::Task<void> AddVersamentoSheet::scegliData()
{
    QPointer<AddVersamentoSheet> self(this);
    const int anno = annoFondo();
    // The limits match the check in salva(), so a picked date is normally one it accepts.
    // Cancelling returns nothing and leaves the current date as it was.
    const std::optional<QDate> d = co_await vtScegliData(this, m_data, QDate(anno, 1, 1), QDate(anno, 12, 31));
    if (!self || !d)
        co_return;
    setData(*d);
}

QCoro::Task<void> AddVersamentoSheet::salva()
{
    // Checked and later set with no wait in between, so a second Enter or click during a save ends
    // here instead of adding the deposit twice.
    if (m_busy)
        co_return;
    const auto importo = leggiImporto(m_importo->text());
    // The refusals come before the busy state is set, so they can return without having to undo
    // it.
    if (!importo) {
        _errore(QStringLiteral("Inserisci un importo valido"));
        m_importo->setFocus();
        co_return;
    }
    // One reading of the clock serves both the year check and the timestamp, so they cannot fall
    // on different sides of midnight.
    const QDateTime ora = Clock::instance().now().toLocalTime();
    // Still needed although the picker is limited: a sheet opened on 31 December and saved after
    // midnight holds a date of the old year, which the new year's fund would not show.
    if (m_data.year() != ora.date().year()) {
        _errore(QStringLiteral("Il fondo tasse mostra un anno per volta: qui puoi registrare solo versamenti del ") +
                QString::number(ora.date().year()) + QStringLiteral("."));
        co_return;
    }
    m_errore->hide();
    m_busy = true;
    m_aggiungi->setBusy(true);
    // A deposit dated on another day takes the present time of day: 2 March chosen at 15:30 is
    // stored as 2 March, 15:30.
    Versamento v;
    v.importo = *importo;
    // Today's deposit keeps the time, so deposits of one day list in order.
    v.data = m_data == ora.date() ? ora : QDateTime(m_data, ora.time());
    v.nota = valori::pulito(m_nota->text());
    v.destinazione = m_destinazione;
    QPointer<AddVersamentoSheet> self(this);
    QString errore;
    try {
        co_await SalvadanaioService::instance().add(v);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    // The sheet may have been closed during the save. No member may be touched before this check.
    if (!self)
        co_return;
    if (errore.isEmpty()) {
        // The busy state is left on while the sheet closes, so a late click cannot record the same
        // deposit again.
        VtModal::chiudiDa(this, true);
        co_return;
    }
    qCWarning(lcTasse).noquote() << QStringLiteral("[fondoTasse] versamento non salvato: ") + errore;
    // Only a failure releases the button. The typed values are still in the fields, so the user
    // can try again without filling in the form anew.
    m_busy = false;
    m_aggiungi->setBusy(false);
    _errore(QStringLiteral("Impossibile salvare, riprova. (") + errore + QStringLiteral(")"));
}
