/*
 * Shows and edits the payment data that documents start from: beneficiary, method, terms and the
 * list of accounts to be paid on. _carica reads them from the services into the page's members,
 * and ricostruisci then draws the error view, the waiting view or the column of fields built by
 * _colonna. Edits stay in memory: the drop-downs write their key to a member, the beneficiary
 * lives in its own line edit, and the account dialog fills a shared record that _modificaConto
 * merges into m_conti. _salva is the one step that writes to the services. The work runs in
 * coroutines that can outlast the page, so after an await they test a QPointer to it before
 * touching a member.
 */
#include "screens/profilo/profilo_fatturazione_screen.h"

#include "screens/profilo/profilo_comuni.h"

#include "screens/profilo/logo_aziendale.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fisco/profilo_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/errore_caricamento.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

// Exact, case-sensitive search by key. _carica uses it to accept a stored key only if the
// drop-down offers it.
bool contiene(const QList<ProfiloFatturazioneScreen::Voce> &voci, const QString &chiave)
{
    for (const auto &v : voci)
        if (v.first == chiave)
            return true;
    return false;
}

std::vector<std::pair<QString, QString>> comeVoci(const QList<ProfiloFatturazioneScreen::Voce> &voci)
{
    // An iterator doesn't convert to a pair, so the braces pick the vector's range constructor.
    // The order of the list is kept, and with it the order of the drop-down.
    return {voci.begin(), voci.end()};
}

