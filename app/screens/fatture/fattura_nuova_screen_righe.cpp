// The editor's lines: the card with its rows and totals, the "Nuova riga"
// sheet (typed or from the price list), the offer to save a description in
// the price list, and the stamp-duty card.
#include "screens/fatture/fattura_nuova_screen.h"

#include "models/totali_fattura.h"
#include "platform/error.h"
#include "platform/spawn.h"
#include "screens/anagrafica/listino_screen.h"
#include "services/anagrafica/listino_service.h"
#include "testo_sdi.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/glass.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_ui.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_fattura_nuova_screen_righe {
// The working state of one "Nuova riga" sheet.
struct FoglioRiga {
    // Taken from the issuer's profile. When true the sheet starts with rate 0, offers the expense
    // box instead of the natura dropdown, and leggiFoglio picks the natura by itself.
    bool forfettario = false;
    bool fiscale = false; // the e-invoice needs each line's description
    int numero = 1;       // the line this sheet adds
    // These are plain pointers to widgets of the sheet and do not own them. The struct is shared
    // and may outlive the sheet, so code that resumes after a suspension must check that the sheet
    // still exists before using them.
    QLineEdit *descrizione = nullptr;
    QLineEdit *quantita = nullptr;
    QLineEdit *prezzo = nullptr;
    QLineEdit *aliquota = nullptr;
    QWidget *bloccoNatura = nullptr;
    VtScelta<QString> *sceltaNatura = nullptr;
    // Flat rate: an expense paid in the customer's name (N1), outside the
    // stamp-duty base and the revenue.
    QCheckBox *anticipata = nullptr;
    QLabel *errore = nullptr;
    // Filled by a pick from the price list and copied into the line; typing a description does not
    // set it.
    std::optional<QString> codice;
    // The last choice in the dropdown. It stays set if the rate changes afterwards, but
    // leggiFoglio uses it only for a rate of 0.
    std::optional<QString> natura;
    // The result of the sheet, set by leggiFoglio once the checks have passed; while it is empty
    // there is no line to add.
    std::optional<RigaFattura> riga;

    // The natura dropdown shows only while a non-flat-rate rate reads 0.
    void aggiorna()
    {
        // A rate that cannot be read gives no value, and then both the dropdown and the expense
        // box are hidden. "22" hides them too, while "0" shows the one that suits the issuer.
        const std::optional<double> a = NumeroItaliano::leggi(aliquota->text());
        bloccoNatura->setVisible(!forfettario && a && *a == 0);
        anticipata->setVisible(forfettario && a && *a == 0);
    }
};
} // namespace detail_fattura_nuova_screen_righe
using detail_fattura_nuova_screen_righe::FoglioRiga;

