/*
 * Builds the form for one price-list product, checks what was typed and stores it through
 * ListinoService. _campiDa turns the product into the opening texts, and _leggi turns the texts
 * back into a product or into a refusal that names the field to fix. _salva joins the two ends: it
 * reads the widgets, waits for the service, then closes the enclosing sheet or runs the callback
 * given at construction. Both conversions are static and touch no widget. After the wait the form
 * may be gone, so nothing there uses a member before checking for that.
 */
#include "screens/anagrafica/form_prodotto.h"

#include "services/anagrafica/listino_service.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ui.h"

#include "error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QLineEdit *campoFormProdotto(const QString &nome, const QString &testo)
{
    auto *e = new QLineEdit(testo);
    e->setObjectName(nome);
    return e;
}

} // namespace

FormProdotto::FormProdotto(std::optional<ProdottoListino> prodotto, std::function<void()> onSalvato, QWidget *parent)
    : QWidget(parent), m_prodotto(std::move(prodotto)), m_onSalvato(std::move(onSalvato))
{
    setObjectName(QStringLiteral("formProdotto"));
    // Reads the member, not the parameter, which has already been moved from.
    const Campi iniziali = _campiDa(m_prodotto);

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    auto *titolo = vtEtichetta(m_prodotto ? QStringLiteral("Modifica prodotto") : QStringLiteral("Nuovo prodotto"),
                               vtFont(18, 800), Qt::white, this);
    titolo->setObjectName(QStringLiteral("formProdottoTitolo"));
    l->addWidget(titolo);
    if (m_prodotto) {
        auto *codice =
            vtEtichetta(QStringLiteral("Codice ") + m_prodotto->codice, vtFont(12), VtColors::textMut(), this);
        codice->setObjectName(QStringLiteral("formProdottoCodice"));
        l->addWidget(codice);
    }

    m_descrizione = new QPlainTextEdit(iniziali.descrizione);
    m_descrizione->setObjectName(QStringLiteral("prodottoDescrizione"));
    m_descrizione->setTabChangesFocus(true);
    // One or two lines of text.
    const int riga = QFontMetrics(m_descrizione->font()).lineSpacing();
    m_descrizione->setFixedHeight(2 * riga + 22);
    l->addWidget(new VtCampo(QStringLiteral("Descrizione prodotto / servizio"), m_descrizione));

    auto *riga1 = new QHBoxLayout;
    riga1->setSpacing(10);
    m_prezzo = campoFormProdotto(QStringLiteral("prodottoPrezzo"), iniziali.prezzo);
    m_prezzo->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_aliquota = campoFormProdotto(QStringLiteral("prodottoAliquota"), iniziali.aliquota);
    m_aliquota->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    riga1->addWidget(new VtCampo(QStringLiteral("Prezzo unit. €"), m_prezzo), 2);
    riga1->addWidget(new VtCampo(QStringLiteral("IVA %"), m_aliquota), 1);
    l->addLayout(riga1);

    m_unita = campoFormProdotto(QStringLiteral("prodottoUnita"), iniziali.unita);
    l->addWidget(new VtCampo(QStringLiteral("Unità di misura (opz., es. pz, ore)"), m_unita));

    m_salva = new VtBusyButton(QStringLiteral("Salva prodotto"), this);
    m_salva->setObjectName(QStringLiteral("prodottoSalva"));
    connect(m_salva, &QPushButton::clicked, this, [this] { _salva(); });
    // Return saves from the single-line fields only; in the description it starts a new line.
    for (QLineEdit *e : {m_prezzo, m_aliquota, m_unita})
        connect(e, &QLineEdit::returnPressed, this, [this] {
            // Return does not pass through the button, so the flag is what stops a second save
            // while the first is still waiting.
            if (!m_salvataggio)
                _salva();
        });
    l->addSpacing(4);
    l->addWidget(m_salva);
}