// One account of the list: icon, name (bold) with the "predefinito" tag,
// the description under it and a chevron; the default one has an accent
// border. Tappable as a whole.
class RigaConto : public VtToccabile {
public:
    // Takes what it shows from c at construction and never refreshes it; after a change
    // aggiornaConti builds new rows.
    RigaConto(const ContoPagamento &c, QWidget *parent = nullptr) : VtToccabile(parent), m_predefinito(c.predefinito)
    {
        setObjectName(QStringLiteral("contoRiga"));
        setProperty("contoId", c.id);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(14, 10, 12, 10);
        l->setSpacing(12);
        l->addWidget(vtEtichettaIcona(TipoContoX::isCarta(c.tipo) ? QStringLiteral("credit_card")
                                                                  : QStringLiteral("account_balance"),
                                      22, VtColors::textDim()),
                     0, Qt::AlignVCenter);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        auto *riga = new QHBoxLayout;
        riga->setSpacing(8);
        // A name that is empty or only blanks falls back to the label of the account type, so the
        // row always has a bold line to start with.
        const QString nome = c.etichetta.trimmed().isEmpty() ? TipoContoX::label(c.tipo) : c.etichetta;
        auto *n = vtTesto(nome, vtFont(14, 700), Qt::white);
        n->setObjectName(QStringLiteral("contoNome"));
        n->setWordWrap(false);
        riga->addWidget(n);
        if (c.predefinito) {
            auto *tag = new VtPillola(QStringLiteral("predefinito"), VtColors::accent());
            tag->setObjectName(QStringLiteral("contoPredefinito"));
            riga->addWidget(tag);
        }
        riga->addStretch(1);
        testi->addLayout(riga);
        auto *d = vtTesto(c.descrizione(), vtFont(12.5), VtColors::textDim());
        d->setObjectName(QStringLiteral("contoDescrizione"));
        testi->addWidget(d);
        // Adding the column to the row's own layout is what makes the texts and the tag children
        // of the row; the loop below finds them only because it comes after this.
        l->addLayout(testi, 1);
        l->addWidget(vtEtichettaIcona(QStringLiteral("chevron_right"), 20, VtColors::textMut()), 0, Qt::AlignVCenter);
        // The labels would otherwise receive the mouse before the row does. findChildren goes down
        // through all descendants, so a widget added after this loop would not be covered by it.
        for (QWidget *w : findChildren<QWidget *>())
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The vertical policy is Fixed, so this hint sets the row's height: it follows the texts in
    // the layout.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // A pen is centred on its path, so the 0.75 inset is half of the 1.5 border: the thicker
        // stroke of the default account ends right at the widget's edge instead of being cut.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
        // The fill depends on the hover state at the time of painting, so the row has to be
        // repainted when the mouse enters or leaves.
        p.fillPath(forma, underMouse() ? VtColors::white(0.08) : VtColors::white(0.05));
        p.setPen(QPen(m_predefinito ? VtColors::alpha(VtColors::accent(), 0.7) : VtColors::glassBorder(),
                      m_predefinito ? 1.5 : 1));
        p.drawPath(forma);
    }

private:
    bool m_predefinito;
};

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_profilo_fatturazione_screen {
// The content of the account dialog. Its values live in a shared record
// that outlives the dialog (which deletes itself when it closes).
class ContenutoConto : public QWidget {
public:
    // Each input writes to the shared record as it changes, so there is no collecting step when
    // the dialog closes. Cancelling needs no undo either: the record is a copy, and _modificaConto
    // drops it.
    ContenutoConto(std::shared_ptr<ProfiloFatturazioneScreen::DatiConto> dati, QWidget *parent = nullptr)
        : QWidget(parent), m_dati(std::move(dati))
    {
        setObjectName(QStringLiteral("contoDialogo"));
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);

        std::vector<std::pair<TipoConto, QString>> tipi;
        for (TipoConto t : TipoContoX::valori())
            tipi.emplace_back(t, TipoContoX::label(t));
        auto *tipo = new VtScelta<TipoConto>(m_dati->tipo, tipi, [this](TipoConto t) {
            m_dati->tipo = t;
            aggiorna();
        });
        tipo->setObjectName(QStringLiteral("contoTipo"));
        l->addWidget(new VtCampo(QStringLiteral("Tipo"), tipo));

        auto *nome = new QLineEdit(m_dati->nome);
        nome->setObjectName(QStringLiteral("contoNome"));
        connect(nome, &QLineEdit::textChanged, this, [this](const QString &t) { m_dati->nome = t; });
        l->addWidget(new VtCampo(QStringLiteral("Nome (es. Conto principale)"), nome));

        auto *intestatario = new QLineEdit(m_dati->intestatario);
        intestatario->setObjectName(QStringLiteral("contoIntestatario"));
        connect(intestatario, &QLineEdit::textChanged, this, [this](const QString &t) { m_dati->intestatario = t; });
        l->addWidget(new VtCampo(QStringLiteral("Intestatario"), intestatario));

        m_iban = new QLineEdit(m_dati->iban);
        m_iban->setObjectName(QStringLiteral("contoIban"));
        // textEdited fires for what the user types and not for setText, so the correction below
        // doesn't call this handler again.
        connect(m_iban, &QLineEdit::textEdited, this, [this](const QString &t) {
            // Letters typed in capitals, the cursor where it was.
            const QString maiuscolo = t.toUpper();
            if (maiuscolo != t) {
                // setText moves the cursor to the end. Typing x after the T of "IT60" gives
                // "ITx60" with the cursor at 3; the new text would leave it at 5, and the saved
                // position puts it back at 3.
                const int pos = m_iban->cursorPosition();
                m_iban->setText(maiuscolo);
                m_iban->setCursorPosition(pos);
            }
        });
        // textChanged also fires for setText, so the record and the error follow the capitalised
        // text too. It isn't emitted for the text passed to the constructor: an IBAN already
        // stored is judged only once it changes.
        connect(m_iban, &QLineEdit::textChanged, this, [this](const QString &t) {
            m_dati->iban = t;
            m_errore = IbanCheck::errore(t);
            aggiorna();
        });
        m_campoIban = new VtCampo(QStringLiteral("IBAN"), m_iban);
        l->addWidget(m_campoIban);
        m_erroreIban = vtTesto(QString(), vtFont(12), VtColors::error(), this);
        m_erroreIban->setObjectName(QStringLiteral("contoIbanErrore"));
        l->addWidget(m_erroreIban);
        auto *estero = vtTesto(QStringLiteral("Anche estero"), vtFont(11.5), VtColors::textMut(), this);
        l->addWidget(estero);

        // The card-only part sits in one widget so that aggiorna can show or hide it whole. Hiding
        // it leaves ultime4 in the record, so switching the type back and forth in the dialog
        // doesn't lose the digits.
        m_carta = new QWidget(this);
        auto *cl = new QVBoxLayout(m_carta);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(6);
        auto *ultime = new QLineEdit(m_dati->ultime4);
        ultime->setObjectName(QStringLiteral("contoUltime4"));
        ultime->setMaxLength(4);
        ultime->setInputMethodHints(Qt::ImhDigitsOnly);
        connect(ultime, &QLineEdit::textChanged, this, [this](const QString &t) { m_dati->ultime4 = t; });
        cl->addWidget(new VtCampo(QStringLiteral("Ultime 4 cifre"), ultime));
        cl->addWidget(
            vtTesto(QStringLiteral("Il numero completo della carta non serve e non viene salvato: per ricevere "
                                   "un bonifico basta l'IBAN."),
                    vtFont(11.5), VtColors::textMut()));
        l->addWidget(m_carta);
        // aggiorna uses m_campoIban, m_erroreIban and m_carta without testing them, so its first
        // call has to wait until they have been created.
        aggiorna();
    }

    // The button comes from the dialog, which needs this content first, so it is handed over
    // afterwards. aggiorna runs again to give it the state that matches the current error.
    void setSalva(QPushButton *salva)
    {
        m_salva = salva;
        aggiorna();
    }

private:
    // Brings the caption, the card part, the error line and the save button in line with the type
    // and m_errore. It can be called any number of times, as it only sets states and never toggles
    // them.
    void aggiorna()
    {
        const bool carta = TipoContoX::isCarta(m_dati->tipo);
        // Takes the first label found inside the field as its caption; a further label placed
        // before it in VtCampo would be renamed in its stead.
        if (auto *etichetta = m_campoIban->findChild<QLabel *>())
            etichetta->setText(carta ? QStringLiteral("IBAN (se la carta ne ha uno)") : QStringLiteral("IBAN"));
        m_carta->setVisible(carta);
        m_erroreIban->setText(m_errore.value_or(QString()));
        m_erroreIban->setVisible(m_errore.has_value());
        // Still null during construction, until setSalva is called. An error blocks saving, while
        // cancelling and deleting stay possible.
        if (m_salva)
            m_salva->setEnabled(!m_errore);
    }

    std::shared_ptr<ProfiloFatturazioneScreen::DatiConto> m_dati;
    std::optional<QString> m_errore; // none when the dialog opens
    QLineEdit *m_iban = nullptr;
    VtCampo *m_campoIban = nullptr;
    QLabel *m_erroreIban = nullptr;
    QWidget *m_carta = nullptr;
    QPushButton *m_salva = nullptr;
};
} // namespace detail_profilo_fatturazione_screen
using detail_profilo_fatturazione_screen::ContenutoConto;

