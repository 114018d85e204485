// The editor's card "Pagamento e note": method, account, payee, IBAN,
// terms with their due date or instalment plan, the paid switch, the note.
#include "screens/fatture/fattura_nuova_screen.h"
#include "utils/data_italiana.h"

#include "widgets/glass.h"
#include "widgets/vt_ui.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Uses the account's own label, or the label of its type when that is empty, followed by a middle
// dot and the account's description.
QString etichettaConto(const ContoPagamento &c)
{
    const QString nome = c.etichetta.isEmpty() ? TipoContoX::label(c.tipo) : c.etichetta;
    return nome + QStringLiteral(" · ") + c.descrizione();
}

} // namespace

// Creates the controls and connects them, leaving several labels without text: _ridisegnaPagamento
// has to run afterwards to fill them and to set what is visible. The handlers share one pattern,
// which is to write to m_st first and then redraw from it.
QWidget *FatturaNuovaScreen::_cardPagamento()
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(new VtOcchiello(QStringLiteral("Pagamento e note")));

    // The state is written before the redraw, because _ridisegnaPagamento pushes m_st.modalita
    // back into this control; the other way round it would restore the old choice.
    m_metodo = new VtScelta<QString>(m_st.modalita, FatturaNuovaStato::metodi(), [this](QString m) {
        m_st.modalita = m;
        _ridisegnaPagamento();
    });
    m_metodo->setObjectName(QStringLiteral("fatturaMetodo"));
    col->addWidget(new VtCampo(QStringLiteral("Metodo di pagamento"), m_metodo));
    m_notaStornato = vtEtichetta(QStringLiteral("Stornato: nessun pagamento monetario (il documento non riporta "
                                                "IBAN/scadenze)."),
                                 vtFont(11.5), VtColors::textMut());
    m_notaStornato->setWordWrap(true);
    col->addWidget(m_notaStornato);

    auto *conto = new QWidget;
    // Just the empty place for the account selector, which _ridisegnaPagamento builds again on
    // each call.
    m_conto = new QVBoxLayout(conto);
    m_conto->setContentsMargins(0, 0, 0, 0);
    col->addWidget(conto);

    m_beneficiario = _campo(QStringLiteral("fatturaBeneficiario"), &FatturaNuovaStato::beneficiario);
    col->addWidget(new VtCampo(QStringLiteral("Beneficiario (chi riceve il pagamento)"), m_beneficiario));
    m_iban = _campo(QStringLiteral("fatturaIban"), &FatturaNuovaStato::iban);
    // This is a hint to input methods such as on-screen keyboards; it does not convert the text.
    m_iban->setInputMethodHints(Qt::ImhUppercaseOnly);
    // The redraw reads m_st.iban and not the field. Qt calls slots in the order they were
    // connected, so anything _campo attached to this signal runs before this handler.
    connect(m_iban, &QLineEdit::textEdited, this, [this] { _ridisegnaPagamento(); });
    col->addWidget(new VtCampo(QStringLiteral("IBAN (per bonifico)"), m_iban));
    m_erroreIban = vtEtichetta(QString(), vtFont(11.5), VtColors::error());
    m_erroreIban->setObjectName(QStringLiteral("fatturaErroreIban"));
    m_erroreIban->setTextFormat(Qt::PlainText);
    m_erroreIban->setWordWrap(true);
    col->addWidget(m_erroreIban);

    // pianoCambiato is called between the new value and the redraw, since the redraw reads the
    // instalment summary and the due date from the state.
    m_termine = new VtScelta<QString>(m_st.termine, FatturaNuovaStato::termini(), [this](QString t) {
        m_st.termine = t;
        m_st.pianoCambiato();
        _ridisegnaPagamento();
    });
    m_termine->setObjectName(QStringLiteral("fatturaTermine"));
    col->addWidget(new VtCampo(QStringLiteral("Termini di pagamento"), m_termine));

    // The instalment fields share one parent widget, so choosing or leaving "rate" shows or hides
    // them with a single call.
    m_bloccoRate = new QWidget;
    auto *lr = new QVBoxLayout(m_bloccoRate);
    lr->setContentsMargins(0, 0, 0, 0);
    lr->setSpacing(6);
    auto *campi = new QHBoxLayout;
    campi->setSpacing(12);
    m_nRate = _campo(QStringLiteral("fatturaNRate"), &FatturaNuovaStato::nRate, true);
    m_nRate->setMaximumWidth(120);
    m_ogniGiorni = _campo(QStringLiteral("fatturaOgniGiorni"), &FatturaNuovaStato::ogniGiorni, true);
    // Either field changes the plan, so both have the same handler. It listens to textEdited, and
    // a setText from code does not trigger it.
    for (QLineEdit *e : {m_nRate, m_ogniGiorni})
        connect(e, &QLineEdit::textEdited, this, [this] {
            m_st.pianoCambiato();
            _ridisegnaPagamento();
        });
    campi->addWidget(new VtCampo(QStringLiteral("N. rate"), m_nRate));
    campi->addWidget(new VtCampo(QStringLiteral("Ogni (giorni)"), m_ogniGiorni), 1);
    lr->addLayout(campi);
    auto *sotto = new QHBoxLayout;
    m_fineMese = new QCheckBox(QStringLiteral("Fine mese"));
    m_fineMese->setObjectName(QStringLiteral("fatturaFineMese"));
    // Set before the signal is connected, so the starting value does not count as a change of the
    // plan.
    m_fineMese->setChecked(m_st.rateFineMese);
    // toggled also fires when setChecked changes the value. The handler stores the new value
    // first, so the setChecked inside the redraw finds it already in place and emits nothing;
    // redrawing first would flip the box back.
    connect(m_fineMese, &QCheckBox::toggled, this, [this](bool on) {
        m_st.rateFineMese = on;
        m_st.pianoCambiato();
        _ridisegnaPagamento();
    });
    sotto->addWidget(m_fineMese);
    m_riepilogo = vtEtichetta(QString(), vtFont(12), VtColors::textMut());
    m_riepilogo->setObjectName(QStringLiteral("fatturaRiepilogoRate"));
    m_riepilogo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sotto->addWidget(m_riepilogo, 1);
    lr->addLayout(sotto);
    col->addWidget(m_bloccoRate);

    m_scadenza = vtEtichetta(QString(), vtFont(12), VtColors::textMut());
    m_scadenza->setObjectName(QStringLiteral("fatturaScadenza"));
    col->addWidget(m_scadenza);

    m_giaPagata = new QCheckBox(QStringLiteral("Già pagata / incassata"));
    m_giaPagata->setObjectName(QStringLiteral("fatturaGiaPagata"));
    // As above, the state is updated before the redraw, which may set giaPagata back to false if
    // the switch is not on offer.
    connect(m_giaPagata, &QCheckBox::toggled, this, [this](bool on) {
        m_st.giaPagata = on;
        _ridisegnaPagamento();
    });
    col->addWidget(m_giaPagata);
    // Kept in a local variable, so the redraw finds this label again by its object name; renaming
    // it here means renaming it there.
    auto *sottotitoloPagata = vtEtichetta(QString(), vtFont(11.5), VtColors::textMut());
    sottotitoloPagata->setObjectName(QStringLiteral("fatturaGiaPagataNota"));
    col->addWidget(sottotitoloPagata);

    // The text goes in through the constructor, before the connection below, so building the card
    // does not write the note back.
    m_note = new QPlainTextEdit(m_st.note);
    m_note->setObjectName(QStringLiteral("fatturaNote"));
    m_note->setFixedHeight(64);
    // The page's scroll-area rule would leave the note without its box.
    m_note->setStyleSheet(QStringLiteral("#fatturaNote { background-color: rgba(255,255,255,15); border: 1px solid "
                                         "rgba(255,255,255,41); border-radius: 14px; }"
                                         "#fatturaNote:focus { border: 2px solid #FF5E9C; }"));
    // textChanged carries no text, so the handler reads the whole note from the widget at each
    // change.
    connect(m_note, &QPlainTextEdit::textChanged, this, [this] { m_st.note = m_note->toPlainText(); });
    col->addWidget(new VtCampo(QStringLiteral("Note / causale"), m_note));
    return new GlassCard(w);
}