namespace {

// Starts hidden, so it takes no room until there is a message, and is plain text so that nothing
// in a message is read as markup.
QLabel *erroreCampo()
{
    auto *l = vtEtichetta(QString(), vtFont(11.5), VtColors::error());
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setVisible(false);
    return l;
}

// Two guards with different jobs: the shared pointer keeps the working state alive during the
// wait, while the QPointer tells whether the sheet, and with it the fields the state points to,
// still exists.
QCoro::Task<void> daListino(QPointer<QWidget> contesto, std::shared_ptr<FoglioRiga> f)
{
    const std::optional<ProdottoListino> p = co_await ListinoScreen::scegli(contesto);
    // Must come before the fields are touched: they belong to the sheet, which may have been
    // closed while the price list was open.
    if (!contesto || !p)
        co_return;
    f->descrizione->setText(p->descrizione);
    // A product with price 0 leaves the field empty for the user to fill in.
    f->prezzo->setText(p->prezzoUnitario == 0 ? QString() : NumeroItaliano::importoPerModifica(p->prezzoUnitario));
    f->aliquota->setText(QString::number(std::llround(p->aliquota)));
    // Assigned at each pick, also when the product has no code, so a code left by an earlier pick
    // cannot stay attached to another product.
    f->codice = p->codice.isEmpty() ? std::nullopt : std::optional<QString>(p->codice);
    f->aggiorna();
}

// The decimals of a number as typed (its shortest form).
int decimaliFoglio(double v)
{
    // The shortest form has the fewest digits that read back as the same double, so 0.1 is "0.1"
    // without binary noise. The 'f' format avoids exponents: 0.00000001 is counted as 8 decimals.
    const QString t = QString::number(v, 'f', QLocale::FloatingPointShortest);
    const qsizetype punto = t.indexOf(QLatin1Char('.'));
    // For "1.25" the size is 4 and the point is at 1, so 4 - 1 - 1 = 2 decimals. A whole number
    // has no point and gives 0.
    return punto < 0 ? 0 : int(t.size() - punto - 1);
}

// Reads the sheet into a line; marks the first unreadable field.
bool leggiFoglio(FoglioRiga &f)
{
    struct Campo {
        QLineEdit *e;
        QString nome;
    };
    // The order is relied on below: valori[0] is the quantity, valori[1] the price and valori[2]
    // the rate. The names are worded to follow "leggere" and "per" in the messages.
    const QList<Campo> campi{{f.quantita, QStringLiteral("la quantità")},
                             {f.prezzo, QStringLiteral("il prezzo")},
                             {f.aliquota, QStringLiteral("l'IVA %")}};
    // Marks a field, or clears its mark when the text is empty. A stylesheet does not notice a
    // changed dynamic property by itself, so unpolish and polish make the style look at the field
    // again.
    const auto segna = [&f](QLineEdit *e, const QString &testo) {
        e->setProperty("vtErrore", !testo.isEmpty());
        e->style()->unpolish(e);
        e->style()->polish(e);
        // Clearing ends here: the shared error label and the focus are changed only by a real
        // message.
        if (testo.isEmpty())
            return;
        f.errore->setText(testo);
        f.errore->setVisible(true);
        e->setFocus();
    };
    // Refused here with the words "Valida" would use, not only after it.
    if (f.fiscale && f.descrizione->text().trimmed().isEmpty()) {
        segna(f.descrizione, QStringLiteral("Riga ") + QString::number(f.numero) +
                                 QStringLiteral(": manca la descrizione. Scrivi la descrizione del bene o del "
                                                "servizio."));
        return false;
    }
    // Characters SdI cannot take, named where they are typed.
    if (f.fiscale) {
        // The code from the price list is checked together with the description. It has no field
        // of its own in the sheet, so the message is placed on the description.
        if (const auto m = FatturaNuovaStato::testoRigaNonAmmesso(f.numero, f.descrizione->text(), f.codice)) {
            segna(f.descrizione, *m);
            return false;
        }
    }
    // Reached when the description is acceptable, to remove a mark left by an earlier attempt.
    segna(f.descrizione, QString());
    QList<double> valori;
    // Stops at the first field that fails, so one message is shown at a time; the fields before it
    // have already had their marks cleared.
    for (const Campo &c : campi) {
        const std::optional<double> v = NumeroItaliano::leggi(c.e->text());
        if (!v) {
            segna(c.e, QStringLiteral("Non riesco a leggere ") + c.nome +
                           QStringLiteral(": scrivi un numero, "
                                          "per esempio 1,5."));
            return false;
        }
        // Beyond what an e-invoice carries: the totals would be wrong or "inf".
        if (!NumeroItaliano::entroFattura(*v)) {
            segna(c.e, NumeroItaliano::testoOltreFattura());
            return false;
        }
        // The file carries 8 decimals of a quantity or a price: more would be
        // written rounded, and the line would no longer be what it says.
        if (c.e != f.aliquota && decimaliFoglio(*v) > 8) {
            segna(c.e, QStringLiteral("Troppi decimali per ") + c.nome +
                           QStringLiteral(": la fattura elettronica ne porta al massimo 8."));
            return false;
        }
        segna(c.e, QString());
        valori << *v;
    }
    // Two acceptable factors can still give too large a product: 1,000,000 × 1,000,000 is
    // 1,000,000,000,000, above the 99,999,999,999.99 quoted in the message.
    if (!NumeroItaliano::entroFattura(valori[0] * valori[1])) {
        segna(f.prezzo, QStringLiteral("L'importo della riga (quantità × prezzo) supera il massimo di una fattura "
                                       "elettronica (99.999.999.999,99)."));
        return false;
    }
    RigaFattura r;
    // Stored as typed; trimming is used above only to decide whether the description is empty.
    r.descrizione = f.descrizione->text();
    r.quantita = valori[0];
    r.prezzoUnitario = valori[1];
    r.aliquota = valori[2];
    r.codice = f.codice;
    // A line with a rate other than 0 gets no natura, even if one was chosen earlier in the sheet.
    // At 0 a flat-rate issuer gets N1 with the expense box ticked and N2.2 without it; other
    // issuers get the dropdown's choice, which may still be empty.
    if (r.aliquota == 0)
        r.natura = f.forfettario ? std::optional<QString>(f.anticipata->isChecked() ? QStringLiteral("N1")
                                                                                    : QStringLiteral("N2.2"))
                                 : f.natura;
    // Assigned after the last check, so a failed attempt leaves no half-read line behind.
    f.riga = r;
    return true;
}

} // namespace