// The first of each pair is the key that is stored, the second the text shown. Removing a key
// makes _carica fall back to "MP05" for data that still hold it; "MP05" itself must stay, as it is
// the default there and in _colonna. The static list is built on the first call, so the reference
// stays valid.
const QList<ProfiloFatturazioneScreen::Voce> &ProfiloFatturazioneScreen::metodiPagamento()
{
    static const QList<Voce> voci{
        {QStringLiteral("MP05"), QStringLiteral("Bonifico")},
        {QStringLiteral("MP01"), QStringLiteral("Contanti")},
        {QStringLiteral("MP08"), QStringLiteral("Carta")},
    };
    return voci;
}

// Works as metodiPagamento does, with "immediata" as the key that must stay because the defaults
// refer to it.
const QList<ProfiloFatturazioneScreen::Voce> &ProfiloFatturazioneScreen::terminiPagamento()
{
    static const QList<Voce> voci{
        {QStringLiteral("immediata"), QStringLiteral("Immediata")},
        {QStringLiteral("30fm"), QStringLiteral("30 gg fine mese")},
        {QStringLiteral("45"), QStringLiteral("45 gg")},
        {QStringLiteral("60fm"), QStringLiteral("60 gg fine mese")},
        {QStringLiteral("90fm"), QStringLiteral("90 gg fine mese")},
        {QStringLiteral("rate"), QStringLiteral("Rate")},
    };
    return voci;
}

// Works on its own copy and returns it. A list that isn't empty comes out with a default account:
// from A (default), B and C, deleting A makes B the default, while deleting C leaves A as it was.
// Deleting the last account gives an empty list, and an unknown id removes nothing.
QList<ContoPagamento> ProfiloFatturazioneScreen::_eliminaConto(QList<ContoPagamento> conti, const QString &id)
{
    conti.removeIf([&id](const ContoPagamento &c) { return c.id == id; });
    bool predefinito = false;
    for (const ContoPagamento &c : std::as_const(conti))
        predefinito = predefinito || c.predefinito;
    if (!conti.isEmpty() && !predefinito)
        conti[0] = conti.first().copyWith(true);
    return conti;
}

