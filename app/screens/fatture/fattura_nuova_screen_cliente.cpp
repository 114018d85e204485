// The editor's customer block: the fields, the suggestions from the saved
// customers and the company register, and the registry picker.
#include "screens/fatture/fattura_nuova_screen.h"

#include "platform/spawn.h"
#include "screens/anagrafica/anagrafica_clienti_screen.h"
#include "services/profilo/company_service.h"
#include "utils/log_categorie.h"
#include "widgets/glass.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_maiuscole.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Keeps the characters that QChar::isDigit accepts, in their order, so "IT 01234-567890" gives
// "01234567890" and text without digits gives an empty string. _onDenomChanged passes both the
// typed text and the saved VAT numbers through it, so prefixes, spaces and dashes do not matter
// when the two are compared.
QString cifreFatturaNuovaCliente(const QString &t)
{
    QString out;
    for (const QChar c : t)
        if (c.isDigit())
            out += c;
    return out;
}

// The nested optional tells three outcomes apart: outer empty when the lookup threw, outer set
// with an empty inner when the register answered without a company, both set when it found one.
// The parameters are taken by value so the coroutine frame still owns them after the suspension.
QCoro::Task<void> cercaRegistro(QPointer<FatturaNuovaScreen> self, QString piva,
                                std::function<void(std::optional<std::optional<CompanyResult>>)> fine)
{
    std::optional<std::optional<CompanyResult>> esito;
    try {
        const std::optional<CompanyResult> r = co_await CompanyService::instance().perPiva(piva);
        // Wraps the answer even when r is empty, which keeps "no such company" distinct from a
        // failed lookup.
        esito = r;
    } catch (const std::exception &) {
        // The exception stops here, so the callback still runs and can take the waiting row away.
        esito.reset();
    }
    // The screen may have been destroyed while the lookup was suspended; the QPointer is then null
    // and the callback is skipped.
    if (self)
        fine(esito);
}

} // namespace

// Builds the card and keeps the suggestion layout in a member, so _ridisegnaSuggerimenti can later
// replace the rows alone and leave the field being typed in, with its cursor, untouched.
QWidget *FatturaNuovaScreen::_cardCliente()
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    auto *testata = new QHBoxLayout;
    testata->addWidget(new VtOcchiello(QStringLiteral("Cliente")));
    testata->addStretch(1);
    // The picker is a coroutine and a tap callback cannot await it, so it is handed to spawn with
    // the log category and tag.
    auto *daAnagrafica = new VtBottoneTenue(vtIcon(QStringLiteral("people")), QStringLiteral("Da anagrafica"), [this] {
        spawn(_scegliCliente(), lcFatture(), QStringLiteral("[fattura]"));
    });
    daAnagrafica->setObjectName(QStringLiteral("fatturaDaAnagrafica"));
    testata->addWidget(daAnagrafica);
    col->addLayout(testata);

    m_denominazione = _campo(QStringLiteral("fatturaDenominazione"), &FatturaNuovaStato::denominazione);
    // textEdited fires for the user's edits but not for setText, so filling this field from code
    // does not start another search.
    connect(m_denominazione, &QLineEdit::textEdited, this, &FatturaNuovaScreen::_onDenomChanged);
    col->addWidget(new VtCampo(QStringLiteral("Denominazione / Nome o P.IVA"), m_denominazione));
    auto *nota = vtEtichetta(QStringLiteral("Digita nome o P.IVA: cerco nei tuoi clienti e nel registro imprese."),
                             vtFont(11), VtColors::textMut());
    nota->setWordWrap(true);
    col->addWidget(nota);

    auto *sugg = new QWidget;
    m_suggerimenti = new QVBoxLayout(sugg);
    m_suggerimenti->setContentsMargins(0, 0, 0, 0);
    m_suggerimenti->setSpacing(4);
    col->addWidget(sugg);

    m_piva = _campo(QStringLiteral("fatturaPiva"), &FatturaNuovaStato::piva, true);
    m_codiceFiscale = _campo(QStringLiteral("fatturaCodiceFiscale"), &FatturaNuovaStato::codiceFiscale);
    vtSoloMaiuscole(m_codiceFiscale);
    m_indirizzo = _campo(QStringLiteral("fatturaIndirizzo"), &FatturaNuovaStato::indirizzo);
    m_cap = _campo(QStringLiteral("fatturaCap"), &FatturaNuovaStato::cap, true);
    m_comune = _campo(QStringLiteral("fatturaComune"), &FatturaNuovaStato::comune);
    m_provincia = _campo(QStringLiteral("fatturaProvincia"), &FatturaNuovaStato::provincia);
    m_codiceDestinatario = _campo(QStringLiteral("fatturaCodiceDestinatario"), &FatturaNuovaStato::codiceDestinatario);
    vtSoloMaiuscole(m_codiceDestinatario);
    m_pec = _campo(QStringLiteral("fatturaPec"), &FatturaNuovaStato::pec);

    auto *griglia = new QGridLayout;
    griglia->setHorizontalSpacing(12);
    griglia->setVerticalSpacing(10);
    // The grid has six columns and each row adds up to six: 3 + 3, then 6, then 1 + 4 + 1 for
    // postcode, town and province, then 3 + 3.
    griglia->addWidget(new VtCampo(QStringLiteral("P.IVA"), m_piva), 0, 0, 1, 3);
    griglia->addWidget(new VtCampo(QStringLiteral("Cod. fiscale"), m_codiceFiscale), 0, 3, 1, 3);
    griglia->addWidget(new VtCampo(QStringLiteral("Indirizzo"), m_indirizzo), 1, 0, 1, 6);
    griglia->addWidget(new VtCampo(QStringLiteral("CAP"), m_cap), 2, 0, 1, 1);
    griglia->addWidget(new VtCampo(QStringLiteral("Comune"), m_comune), 2, 1, 1, 4);
    griglia->addWidget(new VtCampo(QStringLiteral("Prov."), m_provincia), 2, 5, 1, 1);
    griglia->addWidget(new VtCampo(QStringLiteral("Cod. destinatario"), m_codiceDestinatario), 3, 0, 1, 3);
    griglia->addWidget(new VtCampo(QStringLiteral("PEC (opz.)"), m_pec), 3, 3, 1, 3);
    // Equal stretch makes the column spans above work as true proportions of the width.
    for (int c = 0; c < 6; ++c)
        griglia->setColumnStretch(c, 1);
    col->addLayout(griglia);
    return new GlassCard(w);
}