FormProdotto::Campi FormProdotto::_campiDa(const std::optional<ProdottoListino> &p)
{
    // The price of a new product stays empty, so _leggi refuses it until the user types one.
    if (!p)
        return {QString(), QString(), QStringLiteral("22"), QString()};
    return {p->descrizione, NumeroItaliano::importoPerModifica(p->prezzoUnitario),
            NumeroItaliano::perModifica(p->aliquota), p->unitaMisura.value_or(QString())};
}

FormProdotto::Lettura FormProdotto::_leggi(const Campi &c, const std::optional<ProdottoListino> &originale)
{
    // The checks follow the order of the fields on screen and stop at the first failure, so the
    // user gets one message at a time.
    if (c.descrizione.trimmed().isEmpty())
        return {std::nullopt, QStringLiteral("Inserisci la descrizione."), QStringLiteral("prodottoDescrizione")};
    // An unreadable or missing number is refused: storing 0 or 22 in its
    // place would put a wrong price on the next invoice.
    const auto prezzo = NumeroItaliano::leggi(c.prezzo);
    if (!prezzo)
        return {std::nullopt,
                c.prezzo.trimmed().isEmpty() ? QStringLiteral("Inserisci il prezzo unitario.")
                                             : QStringLiteral("Prezzo non valido: scrivilo come 1.234,50."),
                QStringLiteral("prodottoPrezzo")};
    if (!NumeroItaliano::entroFattura(*prezzo))
        return {std::nullopt, NumeroItaliano::testoOltreFattura(), QStringLiteral("prodottoPrezzo")};
    const auto aliquota = NumeroItaliano::leggi(c.aliquota);
    // The missing value is tested first because the comparisons read it. Both ends are allowed: 0
    // and 100 pass, -1 and 101 are refused.
    if (!aliquota || *aliquota < 0 || *aliquota > 100)
        return {std::nullopt,
                c.aliquota.trimmed().isEmpty() ? QStringLiteral("Inserisci l'aliquota IVA.")
                                               : QStringLiteral("Aliquota IVA non valida: scrivila come 22 o 4,5."),
                QStringLiteral("prodottoAliquota")};
    ProdottoListino p;
    // Id and code have no input field; a new product leaves them at their defaults.
    if (originale) {
        p.id = originale->id;
        p.codice = originale->codice;
    }
    p.descrizione = c.descrizione;
    p.prezzoUnitario = *prezzo;
    p.aliquota = *aliquota;
    p.unitaMisura = c.unita;
    return {p, QString(), QString()};
}

FormProdotto::Campi FormProdotto::campi() const
{
    return {m_descrizione->toPlainText(), m_prezzo->text(), m_aliquota->text(), m_unita->text()};
}

QCoro::Task<void> FormProdotto::_salva()
{
    // Both pointers are taken before the wait, because afterwards the form may no longer exist to
    // look up its messenger.
    QPointer<FormProdotto> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const Lettura letto = _leggi(campi(), m_prodotto);
    if (!letto.prodotto) {
        if (msg)
            msg->showSnackBar(letto.errore);
        // The lookup goes by objectName, so the names returned by _leggi must match those set in
        // the constructor.
        if (auto *w = findChild<QWidget *>(letto.campo))
            w->setFocus();
        co_return;
    }
    // Set before the first wait, so no second call can slip in between the reading and the lock.
    m_salvataggio = true;
    m_salva->setBusy(true);
    try {
        co_await ListinoService::instance().salva(*letto.prodotto);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // A failed save unlocks the form and leaves the typed texts in place for another try.
        m_salvataggio = false;
        m_salva->setBusy(false);
        if (msg)
            msg->showSnackBar(QStringLiteral("Errore: ") + userErrorText(e));
        co_return;
    }
    if (!self)
        co_return;
    // The sheet is closing, so the form stays locked and cannot save twice.
    if (!m_onSalvato) {
        VtModal::chiudiDa(this, true);
        co_return;
    }
    // Here the form stays open for further edits. It is unlocked before the callback, since its
    // members may be gone afterwards.
    m_salvataggio = false;
    m_salva->setBusy(false);
    // The callback may rebuild the pane and delete this form.
    const auto onSalvato = m_onSalvato;
    onSalvato();
}