QList<ContoPagamento> ProfiloFatturazioneScreen::_salvaConto(QList<ContoPagamento> conti,
                                                             const std::optional<ContoPagamento> &esistente,
                                                             const DatiConto &dati)
{
    ContoPagamento c;
    // An edited account keeps its id, which is how the loop below finds its place; a new one is
    // named by the current time in milliseconds.
    c.id = esistente ? esistente->id : QString::number(Clock::instance().now().toMSecsSinceEpoch());
    c.etichetta = dati.nome.trimmed();
    c.tipo = dati.tipo;
    c.intestatario = dati.intestatario.trimmed();
    c.iban = IbanCheck::normalizza(dati.iban);
    // The digits are kept for cards only: a card with "1234" that is changed to another type is
    // saved with an empty string.
    c.ultime4 = TipoContoX::isCarta(dati.tipo) ? dati.ultime4.trimmed() : QString();
    // The dialog has no input for the default mark, so an edited account carries its old one over.
    // A new account gets it only when the list is empty: the first becomes the default, the second
    // doesn't.
    c.predefinito = esistente ? esistente->predefinito : conti.isEmpty();
    // A match is replaced where it stands, so editing doesn't change the order of the list.
    // Without a match the account goes to the end.
    for (ContoPagamento &x : conti)
        if (x.id == c.id) {
            x = c;
            return conti;
        }
    conti << c;
    return conti;
}

ProfiloFatturazioneScreen::ProfiloFatturazioneScreen(std::function<void()> onDone, QWidget *parent)
    : QWidget(parent), m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("profiloFatturazioneScreen"));
    setProperty("schermata", QStringLiteral("ProfiloFatturazioneScreen"));
    m_contorno.monta(this, QStringLiteral("Profilo fatturazione"), QStringLiteral("fatturazioneTestata"),
                     QStringLiteral("[fatturazione]"), &ProfiloFatturazioneScreen::_carica);
    // Gives the page a body at once; _carica rebuilds it when the reading has ended.
    ricostruisci();
}

void ProfiloFatturazioneScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}

void ProfiloFatturazioneScreen::mostra(QWidget *corpo)
{
    m_contorno.mostra(corpo);
    emit cambiato();
}

// Replaces the whole body according to m_erroreCarica and m_caricato, so these must be set before
// the call.
void ProfiloFatturazioneScreen::ricostruisci()
{
    // These point into the body about to be replaced. Only _colonna sets them again; in the
    // waiting and error views they stay null, which is why aggiornaConti and aggiornaBottoni test
    // them.
    m_salva = nullptr;
    m_salta = nullptr;
    m_listaConti = nullptr;
    QWidget *corpo = m_contorno.corpo(
        m_erroreCarica, m_caricato,
        {QStringLiteral("Non riesco a leggere i dati di pagamento"),
         QStringLiteral("Controlla la connessione e riprova: quello che hai salvato non è stato toccato."),
         QStringLiteral("fatturazioneAttesa")},
        [this] { return _colonna(); });
    // When a follow-up step was given, a failed read must not hold the user here, so the error
    // view gets its own way to move on without saving.
    if (auto *errore = qobject_cast<ErroreCaricamento *>(corpo); errore && m_onDone) {
        QPointer<ProfiloFatturazioneScreen> self(this);
        auto *salta = errore->aggiungiAzione(QStringLiteral("Salta per ora"), [self] {
            if (self && self->m_onDone)
                self->m_onDone();
        });
        salta->setObjectName(QStringLiteral("fatturazioneSalta"));
    }
    mostra(corpo);
}