// Runs at each edit of the name field. Saved customers are matched at once from the state, while
// the register is asked only when the text holds exactly 11 digits and none of the matches already
// has that VAT number.
void FatturaNuovaScreen::_onDenomChanged(const QString &testo)
{
    const QString query = testo.trimmed().toLower();
    const QString numeri = cifreFatturaNuovaCliente(testo);
    // Blank text, spaces included, empties both lists and returns before any matching is done.
    if (query.isEmpty()) {
        m_st.suggeritiSalvati.clear();
        m_st.suggeritiRegistro.clear();
        m_st.cercaRegistro = false;
        _ridisegnaSuggerimenti();
        return;
    }
    m_st.suggeritiSalvati = m_st._corrispondenze(testo);
    // A register result belongs to a full number: deleting one digit of 11 leaves 10, so the
    // result and the waiting row go away.
    if (numeri.size() != 11) {
        m_st.suggeritiRegistro.clear();
        m_st.cercaRegistro = false;
    }
    // The comparison is on digits alone, so a customer saved as "IT01234567890" counts as found
    // when "01234567890" is typed and no register lookup is made.
    bool giaSalvato = false;
    for (const ClienteAnagrafica &c : m_st.suggeritiSalvati)
        giaSalvato = giaSalvato || (c.piva && cifreFatturaNuovaCliente(*c.piva) == numeri);
    if (numeri.size() == 11 && !giaSalvato) {
        // Both values are set before the coroutine is called, because a QCoro task starts running
        // at the call and its callback compares its own number with pivaCercata.
        m_st.pivaCercata = numeri;
        m_st.cercaRegistro = true;
        QPointer<FatturaNuovaScreen> self(this);
        spawn(cercaRegistro(self, numeri,
                            [self, numeri](std::optional<std::optional<CompanyResult>> esito) {
                                // Only the latest lookup may fill the row.
                                if (!self || self->m_st.pivaCercata != numeri)
                                    return;
                                // A failed lookup leaves the register list as it is, while an
                                // answer without a company empties it. In both cases the waiting
                                // row is removed below.
                                if (esito) {
                                    self->m_st.suggeritiRegistro.clear();
                                    if (*esito)
                                        self->m_st.suggeritiRegistro << **esito;
                                }
                                self->m_st.cercaRegistro = false;
                                self->_ridisegnaSuggerimenti();
                            }),
              lcFatture(), QStringLiteral("[fattura]"));
    }
    // Draws the saved matches straight away, with the waiting row if a lookup is pending; the
    // callback draws again when the answer comes.
    _ridisegnaSuggerimenti();
}