// Builds one row of the totals. The value label is named after the row's label, for example
// "fatturaTotImponibile", so changing a label also changes that object name.
QWidget *FatturaNuovaScreen::_rigaTot(const QString &etichetta, const QString &valore, bool bold)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 2, 0, 2);
    auto *e = vtEtichetta(etichetta, vtFont(bold ? 15 : 13, bold ? 800 : 400), bold ? Qt::white : VtColors::textDim());
    auto *v = vtEtichetta(valore, vtFont(bold ? 15 : 13, bold ? 800 : 600), Qt::white);
    v->setObjectName(QStringLiteral("fatturaTot") + etichetta);
    l->addWidget(e, 1);
    l->addWidget(v);
    return w;
}

// Replaces the whole card from m_st.righe. Row positions are built into the object names and the
// remove handlers, so this has to run after each change to the list for them to match it.
void FatturaNuovaScreen::_ridisegnaRighe()
{
    while (QLayoutItem *it = m_righe->takeAt(0)) {
        // widget() is null for items that are not widgets. A real widget is hidden now and deleted
        // later, so the old card does not show beside the new one in the meantime.
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *testata = new QHBoxLayout;
    testata->addWidget(new VtOcchiello(QStringLiteral("Righe del documento")));
    testata->addStretch(1);
    auto *aggiungi = new VtBottoneTenue(vtIcon(QStringLiteral("add")), QStringLiteral("Aggiungi"),
                                        [this] { spawn(_aggiungiRiga(), lcFatture(), QStringLiteral("[fattura]")); });
    aggiungi->setObjectName(QStringLiteral("fatturaAggiungiRiga"));
    testata->addWidget(aggiungi);
    col->addLayout(testata);

    // An empty document shows this hint, and the totals further down are left out.
    if (m_st.righe.isEmpty()) {
        auto *vuoto = vtEtichetta(QStringLiteral("Nessuna riga: aggiungi almeno una voce, è quella che fa il totale."),
                                  vtFont(12.5), VtColors::textMut());
        vuoto->setWordWrap(true);
        vuoto->setObjectName(QStringLiteral("fatturaNessunaRiga"));
        col->addWidget(vuoto);
    }
    for (int i = 0; i < m_st.righe.size(); ++i) {
        const RigaFattura &r = m_st.righe[i];
        auto *riga = new QWidget;
        riga->setObjectName(QStringLiteral("fatturaRiga%1").arg(i));
        auto *l = new QHBoxLayout(riga);
        l->setContentsMargins(0, 4, 0, 4);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        auto *desc = vtEtichetta(r.descrizione.isEmpty() ? QStringLiteral("(senza descrizione)") : r.descrizione,
                                 vtFont(13.5, 600), Qt::white);
        desc->setTextFormat(Qt::PlainText);
        // With the Ignored policy the layout disregards the label's width hint, so a long
        // description cannot push the amount and the remove button out of the card.
        desc->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        testi->addWidget(desc);
        // A fractional quantity keeps its decimals.
        auto *dett =
            vtEtichetta(NumeroItaliano::perModifica(r.quantita) + QStringLiteral(" × ") + euro2(r.prezzoUnitario) +
                            QStringLiteral(" · IVA ") + QString::number(std::llround(r.aliquota)) + QStringLiteral("%"),
                        vtFont(11.5), VtColors::textMut());
        dett->setTextFormat(Qt::PlainText);
        testi->addWidget(dett);
        l->addLayout(testi, 1);
        auto *importo = vtEtichetta(euro2(r.imponibile()), vtFont(13.5, 600), Qt::white);
        l->addWidget(importo);
        auto *togli = new QToolButton;
        togli->setObjectName(QStringLiteral("fatturaTogliRiga%1").arg(i));
        togli->setIcon(vtIcon(QStringLiteral("close"), VtColors::textMut()));
        togli->setAutoRaise(true);
        togli->setToolTip(QStringLiteral("Rimuovi"));
        // The handler keeps the position, not the line. Removing row 0 of three moves the others
        // to 0 and 1, which is why the rows are rebuilt afterwards with fresh positions.
        connect(togli, &QToolButton::clicked, this, [this, i] {
            m_st._rimuoviRiga(i);
            // Deferred to the event loop because the clicked button is part of the card being
            // replaced. Stamp duty and payment are redrawn as well, since they depend on the
            // lines.
            QTimer::singleShot(0, this, [this] {
                _ridisegnaRighe();
                _ridisegnaBollo();
                _ridisegnaPagamento();
            });
        });
        l->addWidget(togli);
        col->addWidget(riga);
    }
    if (!m_st.righe.isEmpty()) {
        auto *linea = new QFrame;
        linea->setFrameShape(QFrame::HLine);
        linea->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
        col->addWidget(linea);
        // Calculated anew from the lines at each redraw, so no stored total can fall out of step
        // with them.
        const TotaliFattura t = TotaliFattura::da(m_st.righe);
        col->addWidget(_rigaTot(QStringLiteral("Imponibile"), euro2(t.imponibile)));
        col->addWidget(_rigaTot(QStringLiteral("IVA"), euro2(t.imposta)));
        col->addWidget(_rigaTot(QStringLiteral("Totale"), euro2(t.totale()), true));
    }
    m_righe->addWidget(new GlassCard(w));
}

// Rebuilds the stamp-duty card, or leaves its place empty when no duty is due.
void FatturaNuovaScreen::_ridisegnaBollo()
{
    while (QLayoutItem *it = m_bollo->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    // Tested after the old card has been removed, so the card disappears as soon as a change to
    // the lines means the duty is no longer owed.
    if (!m_st._bolloDovuto())
        return;
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto *titolo = new QHBoxLayout;
    auto *icona = new QLabel;
    icona->setPixmap(vtIcon(QStringLiteral("receipt"), VtColors::amber()).pixmap(20, 20));
    titolo->addWidget(icona);
    titolo->addWidget(vtEtichetta(QStringLiteral("Imposta di bollo 2,00 euro"), vtFont(14, 700), Qt::white), 1);
    col->addLayout(titolo);
    auto *spiega =
        vtEtichetta(QStringLiteral("Su questo documento le operazioni senza IVA valgono ") + euro2(m_st._baseBollo()) +
                        QStringLiteral(": oltre 77,47 euro l'imposta di bollo da 2,00 euro è dovuta (DPR "
                                       "642/1972, allegato A, art. 13). Si assolve in modo virtuale, senza "
                                       "marca da bollo fisica."),
                    vtFont(12.5), VtColors::textDim());
    spiega->setWordWrap(true);
    col->addWidget(spiega);
    // Segment 0 means the issuer pays and segment 1 means the customer is charged; bolloAlCliente
    // is turned into that index here and the handler turns it back with i == 1. Reordering the
    // labels would need both changed.
    auto *scelta = new VtSegmenti({QStringLiteral("La pago io"), QStringLiteral("La addebito al cliente")}, {},
                                  m_st.bolloAlCliente ? 1 : 0, [this](int i) {
                                      m_st._scegliBollo(i == 1);
                                      // Deferred because this control sits in the card that the
                                      // redraw replaces. The lines are redrawn too: as the note
                                      // below explains, charging the customer adds a 2.00 euro
                                      // line and changes the total.
                                      QTimer::singleShot(0, this, [this] {
                                          _ridisegnaRighe();
                                          _ridisegnaBollo();
                                          _ridisegnaPagamento();
                                      });
                                  });
    scelta->setObjectName(QStringLiteral("fatturaBolloScelta"));
    col->addWidget(scelta);
    // The note describes the current choice. It needs no update in place, because a new choice
    // rebuilds the card.
    auto *nota = vtEtichetta(
        m_st.bolloAlCliente
            ? QStringLiteral("In fattura compare una riga \"Rimborso imposta di bollo assolta virtualmente\" da 2,00 "
                             "euro (natura N1, escluse ex art. 15 DPR 633/72): il cliente vede cosa paga e il totale "
                             "torna con le righe.")
            : QStringLiteral("Il bollo lo paga chi emette e NON entra nel totale della fattura. È il caso normale: il "
                             "riaddebito al cliente è una facoltà, non un obbligo."),
        vtFont(12), VtColors::textMut());
    nota->setWordWrap(true);
    col->addWidget(nota);
    if (m_st.bolloAlCliente) {
        auto *avviso = vtEtichetta(QStringLiteral("Quei 2,00 euro sono un tuo ricavo e concorrono all'imponibile: "
                                                  "fatti confermare dal commercialista come trattarli a reddito."),
                                   vtFont(12), VtColors::amber());
        avviso->setWordWrap(true);
        col->addWidget(avviso);
    }
    auto *card = new GlassCard(w);
    card->setObjectName(QStringLiteral("fatturaCardBollo"));
    m_bollo->addWidget(card);
}

// Builds the sheet around a shared FoglioRiga, waits for it to close, and only then changes the
// document. While the sheet is open nothing is written to m_st, so dismissing it leaves the
// invoice as it was.
QCoro::Task<void> FatturaNuovaScreen::_aggiungiRiga()
{
    QPointer<FatturaNuovaScreen> self(this);
    // Shared because this coroutine, the sheet's handlers and the price-list coroutine use the
    // same state and do not end in a fixed order.
    auto f = std::make_shared<FoglioRiga>();
    // Without a profile the issuer is treated as not flat-rate.
    f->forfettario = m_st.profilo && m_st.profilo->tipoSoggetto == TipoSoggetto::forfettario;
    f->fiscale = m_st._fiscale();
    // The position the new line will have, counted from 1: with three lines present it is 4. The
    // messages quote it.
    f->numero = int(m_st.righe.size()) + 1;

    auto *foglio = new QWidget;
    foglio->setObjectName(QStringLiteral("fatturaFoglioRiga"));
    auto *col = new QVBoxLayout(foglio);
    col->setContentsMargins(20, 18, 20, 20);
    col->setSpacing(12);
    auto *testata = new QHBoxLayout;
    testata->addWidget(vtEtichetta(QStringLiteral("Nuova riga"), vtFont(18, 800), Qt::white), 1);
    auto *listino = vtBottone(QStringLiteral("Da listino"), VtStileBottone::testo);
    listino->setObjectName(QStringLiteral("rigaDaListino"));
    listino->setIcon(vtIcon(QStringLiteral("inventory_2")));
    testata->addWidget(listino);
    col->addLayout(testata);

    f->descrizione = new QLineEdit;
    f->descrizione->setObjectName(QStringLiteral("rigaDescrizione"));
    col->addWidget(new VtCampo(QStringLiteral("Descrizione"), f->descrizione));
    auto *numeri = new QHBoxLayout;
    numeri->setSpacing(10);
    f->quantita = new QLineEdit(QStringLiteral("1"));
    f->quantita->setObjectName(QStringLiteral("rigaQuantita"));
    f->prezzo = new QLineEdit;
    f->prezzo->setObjectName(QStringLiteral("rigaPrezzo"));
    // A flat-rate issuer starts at 0, which makes the expense box visible; others start at 22 and
    // see neither the box nor the natura dropdown.
    f->aliquota = new QLineEdit(f->forfettario ? QStringLiteral("0") : QStringLiteral("22"));
    f->aliquota->setObjectName(QStringLiteral("rigaAliquota"));
    f->aliquota->setMaximumWidth(90);
    numeri->addWidget(new VtCampo(QStringLiteral("Quantità"), f->quantita), 1);
    numeri->addWidget(new VtCampo(QStringLiteral("Prezzo unit. €"), f->prezzo), 2);
    numeri->addWidget(new VtCampo(QStringLiteral("IVA %"), f->aliquota));
    col->addLayout(numeri);

    f->bloccoNatura = new QWidget;
    auto *ln = new QVBoxLayout(f->bloccoNatura);
    ln->setContentsMargins(0, 0, 0, 0);
    std::vector<std::pair<QString, QString>> voci;
    for (const auto &[codice, etichetta] : FatturaNuovaStato::nature())
        voci.emplace_back(codice, codice + QStringLiteral(" · ") + etichetta);
    // The handlers that only keep the sheet up to date hold the state weakly, so they do not
    // prolong its life; once it is gone lock() returns null and they do nothing. The two button
    // handlers below hold it strongly.
    std::weak_ptr<FoglioRiga> debole = f;
    // Starts with no choice made, so f->natura stays empty until the user picks an entry.
    f->sceltaNatura = new VtScelta<QString>(QString(), voci, [debole](QString codice) {
        if (auto p = debole.lock())
            p->natura = codice;
    });
    f->sceltaNatura->setObjectName(QStringLiteral("rigaNatura"));
    f->sceltaNatura->setPlaceholderText(QStringLiteral("Scegli la natura"));
    ln->addWidget(new VtCampo(QStringLiteral("Natura dell'operazione (obbligatoria)"), f->sceltaNatura));
    auto *aiuto = vtEtichetta(QStringLiteral("Con aliquota 0 la fattura deve dire PERCHÉ non c'è IVA: senza natura "
                                             "viene scartata."),
                              vtFont(11.5), VtColors::textMut());
    aiuto->setWordWrap(true);
    ln->addWidget(aiuto);
    col->addWidget(f->bloccoNatura);
    f->anticipata = new QCheckBox(QStringLiteral("Spesa anticipata per conto del cliente"));
    f->anticipata->setObjectName(QStringLiteral("rigaSpesaAnticipata"));
    f->anticipata->setToolTip(QStringLiteral("Natura N1: una spesa pagata in nome del cliente (per esempio un "
                                             "contributo unificato) non è un tuo ricavo e non conta per il bollo."));
    col->addWidget(f->anticipata);
    f->errore = erroreCampo();
    f->errore->setObjectName(QStringLiteral("rigaErrore"));
    col->addWidget(f->errore);
    // Called by hand once, because the starting rate was set before the textChanged handler below
    // was connected.
    f->aggiorna();
    // textChanged, unlike textEdited, also fires for setText, so a rate filled in from the price
    // list updates the sheet too. With foglio as the context the connection ends when the sheet is
    // destroyed.
    connect(f->aliquota, &QLineEdit::textChanged, foglio, [debole] {
        if (auto p = debole.lock())
            p->aggiorna();
    });
    // A character SdI cannot take is said as soon as it is typed or pasted.
    connect(f->descrizione, &QLineEdit::textChanged, foglio, [debole](const QString &testo) {
        // The character check matters only for a document that becomes an e-invoice; for others
        // the description is left alone while typing.
        auto p = debole.lock();
        if (!p || !p->fiscale)
            return;
        const QString m = testo_sdi::messaggioCaratteri(testo_sdi::caratteriNonAmmessi(testo),
                                                        QStringLiteral("alla riga ") + QString::number(p->numero));
        // A new message replaces whatever is shown. When the text is acceptable again the label is
        // hidden only if it begins like a character message, so an error about the quantity or the
        // price stays visible while the description is edited.
        if (!m.isEmpty()) {
            p->errore->setText(m);
            p->errore->setVisible(true);
        } else if (p->errore->text().startsWith(QLatin1String("Il carattere")) ||
                   p->errore->text().startsWith(QLatin1String("I caratteri"))) {
            p->errore->setVisible(false);
        }
    });

    auto *ok = vtBottone(QStringLiteral("Aggiungi"));
    ok->setObjectName(QStringLiteral("rigaAggiungi"));
    col->addWidget(ok);
    // If a field fails, the sheet stays open with its mark and message. On success the line is
    // already in f->riga, and the sheet closes with the result true.
    connect(ok, &QPushButton::clicked, foglio, [f, ok] {
        if (leggiFoglio(*f))
            VtModal::chiudiDa(ok, true);
    });
    QPointer<QWidget> contesto(foglio);
    // The price list runs as its own coroutine on top of the sheet; it gets the guarded pointer
    // because the sheet may close before it returns.
    connect(listino, &QPushButton::clicked, foglio,
            [contesto, f] { spawn(daListino(contesto, f), lcFatture(), QStringLiteral("[fattura]")); });

    const QVariant esito = co_await vtApriSheet(this, foglio);
    // self comes first, as the members below need a living screen. A sheet closed without a result
    // gives an invalid QVariant, which toBool reads as false.
    if (!self || !esito.toBool() || !f->riga)
        co_return;
    const RigaFattura riga = *f->riga;
    // The line enters the state before the redraws, which read it from there. A single line can
    // make stamp duty due and change what the payment card shows, so the three parts are redrawn
    // together.
    m_st._aggiungiRiga(riga);
    _ridisegnaRighe();
    _ridisegnaBollo();
    _ridisegnaPagamento();
    // Comes last, so the line is already in the document whatever happens to the offer.
    co_await _forseSalvaProdotto(riga);
}

// Offers to store the new line as a product when no product has its description. The line is taken
// by value, so the coroutine keeps its own copy across several waits.
QCoro::Task<void> FatturaNuovaScreen::_forseSalvaProdotto(RigaFattura riga)
{
    const QString descrizione = riga.descrizione.trimmed();
    // Without a description there is nothing to search for or to save.
    if (descrizione.isEmpty())
        co_return;
    QPointer<FatturaNuovaScreen> self(this);
    // Fetched while the screen is certainly alive and held in a QPointer, since the messenger may
    // be gone by the time there is something to say.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    try {
        const std::optional<ProdottoListino> esistente =
            co_await ListinoService::instance().cercaPerDescrizione(descrizione);
        // Two reasons to stop: the product is already in the price list, or the screen closed
        // during the search and the dialog would have no parent.
        if (esistente || !self)
            co_return;
    } catch (const std::exception &) {
        // The offer is an extra, so a failed search drops it without a message; the line itself
        // has already been added.
        co_return;
    }
    // Using this is fine here because self was tested after the last suspension and nothing has
    // been awaited since.
    auto *d = new VtDialog(this, QStringLiteral("Salvare nel listino?"));
    d->setObjectName(QStringLiteral("fatturaSalvaListino"));
    d->setTesto(QStringLiteral("Vuoi salvare \"") + descrizione +
                QStringLiteral("\" nel listino prodotti così non dovrai reinserirlo?"));
    d->aggiungiAzione(QStringLiteral("No"), QVariant(false), VtStileBottone::testo, QStringLiteral("listinoNo"));
    d->aggiungiAzione(QStringLiteral("Salva"), QVariant(true), VtStileBottone::pieno, QStringLiteral("listinoSalva"));
    const QVariant scelta = co_await d->run();
    // Closing the dialog without an answer counts as "No" when its result is not true.
    if (!scelta.toBool())
        co_return;
    // Only the description, price and rate are carried over; quantity and natura belong to this
    // invoice. No code is set here, and the confirmation shows the one in the record that salva
    // returns.
    ProdottoListino p;
    p.descrizione = descrizione;
    p.prezzoUnitario = riga.prezzoUnitario;
    p.aliquota = riga.aliquota;
    try {
        // The save uses no member of the screen, so it goes ahead even if the screen has closed in
        // the meantime; only the messages need self and msg.
        const ProdottoListino salvato = co_await ListinoService::instance().salva(p);
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Salvato nel listino (") + salvato.codice + QStringLiteral(") ✓"));
    } catch (const std::exception &e) {
        // A failed save is reported, unlike a failed search, because the user asked for it. The
        // invoice line is not affected.
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Non salvato: ") + userErrorText(e));
    }
}