// Needs m_beneficiario to exist, so it may run only after _carica has filled the members.
QWidget *ProfiloFatturazioneScreen::_colonna()
{
    QPointer<ProfiloFatturazioneScreen> self(this);
    auto *colonna = new QWidget;
    colonna->setObjectName(QStringLiteral("fatturazioneColonna"));
    auto *l = new QVBoxLayout(colonna);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);
    l->addWidget(
        vtTesto(QStringLiteral("Questi dati vengono precompilati in automatico su ogni documento (fatture, note "
                               "di credito, proforma, preventivi). Puoi modificarli quando vuoi."),
                vtFont(13.5), VtColors::textDim()));

    auto *predefiniti = new QWidget;
    auto *pl = new QVBoxLayout(predefiniti);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(12);
    // The field belongs to the page's state more than to one column: it is taken out of any
    // earlier parent before the new column takes it, so its text goes along.
    m_beneficiario->setParent(nullptr);
    pl->addWidget(new VtCampo(QStringLiteral("Beneficiario (chi riceve il pagamento)"), m_beneficiario));
    auto *metodo = new VtScelta<QString>(m_metodo, comeVoci(metodiPagamento()),
                                         [this](QString k) { m_metodo = k.isEmpty() ? QStringLiteral("MP05") : k; });
    metodo->setObjectName(QStringLiteral("fatturazioneMetodo"));
    pl->addWidget(new VtCampo(QStringLiteral("Metodo di pagamento predefinito"), metodo));
    auto *termine = new VtScelta<QString>(m_termine, comeVoci(terminiPagamento()), [this](QString k) {
        m_termine = k.isEmpty() ? QStringLiteral("immediata") : k;
    });
    termine->setObjectName(QStringLiteral("fatturazioneTermine"));
    pl->addWidget(new VtCampo(QStringLiteral("Termini di pagamento predefiniti"), termine));
    l->addWidget(new GlassCard(predefiniti));

    l->addWidget(new LogoAziendaleCard(false));
    l->addWidget(_sezioneConti());

    m_salva = profilo_ui::bottoneSalva(QStringLiteral("Salva profilo fatturazione"),
                                       QStringLiteral("fatturazioneSalva"), colonna, [self] {
                                           if (self)
                                               spawn(self->_salva(), lcProfilo(), QStringLiteral("[fatturazione]"));
                                       });
    // Clear of the logo's snack bar, as "Salta per ora".
    m_salva->setProperty(VtMessenger::kSnackLibero, true);
    l->addWidget(m_salva);
    // Skipping runs m_onDone without _salva, so changes made on the page, accounts included, are
    // not written.
    if (m_onDone) {
        m_salta = vtBottone(QStringLiteral("Salta per ora"), VtStileBottone::testo, colonna);
        m_salta->setObjectName(QStringLiteral("fatturazioneSalta"));
        // Clear of the logo's snack bar.
        m_salta->setProperty(VtMessenger::kSnackLibero, true);
        connect(m_salta, &QPushButton::clicked, this, [self] {
            if (self && self->m_onDone)
                self->m_onDone();
        });
        l->addWidget(m_salta, 0, Qt::AlignHCenter);
    }
    l->addStretch(1);
    // The buttons are new, so they take the current m_salvando here; a column rebuilt during a
    // save still shows it as running.
    aggiornaBottoni();
    return colonna;
}

QWidget *ProfiloFatturazioneScreen::_sezioneConti()
{
    QPointer<ProfiloFatturazioneScreen> self(this);
    auto *sezione = new QWidget;
    auto *l = new QVBoxLayout(sezione);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto *titolo = new QHBoxLayout;
    titolo->setSpacing(10);
    titolo->addWidget(vtEtichettaIcona(QStringLiteral("account_balance"), 22, VtColors::primary()), 0,
                      Qt::AlignVCenter);
    titolo->addWidget(vtTesto(QStringLiteral("Dove ti pagano"), vtFont(16, 700), Qt::white), 1);
    auto *aggiungi = vtBottone(QStringLiteral("Aggiungi"), VtStileBottone::testo, sezione);
    aggiungi->setObjectName(QStringLiteral("contoAggiungi"));
    aggiungi->setIcon(vtIcon(QStringLiteral("add"), VtColors::primary()));
    connect(aggiungi, &QPushButton::clicked, this, [self] {
        // No account passed means a new one: the dialog then has no delete button and the result
        // is appended.
        if (self)
            spawn(self->_modificaConto(std::nullopt), lcProfilo(), QStringLiteral("[fatturazione]"));
    });
    titolo->addWidget(aggiungi);
    l->addLayout(titolo);
    l->addWidget(vtTesto(QStringLiteral("Puoi inserirne più di uno e scegliere quale usare su ogni fattura. Non è "
                                        "obbligatorio."),
                         vtFont(12.5), VtColors::textMut()));
    auto *lista = new QWidget(sezione);
    // Kept in a member so that a change to the accounts redraws these rows alone and leaves the
    // other fields untouched.
    m_listaConti = new QVBoxLayout(lista);
    m_listaConti->setContentsMargins(0, 4, 0, 0);
    m_listaConti->setSpacing(8);
    l->addWidget(lista);
    aggiornaConti();
    auto *card = new GlassCard(sezione);
    card->setObjectName(QStringLiteral("fatturazioneConti"));
    return card;
}