// Brings the card in line with m_st. It is called after changes to the payment data and also when
// the document's lines change, so anything shown here that depends on other parts of the editor
// has to be read again on each call.
void FatturaNuovaScreen::_ridisegnaPagamento()
{
    // Without the method control the card has not been built yet, and there is nothing to update.
    if (!m_metodo)
        return;
    m_metodo->setValore(m_st.modalita);
    m_termine->setValore(m_st.termine);
    m_notaStornato->setVisible(m_st._stornato());

    // The account selector only when there is a choice to make.
    while (QLayoutItem *it = m_conto->takeAt(0)) {
        // Deletion is deferred because this redraw can be started by the selector's own callback,
        // which must be able to finish before its widget is destroyed.
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    if (m_st.conti.size() >= 2) {
        std::vector<std::pair<QString, QString>> voci;
        for (const ContoPagamento &c : m_st.conti)
            voci.emplace_back(c.id, etichettaConto(c));
        // QList::value returns a default account when the index is out of range, so the selected
        // id is then empty and no element outside the list is read.
        const QString scelto = m_st.conti.value(m_st._indiceConto()).id;
        // Choosing an account can change other payment data, so the fields are refreshed from the
        // state before the card is redrawn.
        auto *sel = new VtScelta<QString>(scelto, voci, [this](QString id) {
            m_st._scegliConto(id);
            _campiDaStato();
            _ridisegnaPagamento();
        });
        sel->setObjectName(QStringLiteral("fatturaConto"));
        m_conto->addWidget(new VtCampo(QStringLiteral("Dove ti pagano"), sel));
    }

    // No message from the check becomes an empty text, and an empty text hides the label, so no
    // gap is left under the field.
    m_erroreIban->setText(IbanCheck::errore(m_st.iban).value_or(QString()));
    m_erroreIban->setVisible(!m_erroreIban->text().isEmpty());

    // The instalment block and the single due date exclude each other: with "rate" the block is
    // shown and the date line hidden, with other terms the reverse.
    const bool rate = m_st.termine == QLatin1String("rate");
    m_bloccoRate->setVisible(rate);
    m_fineMese->setChecked(m_st.rateFineMese);
    m_riepilogo->setText(m_st._riepilogoRate());
    m_scadenza->setVisible(!rate);
    // The text is set even while the line is hidden. A credit note gets a sentence in place of a
    // date.
    m_scadenza->setText(m_st._notaCredito()
                            ? QStringLiteral("Nota di credito: nessuna scadenza di pagamento.")
                            : QStringLiteral("Scadenza: ") + DataItaliana::testo(m_st._scadenzaMostrata().date()));

    // The flag is dropped before the switch and its note are updated. If the user ticks it and
    // then makes a choice for which it is not offered, the hidden switch cannot keep the invoice
    // marked as paid.
    const bool offrePagata = m_st._offrePagata();
    if (!offrePagata)
        m_st.giaPagata = false;
    m_giaPagata->setVisible(offrePagata);
    {
        // Without the blocker a changed value would emit toggled, whose handler calls this method
        // again. The braces end the block right after setChecked, so the user's next click is
        // heard.
        const QSignalBlocker blocca(m_giaPagata);
        m_giaPagata->setChecked(m_st.giaPagata);
    }
    // The label is looked up by name; findChild returns null if it is not there, and the step is
    // skipped.
    if (auto *nota = findChild<QLabel *>(QStringLiteral("fatturaGiaPagataNota"))) {
        nota->setVisible(offrePagata);
        // The date shown is the document's own, m_st.data, not today's.
        nota->setText(m_st.giaPagata ? QStringLiteral("La fattura verrà segnata come incassata (") +
                                           DataItaliana::testo(m_st.data.date()) + QStringLiteral(").")
                                     : QStringLiteral("Attiva se il cliente ha già pagato questa fattura."));
    }
}