// Builds one tappable row for either source. The flag salvato picks the badge, the colour and the
// object name, so the two kinds can be told apart.
QWidget *FatturaNuovaScreen::_rigaSugg(const QString &nome, const QString &sottotitolo, bool salvato,
                                       std::function<void()> onTap)
{
    auto *testi = new QWidget;
    auto *col = new QVBoxLayout(testi);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto *n = vtEtichetta(nome.isEmpty() ? QStringLiteral("(senza nome)") : nome, vtFont(13.5, 600), Qt::white);
    // A QLabel left on automatic format would render a name containing tags as rich text; plain
    // text shows it as written.
    n->setTextFormat(Qt::PlainText);
    col->addWidget(n);
    if (!sottotitolo.isEmpty()) {
        auto *s = vtEtichetta(sottotitolo, vtFont(11.5), VtColors::textMut());
        s->setTextFormat(Qt::PlainText);
        col->addWidget(s);
    }
    testi->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *badge = new VtPillola(salvato ? QStringLiteral("salvato") : QStringLiteral("registro"),
                                salvato ? QColor(0x63, 0x5B, 0xFF) : VtColors::primary());
    auto *riga = new VtRiga({testi, badge}, salvato ? QColor(0x63, 0x5B, 0xFF) : VtColors::primary(), std::move(onTap));
    riga->setObjectName(salvato ? QStringLiteral("fatturaSuggSalvato") : QStringLiteral("fatturaSuggRegistro"));
    return riga;
}

// Rebuilds the rows from the state alone, so callers change m_st first and then call this.
void FatturaNuovaScreen::_ridisegnaSuggerimenti()
{
    // takeAt hands over the layout item but does not delete its widget, so both are disposed of
    // here. The widget is hidden at once and deleted later from the event loop. An empty layout
    // returns null and ends the loop.
    while (QLayoutItem *it = m_suggerimenti->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    // The tap handler captures its own copy of the customer, because the list it came from can be
    // cleared or replaced while the row still exists.
    for (const ClienteAnagrafica &c : m_st.suggeritiSalvati)
        m_suggerimenti->addWidget(
            _rigaSugg(c.denominazione, c.sottotitolo(), true, [this, c] { _applicaSuggerimento(c); }));
    // A register result is converted to a customer record when tapped, so both kinds of row go
    // through _applicaSuggerimento.
    for (const CompanyResult &r : m_st.suggeritiRegistro)
        m_suggerimenti->addWidget(_rigaSugg(r.ragioneSociale, r.sottotitolo(), false,
                                            [this, r] { _applicaSuggerimento(r.toClienteAnagrafica()); }));
    if (m_st.cercaRegistro) {
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("fatturaCercoRegistro"));
        auto *l = new QHBoxLayout(w);
        l->setContentsMargins(8, 4, 8, 4);
        l->addWidget(new VtSpinner(16));
        l->addWidget(vtEtichetta(QStringLiteral("Cerco nel registro imprese…"), vtFont(12), VtColors::textMut()), 1);
        m_suggerimenti->addWidget(w);
    }
}

// Writes the chosen customer to the state and empties the suggestions before the fields are
// refreshed, so the screen is brought in line with a state that is already complete.
void FatturaNuovaScreen::_applicaSuggerimento(const ClienteAnagrafica &c)
{
    m_st._prefillDaAnagrafica(c);
    m_st.suggeritiSalvati.clear();
    m_st.suggeritiRegistro.clear();
    m_st.cercaRegistro = false;
    _campiDaStato();
    // Deferred: the tapped row is one of those being removed.
    QTimer::singleShot(0, this, [this] { _ridisegnaSuggerimenti(); });
    // focusWidget returns null when no child has held the focus, hence the test.
    if (QWidget *f = focusWidget())
        f->clearFocus();
}

QCoro::Task<void> FatturaNuovaScreen::_scegliCliente()
{
    QPointer<FatturaNuovaScreen> self(this);
    const std::optional<ClienteAnagrafica> c = co_await AnagraficaClientiScreen::scegli(this);
    // The screen may have gone while the picker was open, so self is tested before m_st is
    // touched. Closing the picker without a choice leaves the customer as it was.
    if (!self || !c)
        co_return;
    m_st._prefillDaAnagrafica(*c);
    _campiDaStato();
}
