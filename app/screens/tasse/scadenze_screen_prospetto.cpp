// The year's summary card ("Il conto dell'anno, voce per voce") and the
// summary PDF of the deadlines screen.
#include "screens/tasse/scadenze_screen.h"

#include "screens/tasse/scadenze_screen_p.h"
#include "services/tasse/f24_pdf_service.h"
#include "widgets/glass.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

// Lays out an already computed RiepilogoAnno as a column of rows, what was paid first and what
// remains after, and adds up nothing itself. Amounts pass through _rigaProspetto, which puts a
// label and optional note on the left and the formatted figure on the right; an optional entry
// without a value simply yields no row. _scaricaProspetto does not read the card: it works from
// the profile, F24 rows and year it is given, and reports a failure as a snack bar.
QWidget *ScadenzeScreen::_rigaProspetto(const QString &etichetta, double importo, std::optional<QColor> colore,
                                        bool forte, const QString &nota)
{
    auto *riga = new QWidget;
    riga->setObjectName(QStringLiteral("scadenzeProspettoRiga"));
    auto *l = new QHBoxLayout(riga);
    l->setContentsMargins(0, 2, 0, 2);
    l->setSpacing(12);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(1);
    auto *e = scadenze_ui::testo(etichetta, forte ? 14 : 13.5, Qt::white, forte ? 700 : 500);
    e->setObjectName(QStringLiteral("scadenzeProspettoEtichetta"));
    testi->addWidget(e);
    if (!nota.isEmpty()) {
        auto *n = scadenze_ui::testo(nota, 11.5, VtColors::textMut());
        n->setObjectName(QStringLiteral("scadenzeProspettoNota"));
        testi->addWidget(n);
    }
    l->addLayout(testi, 1);
    auto *v = vtEtichetta(euro2(importo), vtFont(forte ? 16 : 13.5, forte ? 800 : 600), colore.value_or(Qt::white));
    v->setObjectName(QStringLiteral("scadenzeProspettoImporto"));
    l->addWidget(v, 0, Qt::AlignTop | Qt::AlignRight);
    return riga;
}