// Builds the rows anew from m_conti. It also runs from _sezioneConti while the column is still
// being put together, so cambiato can arrive before that column is on the page.
void ProfiloFatturazioneScreen::aggiornaConti()
{
    if (!m_listaConti)
        return;
    vtSvuotaLista(m_listaConti);
    if (m_conti.isEmpty()) {
        auto *vuoto = vtTesto(QStringLiteral("Nessun conto inserito."), vtFont(13), VtColors::textDim());
        vuoto->setObjectName(QStringLiteral("contiVuoto"));
        m_listaConti->addWidget(vuoto);
    }
    QPointer<ProfiloFatturazioneScreen> self(this);
    for (const ContoPagamento &c : std::as_const(m_conti)) {
        auto *riga = new RigaConto(c);
        // The row holds its own copy of the account, since m_conti is replaced as a whole after an
        // edit. The copy can't go stale: each such change ends in aggiornaConti, which makes new
        // rows.
        connect(riga, &QAbstractButton::clicked, this, [self, c] {
            if (self)
                spawn(self->_modificaConto(c), lcProfilo(), QStringLiteral("[fatturazione]"));
        });
        m_listaConti->addWidget(riga);
    }
    emit cambiato();
}

// While a save runs the skip button is off, so m_onDone can't be called by hand and then again
// when the save ends.
void ProfiloFatturazioneScreen::aggiornaBottoni()
{
    if (m_salva)
        m_salva->setBusy(m_salvando);
    if (m_salta)
        m_salta->setEnabled(!m_salvando);
}

// Collects into local variables and moves them to the members only at the end, so a failure
// halfway leaves the page's data as they were.
QCoro::Task<void> ProfiloFatturazioneScreen::_carica()
{
    QPointer<ProfiloFatturazioneScreen> self(this);
    // On a retry the old error is cleared and the page redrawn first, so the error view isn't left
    // standing while the new read runs.
    if (m_erroreCarica) {
        m_erroreCarica.reset();
        ricostruisci();
    }
    QString metodo = QStringLiteral("MP05");
    QString termine = QStringLiteral("immediata");
    QString beneficiario;
    QList<ContoPagamento> conti;
    try {
        const std::optional<QVariantMap> dati = co_await AnagraficaService::instance().datiPagamento();
        if (dati) {
            const QString m = dati->value(QStringLiteral("metodo")).toString();
            // A missing or unknown key leaves the default in place: stored terms of "30" are not
            // in the list, so "immediata" stays, while "45" is taken over.
            if (contiene(metodiPagamento(), m))
                metodo = m;
            const QString t = dati->value(QStringLiteral("termine")).toString();
            if (contiene(terminiPagamento(), t))
                termine = t;
            beneficiario = dati->value(QStringLiteral("beneficiario")).toString();
        }
        conti = co_await AnagraficaService::instance().conti();
        // The fiscal profile is read only when no beneficiary is stored. A value of blanks counts
        // as none and becomes the trimmed ragioneSociale, or an empty text if the profile has
        // none.
        if (beneficiario.trimmed().isEmpty()) {
            const std::optional<ProfiloFiscale> profilo = co_await ProfiloService::instance().load();
            beneficiario.clear();
            if (profilo && profilo->ragioneSociale)
                beneficiario = profilo->ragioneSociale->trimmed();
        }
    } catch (const std::exception &e) {
        // The error belongs to the page, so the page must still be there before it is set. The
        // detail is taken here because the exception ends with this block.
        if (!self)
            co_return;
        m_erroreCarica = ErroreCaricamento::dettaglio(e);
    }
    if (!self)
        co_return;
    if (m_erroreCarica) {
        ricostruisci();
        co_return;
    }
    m_metodo = metodo;
    m_termine = termine;
    m_conti = conti;
    // Deleting the old field also takes it out of the column still on screen; on the first load
    // the pointer is null and nothing happens. The new field must exist before ricostruisci, as
    // _colonna uses it untested.
    delete m_beneficiario;
    m_beneficiario = new QLineEdit(beneficiario);
    m_beneficiario->setObjectName(QStringLiteral("fatturazioneBeneficiario"));
    m_caricato = true;
    ricostruisci();
}