QWidget *ScadenzeScreen::_prospettoCard(const CalendarioScadenze &c)
{
    // One summary feeds the whole card, so rows, totals and colours all come from the same
    // calculation.
    const RiepilogoAnno r = c.riepilogo();
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    // A widget can sit in one place only, so each call builds a new line.
    const auto divisore = [] {
        auto *d = new QWidget;
        d->setFixedHeight(1);
        d->setAttribute(Qt::WA_StyledBackground);
        d->setStyleSheet(QStringLiteral("background-color: %1;").arg(VtColors::css(VtColors::glassBorder())));
        return d;
    };

    l->addWidget(new VtOcchiello(QStringLiteral("Il conto dell'anno, voce per voce")));
    l->addWidget(scadenze_ui::testo(QStringLiteral("Quanto hai già pagato"), 16, ColoriScadenze::verde(), 700));
    // The nullopt and false are the parameters' neutral values, spelled out to reach nota: white
    // amount, normal weight.
    if (r.inps)
        l->addWidget(_rigaProspetto(r.inps->etichetta, r.inps->importo, std::nullopt, false, r.inps->nota));
    if (r.imposte)
        l->addWidget(_rigaProspetto(r.imposte->etichetta, r.imposte->importo));
    if (r.iva)
        l->addWidget(_rigaProspetto(r.iva->etichetta, r.iva->importo));
    for (const RigaRiepilogo &p : r.piuDelDovuto)
        l->addWidget(_rigaProspetto(p.etichetta, p.importo, std::nullopt, false, p.nota));
    for (const RigaRiepilogo &p : r.fuoriCalendario)
        l->addWidget(_rigaProspetto(p.etichetta, p.importo, std::nullopt, false, p.nota));
    if (r.senzaCausale)
        l->addWidget(_rigaProspetto(r.senzaCausale->etichetta, r.senzaCausale->importo));
    l->addWidget(divisore());
    // The year is that of the calendar's own adesso, not of the system clock: an adesso in March
    // 2025 gives "nel 2025".
    l->addWidget(_rigaProspetto(QStringLiteral("Totale versato o compensato nel %1").arg(c.adesso.date().year()),
                                r.totalePagato, ColoriScadenze::verde(), true));
    if (r.notaCompensazione) {
        auto *n = scadenze_ui::testo(*r.notaCompensazione, 11.5, VtColors::textDim());
        n->setObjectName(QStringLiteral("scadenzeProspettoCompensazione"));
        l->addWidget(n);
    }
    l->addSpacing(6);
    // The one-cent threshold keeps rounding residue from turning the heading red: 0.004 stays
    // green, 5.00 is red. The colour follows the total, while the branch below follows the list of
    // rows.
    auto *resta = scadenze_ui::testo(QStringLiteral("Quanto resta per chiudere l'anno"), 16,
                                     r.totaleDaVersare > 0.01 ? ColoriScadenze::rosso() : ColoriScadenze::verde(), 700);
    resta->setObjectName(QStringLiteral("scadenzeProspettoResta"));
    l->addWidget(resta);
    if (r.resta.isEmpty()) {
        auto *niente = scadenze_ui::testo(QStringLiteral("Niente: tutte le scadenze del calendario risultano coperte."),
                                          13.5, VtColors::textDim());
        niente->setObjectName(QStringLiteral("scadenzeProspettoNiente"));
        l->addWidget(niente);
    } else {
        // Both arms must be optionals because QColor and nullopt share no common type; nullopt
        // ends up white in _rigaProspetto.
        for (const RigaRiepilogo &p : r.resta)
            l->addWidget(_rigaProspetto(p.etichetta, p.importo,
                                        p.rosso ? std::optional<QColor>(ColoriScadenze::rosso()) : std::nullopt, false,
                                        p.nota));
        l->addWidget(divisore());
        l->addWidget(
            _rigaProspetto(QStringLiteral("Totale da versare"), r.totaleDaVersare, ColoriScadenze::rosso(), true));
    }
    l->addSpacing(4);
    l->addWidget(scadenze_ui::testo(QStringLiteral("Gli importi delle scadenze future sono stime sui tuoi incassi. Il "
                                                   "saldo dell'anno scorso Vantoro non può conoscerlo: se il "
                                                   "commercialista ti dà un importo diverso, vale il suo."),
                                    11.5, VtColors::textMut()));
    auto *card = new GlassCard(corpo, QMargins(18, 16, 18, 16));
    card->setObjectName(QStringLiteral("scadenzeProspetto"));
    return card;
}

// The parameters are taken by value so that the coroutine keeps its own copies while suspended;
// references could dangle by the time it resumes.
QCoro::Task<void> ScadenzeScreen::_scaricaProspetto(std::optional<ProfiloFiscale> profilo, QList<F24Riga> righe,
                                                    int anno)
{
    // Looked up before the wait, since the screen may be gone afterwards: nothing past co_await
    // touches this. The QPointer turns null if the messenger is destroyed meanwhile.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    try {
        // The checks run left to right, so nothing empty is dereferenced. A name of blanks counts
        // as missing: "  Studio  " gives "Studio", "   " gives the generic name.
        const QString nome = profilo && profilo->ragioneSociale && !profilo->ragioneSociale->trimmed().isEmpty()
                                 ? profilo->ragioneSociale->trimmed()
                                 : QStringLiteral("Contribuente Vantoro");
        const std::optional<QString> piva = profilo ? profilo->pIva : std::nullopt;
        co_await F24PdfService::instance().condividi(anno, nome, piva, righe);
    } catch (const std::exception &e) {
        // Without a messenger the error is dropped silently. Only std::exception types are handled
        // here; others reach whoever awaits the task.
        if (msg)
            msg->showSnackBar(QStringLiteral("Generazione PDF non riuscita: ") + userErrorText(e));
    }
}