// The account is taken by value because it lives on in the coroutine while the dialog is open,
// even if the row that started it is gone. The result changes m_conti only; storing it is left to
// _salva.
QCoro::Task<void> ProfiloFatturazioneScreen::_modificaConto(std::optional<ContoPagamento> conto)
{
    QPointer<ProfiloFatturazioneScreen> self(this);
    auto dati = std::make_shared<DatiConto>();
    if (conto) {
        dati->tipo = conto->tipo;
        dati->nome = conto->etichetta;
        dati->intestatario = conto->intestatario;
        dati->iban = conto->iban;
        dati->ultime4 = conto->ultime4;
    } else if (m_beneficiario) {
        // A new account starts with the beneficiary as it is in the field now, saved or not.
        dati->intestatario = m_beneficiario->text().trimmed();
    }
    auto *contenuto = new ContenutoConto(dati);
    auto *dialogo =
        new VtDialog(this, conto ? QStringLiteral("Modifica conto") : QStringLiteral("Nuovo conto"), contenuto);
    dialogo->setObjectName(QStringLiteral("contoDialog"));
    if (conto)
        dialogo->aggiungiAzione(QStringLiteral("Elimina"), QVariant(int(Esito::elimina)), VtStileBottone::pericolo,
                                QStringLiteral("contoElimina"));
    // Cancel answers with an invalid QVariant, which the check after run() takes as no change. The
    // other two carry an int and so are valid whatever its value, even 0.
    dialogo->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                            QStringLiteral("contoAnnulla"));
    contenuto->setSalva(dialogo->aggiungiAzione(QStringLiteral("Salva"), QVariant(int(Esito::salva)),
                                                VtStileBottone::pieno, QStringLiteral("contoSalva")));
    // The content may be gone once this resumes, so the values are read from dati and not from its
    // fields.
    const QVariant risposta = co_await dialogo->run();
    if (!self || !risposta.isValid())
        co_return;
    const auto esito = Esito(risposta.toInt());
    if (esito == Esito::elimina && conto)
        m_conti = _eliminaConto(m_conti, conto->id);
    else if (esito == Esito::salva)
        m_conti = _salvaConto(m_conti, conto, *dati);
    else
        co_return;
    aggiornaConti();
}

QCoro::Task<void> ProfiloFatturazioneScreen::_salva()
{
    // A second start during a save does nothing, and before the data are loaded there is no
    // beneficiary field to read.
    if (m_salvando || !m_caricato)
        co_return;
    QPointer<ProfiloFatturazioneScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    m_salvando = true;
    aggiornaBottoni();
    // Copies taken before the first await: both writes then use the same state, whatever is edited
    // meanwhile, and need nothing from the page if it closes.
    const QList<ContoPagamento> conti = m_conti;
    const QString beneficiario = m_beneficiario->text();
    const QString metodo = m_metodo;
    const QString termine = m_termine;
    bool salvato = false;
    try {
        // The accounts go first. If this throws, the payment data are not written; in either case
        // of failure m_salvando is reset below and another tap repeats both writes.
        co_await AnagraficaService::instance().salvaConti(conti);
        ContoPagamento predefinito;
        bool trovato = false;
        // The IBAN stored with the payment data is that of the first account marked as default, or
        // of the first in the list if none is marked. With no accounts it comes from an account
        // that was never filled in.
        for (const ContoPagamento &c : conti)
            if (c.predefinito && !trovato) {
                predefinito = c;
                trovato = true;
            }
        if (!trovato && !conti.isEmpty())
            predefinito = conti.first();
        co_await AnagraficaService::instance().salvaDatiPagamento(metodo, predefinito.iban, beneficiario, termine);
        salvato = true;
    } catch (const std::exception &e) {
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Errore: ") + userErrorText(e));
    }
    if (!self)
        co_return;
    if (salvato) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Profilo fatturazione salvato ✓"), 4000);
        // A given follow-up decides where to go next. Otherwise the page closes itself, unless it
        // is the navigator's first page, which has nothing beneath it to return to.
        if (m_onDone) {
            m_onDone();
        } else if (auto *nav = VtNavigator::of(this);
                   nav && nav->paginaDi(this) && nav->paginaDi(this) != nav->widget(0)) {
            nav->popPage(this);
        }
    }
    // Both m_onDone and popPage can lead to the page being deleted, so it is tested once more
    // before the members below are touched.
    if (!self)
        co_return;
    m_salvando = false;
    aggiornaBottoni();
}
