/*
 * Edits one customer: it lays out the fields, checks and saves them, and can fill them from the
 * Italian company register or check a foreign VAT number in VIES. The text fields travel together
 * as one Campi value, read by campi(), changed by static rules and written back by setCampi(). The
 * country is kept apart, in m_sceltaPaese and the sigla field, and decides which checks and notes
 * apply. m_cliente is the customer as last known from the store: live updates are merged against
 * it and a save receives it. The lookups and the save are coroutines that test a QPointer after
 * waiting, since the form may be gone by then.
 */
#include "screens/anagrafica/form_cliente.h"
#include "utils/data_italiana.h"

#include "screens/profilo/cerca_impresa_screen.h"
#include "screens/schermate.h"
#include "services/anagrafica/anagrafica_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_maiuscole.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_ui.h"

#include "codici_fiscali.h"
#include "error.h"
#include "spawn.h"

#include <QCollator>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The item data of the "Altro" entry. While m_sceltaPaese holds it, the country comes from the
// sigla field instead of the list.
const QString kAltro = QStringLiteral("--");

QLineEdit *campoFormCliente(const QString &nome, const QString &testo)
{
    auto *e = new QLineEdit(testo);
    e->setObjectName(nome);
    return e;
}

// Two fields side by side, equally wide.
void inCoppia(QVBoxLayout *l, const QString &etichetta1, QLineEdit *campo1, const QString &etichetta2,
              QLineEdit *campo2)
{
    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    riga->addWidget(new VtCampo(etichetta1, campo1), 1);
    riga->addWidget(new VtCampo(etichetta2, campo2), 1);
    l->addLayout(riga);
}

QString testoDiFormCliente(const std::optional<QString> &s)
{
    return s.value_or(QString());
}

bool vuotoFormCliente(const QString &s)
{
    return s.trimmed().isEmpty();
}

// A register value, trimmed; empty when none.
QString registro(const std::optional<QString> &s)
{
    return s.value_or(QString()).trimmed();
}

QPushButton *conIcona(QPushButton *b, const QString &icona, const QColor &colore)
{
    b->setIcon(vtIcon(icona, colore));
    b->setIconSize(QSize(18, 18));
    return b;
}

} // namespace

// ---- rules -------------------------------------------------------------------

FormCliente::Campi FormCliente::_campiDa(const std::optional<ClienteAnagrafica> &c)
{
    // A new customer starts with the Italian placeholder "0000000" as its recipient code. Both
    // lists here are positional and must follow the order in which Campi declares its fields.
    if (!c)
        return {{}, {}, {}, {}, {}, {}, {}, QStringLiteral("0000000"), {}, {}, {}};
    return {c->denominazione,
            testoDiFormCliente(c->piva),
            testoDiFormCliente(c->codiceFiscale),
            c->indirizzo,
            c->cap,
            c->comune,
            c->provincia,
            c->codiceDestinatario,
            testoDiFormCliente(c->pec),
            testoDiFormCliente(c->email),
            testoDiFormCliente(c->telefono)};
}

// Splits the stored country into the list entry to select and the text of the sigla field. A code
// found in paesiVies selects itself and leaves the sigla empty; another one, say "ch", gives paese
// "CH", scelta "--" and libero "CH". A blank country, or no customer, counts as "IT".
FormCliente::Paese FormCliente::_paeseDa(const std::optional<ClienteAnagrafica> &c)
{
    QString paese = c ? c->nazione.trimmed().toUpper() : QString();
    if (paese.isEmpty())
        paese = QStringLiteral("IT");
    if (paesiVies.contains(paese))
        return {paese, paese, QString()};
    return {paese, kAltro, paese};
}

std::vector<std::pair<QString, QString>> FormCliente::_vociPaese()
{
    std::vector<std::pair<QString, QString>> voci;
    for (auto it = paesiVies.cbegin(); it != paesiVies.cend(); ++it)
        voci.emplace_back(it.key(), it.value());
    // Plain text order of the Italian names.
    std::sort(voci.begin(), voci.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    // The code is added after sorting, so the order depends on the names alone; a pair "FR",
    // "Francia" becomes "Francia (FR)". The "Altro" entry is appended later still, to stay last
    // whatever its text.
    for (auto &v : voci)
        v.second = v.second + QStringLiteral(" (") + v.first + QLatin1Char(')');
    voci.emplace_back(kAltro, QStringLiteral("Altro (fuori UE)"));
    return voci;
}

// With scelta "--" and libero " ch" the result is "CH"; with scelta "FR" the sigla is ignored. A
// blank sigla under "--" gives an empty string, which _estero treats as not foreign.
QString FormCliente::_paeseEffettivo(const QString &scelta, const QString &libero)
{
    return (scelta == kAltro ? libero : scelta).trimmed().toUpper();
}

bool FormCliente::_estero(const QString &paeseEffettivo)
{
    return !paeseEffettivo.isEmpty() && paeseEffettivo != QLatin1String("IT");
}

// Swaps only the placeholder codes when the country changes sides: "0000000" or a blank becomes
// "XXXXXXX" for a foreign customer, and "XXXXXXX" becomes "0000000" for an Italian one. A real
// code such as "ABC1234" comes back exactly as typed, and so does a blank one for an Italian
// customer.
QString FormCliente::_codiceAllineato(const QString &codice, bool estero)
{
    const QString c = codice.trimmed().toUpper();
    if (estero && (c.isEmpty() || c == QLatin1String("0000000")))
        return QStringLiteral("XXXXXXX");
    if (!estero && c == QLatin1String("XXXXXXX"))
        return QStringLiteral("0000000");
    return codice;
}

// Adds register data without replacing what the user has written, and returns the labels of the
// filled fields for the message of _completaDaPiva. The VAT number is left out, being the key of
// that search.
QStringList FormCliente::_riempiVuoti(Campi &c, const CompanyResult &r)
{
    QStringList etichette;
    const auto riempi = [&etichette](QString &campo, const QString &valore, const QString &etichetta,
                                     bool zeriVuoti = false) {
        const QString attuale = campo.trimmed();
        // zeriVuoti is passed for the recipient code alone: there "0000000" is a placeholder, so a
        // register code such as "ABC1234" may replace it. In the other fields the same text would
        // count as filled.
        const bool libero = attuale.isEmpty() || (zeriVuoti && attuale == QLatin1String("0000000"));
        const QString v = valore.trimmed();
        if (libero && !v.isEmpty()) {
            campo = v;
            etichette << etichetta;
        }
    };
    riempi(c.denom, r.ragioneSociale, QStringLiteral("denominazione"));
    riempi(c.cf, registro(r.codiceFiscale), QStringLiteral("codice fiscale"));
    riempi(c.ind, r.indirizzo, QStringLiteral("indirizzo"));
    riempi(c.cap, r.cap, QStringLiteral("CAP"));
    riempi(c.comune, r.comune, QStringLiteral("comune"));
    riempi(c.prov, r.provincia, QStringLiteral("provincia"));
    riempi(c.codDest, registro(r.sdi), QStringLiteral("codice SDI"), true);
    riempi(c.pec, registro(r.pec), QStringLiteral("PEC"));
    return etichette;
}

// The opposite policy to _riempiVuoti, for a company the user has picked from the search: its
// values replace what is in the fields, VAT number included. A blank register value does not erase
// a field, and email and telephone are not touched.
void FormCliente::_sovrascrivi(Campi &c, const CompanyResult &r)
{
    const auto metti = [](QString &campo, const QString &valore) {
        if (!valore.trimmed().isEmpty())
            campo = valore;
    };
    metti(c.denom, r.ragioneSociale);
    metti(c.piva, testoDiFormCliente(r.piva));
    metti(c.cf, testoDiFormCliente(r.codiceFiscale));
    metti(c.ind, r.indirizzo);
    metti(c.cap, r.cap);
    metti(c.comune, r.comune);
    metti(c.prov, r.provincia);
    metti(c.codDest, testoDiFormCliente(r.sdi));
    metti(c.pec, testoDiFormCliente(r.pec));
}

// Turns the fields into a customer, or stops at the first error. An error carries the object name
// of the field at fault, which _salva looks up to move the focus, so these names must match the
// ones set in the constructor. The country is checked before the codes because it decides whether
// the Italian rules apply.
FormCliente::Lettura FormCliente::_leggi(const Campi &c, const QString &scelta, const QString &libero,
                                         const std::optional<ClienteAnagrafica> &originale)
{
    if (vuotoFormCliente(c.denom))
        return {std::nullopt, QStringLiteral("Inserisci la denominazione."), QStringLiteral("clienteDenominazione")};
    // "Altro (fuori UE)" without its code would be saved as Italian.
    static const QRegularExpression sigla(QStringLiteral("^[A-Z]{2}$"));
    if (scelta == kAltro && !sigla.match(libero.trimmed().toUpper()).hasMatch())
        return {std::nullopt, QStringLiteral("Scrivi la sigla di due lettere del paese (es. CH)."),
                QStringLiteral("clienteSigla")};
    // An Italian number with a wrong check character would be refused by SdI
    // on the first invoice: said now, while the customer is at hand.
    if (!_estero(_paeseEffettivo(scelta, libero))) {
        if (const auto e = codici_fiscali::errorePartitaIva(c.piva))
            return {std::nullopt, *e, QStringLiteral("clientePiva")};
        if (const auto e = codici_fiscali::erroreCodiceFiscale(c.cf))
            return {std::nullopt, *e, QStringLiteral("clienteCf")};
    }
    ClienteAnagrafica a;
    // An empty id marks a customer not yet stored. An edited one keeps its id and its fonte, so a
    // change made by hand does not turn its source into "manuale".
    a.id = originale ? originale->id : QString();
    a.denominazione = c.denom;
    a.piva = c.piva;
    a.codiceFiscale = c.cf;
    a.indirizzo = c.ind;
    a.cap = c.cap;
    a.comune = c.comune;
    a.provincia = c.prov;
    a.codiceDestinatario = c.codDest;
    a.pec = c.pec;
    a.email = c.email;
    a.telefono = c.tel;
    const QString paese = _paeseEffettivo(scelta, libero);
    a.nazione = paese.isEmpty() ? QStringLiteral("IT") : paese;
    a.fonte = originale ? originale->fonte : QStringLiteral("manuale");
    return {a, QString(), QString()};
}

// The instant is converted to the computer's time zone before it is written out.
QString FormCliente::_dataOra(const QDateTime &t)
{
    return DataItaliana::testoConOra(t.toLocalTime());
}

QString FormCliente::_testoVies(const EsitoVies &e)
{
    return e.paese + e.partitaIva +
           (e.valido ? QStringLiteral(" è iscritta al VIES: puoi fatturare non imponibile (N3.2).")
                     : QStringLiteral(" NON risulta iscritta al VIES. L'operazione è imponibile: l'IVA la devi "
                                      "addebitare tu."));
}

// ---- the form ----------------------------------------------------------------

FormCliente::FormCliente(std::optional<ClienteAnagrafica> cliente, QWidget *parent)
    : QWidget(parent), m_cliente(std::move(cliente))
{
    setObjectName(QStringLiteral("formCliente"));
    // A customer can be passed in with its fields filled but no id. It is then treated as new: no
    // statement button, the "Nuovo cliente" title and no live updates.
    const bool esistente = m_cliente && !m_cliente->id.isEmpty();
    const Campi iniziali = _campiDa(m_cliente);
    const Paese paese = _paeseDa(m_cliente);
    // Set before the widgets are built, because the list selection and _aggiornaPaese below both
    // depend on it.
    m_sceltaPaese = paese.scelta;

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 8);
    l->setSpacing(12);

    auto *titolo = vtEtichetta(esistente ? QStringLiteral("Modifica cliente") : QStringLiteral("Nuovo cliente"),
                               vtFont(18, 800), Qt::white, this);
    titolo->setObjectName(QStringLiteral("formClienteTitolo"));
    titolo->setAlignment(Qt::AlignCenter);
    l->addWidget(titolo);

    if (esistente) {
        auto *estratto =
            conIcona(vtBottone(QStringLiteral("Estratto conto (le sue fatture)"), VtStileBottone::contorno),
                     QStringLiteral("receipt"), VtColors::primary());
        estratto->setObjectName(QStringLiteral("clienteEstratto"));
        connect(estratto, &QPushButton::clicked, this, [this] { spawn(_apriEstratto(), lcAnagrafica()); });
        l->addWidget(estratto);
    }
    auto *cerca =
        conIcona(vtBottone(QStringLiteral("Cerca da P.IVA o nome (registro imprese)"), VtStileBottone::contorno),
                 QStringLiteral("travel_explore"), VtColors::primary());
    cerca->setObjectName(QStringLiteral("clienteCercaImpresa"));
    connect(cerca, &QPushButton::clicked, this, [this] { spawn(_cercaImpresa(), lcAnagrafica()); });
    l->addWidget(cerca);

    m_denom = campoFormCliente(QStringLiteral("clienteDenominazione"), iniziali.denom);
    l->addWidget(new VtCampo(QStringLiteral("Denominazione / Nome"), m_denom));

    m_piva = campoFormCliente(QStringLiteral("clientePiva"), iniziali.piva);
    m_cf = campoFormCliente(QStringLiteral("clienteCf"), iniziali.cf);
    vtSoloMaiuscole(m_cf);
    inCoppia(l, QStringLiteral("P.IVA"), m_piva, QStringLiteral("Cod. fiscale"), m_cf);
    m_erroreCodici = vtTesto(QString(), vtFont(12), VtColors::error(), this);
    m_erroreCodici->setObjectName(QStringLiteral("clienteErroreCodici"));
    m_erroreCodici->setVisible(false);
    l->addWidget(m_erroreCodici);
    // A check for another number must not stand beside this one.
    connect(m_piva, &QLineEdit::textEdited, this, [this] {
        // textEdited fires for typing but not for setText, so setCampi has to drop the check by
        // itself when it changes the number.
        m_esitoVies.reset();
        _mostraVies();
        m_erroreCodici->setVisible(false);
    });
    connect(m_cf, &QLineEdit::textEdited, this, [this] { m_erroreCodici->setVisible(false); });
    // Told once the field is left, not at every digit typed.
    connect(m_piva, &QLineEdit::editingFinished, this, [this] { _mostraErroriCodici(); });
    connect(m_cf, &QLineEdit::editingFinished, this, [this] { _mostraErroriCodici(); });

    m_completa = new VtBusyButton(QStringLiteral("Completa dalla P.IVA (PEC, SDI, indirizzo)"), this,
                                  VtBusyButton::Spinner::alPostoDellIcona);
    m_completa->setObjectName(QStringLiteral("clienteCompleta"));
    m_completa->setProperty("vtStile", QStringLiteral("text"));
    conIcona(m_completa, QStringLiteral("auto_fix_high"), VtColors::primary());
    connect(m_completa, &QPushButton::clicked, this, [this] { spawn(_completaDaPiva(), lcAnagrafica()); });
    l->addWidget(m_completa, 0, Qt::AlignLeft);

    m_ind = campoFormCliente(QStringLiteral("clienteIndirizzo"), iniziali.ind);
    l->addWidget(new VtCampo(QStringLiteral("Indirizzo"), m_ind));

    auto *luogo = new QHBoxLayout;
    luogo->setSpacing(10);
    m_cap = campoFormCliente(QStringLiteral("clienteCap"), iniziali.cap);
    m_comune = campoFormCliente(QStringLiteral("clienteComune"), iniziali.comune);
    m_prov = campoFormCliente(QStringLiteral("clienteProv"), iniziali.prov);
    luogo->addWidget(new VtCampo(QStringLiteral("CAP"), m_cap), 2);
    luogo->addWidget(new VtCampo(QStringLiteral("Comune"), m_comune), 5);
    luogo->addWidget(new VtCampo(QStringLiteral("Prov"), m_prov), 2);
    l->addLayout(luogo);

    // The country block: list, sigla, foreign note, VIES.
    auto *rigaPaese = new QHBoxLayout;
    rigaPaese->setSpacing(10);
    m_paese = new QComboBox;
    m_paese->setObjectName(QStringLiteral("clientePaese"));
    m_paese->setMaxVisibleItems(14);
    // The item data holds the code and the text is just for display; findData below and
    // _scegliPaese work on the code.
    for (const auto &[valore, testo] : _vociPaese())
        m_paese->addItem(testo, valore);
    m_paese->setCurrentIndex(m_paese->findData(m_sceltaPaese));
    // activated is emitted only when the user picks an entry. Code that calls setCurrentIndex must
    // also call _scegliPaese, as _seguiSalvato does.
    connect(m_paese, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { _scegliPaese(m_paese->itemData(i).toString()); });
    rigaPaese->addWidget(new VtCampo(QStringLiteral("Paese"), m_paese), 1);
    m_paeseLibero = campoFormCliente(QStringLiteral("clienteSigla"), paese.libero);
    m_paeseLibero->setMaxLength(2);
    m_paeseLibero->setFixedWidth(84);
    connect(m_paeseLibero, &QLineEdit::textEdited, this, [this](const QString &t) {
        // Typed in capitals.
        if (t != t.toUpper()) {
            // setText moves the cursor to the end, so its position is saved and put back;
            // otherwise a letter typed at the front would send the cursor past the second one.
            const int pos = m_paeseLibero->cursorPosition();
            m_paeseLibero->setText(t.toUpper());
            m_paeseLibero->setCursorPosition(pos);
        }
        // Another country: the check of the old one no longer applies.
        m_esitoVies.reset();
        // Runs after the text is in capitals, since it reads the country back from the field. One
        // letter is enough to count as foreign, so typing "C" already turns "0000000" into
        // "XXXXXXX", and emptying the field turns it back.
        _allineaCodiceDestinatario();
        _aggiornaPaese();
    });
    m_siglaCampo = new VtCampo(QStringLiteral("Sigla"), m_paeseLibero);
    rigaPaese->addWidget(m_siglaCampo, 0);
    l->addLayout(rigaPaese);

    m_notaEstero = vtTesto(QStringLiteral("Cliente estero: in fattura elettronica il codice destinatario è XXXXXXX."),
                           vtFont(12), VtColors::textMut(), this);
    m_notaEstero->setObjectName(QStringLiteral("clienteNotaEstero"));
    l->addWidget(m_notaEstero);

    m_bloccoVies = new QWidget(this);
    m_bloccoVies->setObjectName(QStringLiteral("clienteBloccoVies"));
    auto *vl = new QVBoxLayout(m_bloccoVies);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(8);
    m_bottoneVies = new VtBusyButton(QStringLiteral("Verifica la P.IVA nel VIES"), m_bloccoVies,
                                     VtBusyButton::Spinner::alPostoDellIcona);
    m_bottoneVies->setObjectName(QStringLiteral("clienteVerificaVies"));
    m_bottoneVies->setProperty("vtStile", QStringLiteral("outlined"));
    conIcona(m_bottoneVies, QStringLiteral("verified"), VtColors::primary());
    connect(m_bottoneVies, &QPushButton::clicked, this, [this] { spawn(_verificaVies(), lcAnagrafica()); });
    vl->addWidget(m_bottoneVies, 0, Qt::AlignLeft);
    m_esitoBox = new QFrame(m_bloccoVies);
    m_esitoBox->setObjectName(QStringLiteral("clienteEsitoVies"));
    auto *el = new QVBoxLayout(m_esitoBox);
    el->setContentsMargins(12, 10, 12, 10);
    el->setSpacing(4);
    m_esitoTesto = vtTesto(QString(), vtFont(13, 600), Qt::white, m_esitoBox);
    m_esitoTesto->setObjectName(QStringLiteral("clienteEsitoViesTesto"));
    m_esitoNome = vtTesto(QString(), vtFont(13), Qt::white, m_esitoBox);
    m_esitoNome->setObjectName(QStringLiteral("clienteEsitoViesNome"));
    m_esitoData = vtTesto(QString(), vtFont(12), VtColors::textMut(), m_esitoBox);
    m_esitoData->setObjectName(QStringLiteral("clienteEsitoViesData"));
    for (QLabel *e : {m_esitoTesto, m_esitoNome, m_esitoData})
        el->addWidget(e);
    vl->addWidget(m_esitoBox);
    l->addWidget(m_bloccoVies);

    m_codDest = campoFormCliente(QStringLiteral("clienteCodDest"), iniziali.codDest);
    vtSoloMaiuscole(m_codDest);
    m_pec = campoFormCliente(QStringLiteral("clientePec"), iniziali.pec);
    inCoppia(l, QStringLiteral("Codice destinatario (SdI)"), m_codDest, QStringLiteral("PEC (opz.)"), m_pec);

    // Tab goes from the tax code on to the address; the completion button
    // comes after the place, so a key meant for a field never presses it.
    setTabOrder(m_cf, m_ind);
    setTabOrder(m_prov, m_completa);

    m_email = campoFormCliente(QStringLiteral("clienteEmail"), iniziali.email);
    m_tel = campoFormCliente(QStringLiteral("clienteTelefono"), iniziali.tel);
    inCoppia(l, QStringLiteral("Email (opz.)"), m_email, QStringLiteral("Telefono (opz.)"), m_tel);

    m_salva = new VtBusyButton(QStringLiteral("Salva cliente"), this);
    m_salva->setObjectName(QStringLiteral("clienteSalva"));
    connect(m_salva, &QPushButton::clicked, this, [this] {
        // A second click while a save is running is ignored, so the same customer is not sent
        // twice.
        if (!m_salvataggio)
            spawn(_salva(), lcAnagrafica());
    });
    l->addSpacing(4);
    l->addWidget(m_salva);

    // Has to come after the widgets it shows or hides have been created. It leaves the recipient
    // code alone, so merely opening a stored customer does not change that field.
    _aggiornaPaese();

    // A change stored meanwhile (another desktop or window) shows in the
    // fields the user has not touched.
    if (esistente)
        AnagraficaService::instance()
            .streamCliente(m_cliente->id)
            .listen(
                this,
                [this](std::optional<ClienteAnagrafica> salvato) {
                    // An update without a customer is ignored: the form keeps what it shows, edits
                    // included.
                    if (salvato)
                        _seguiSalvato(*salvato);
                },
                [](std::exception_ptr e) {
                    // A failure of the live updates is only logged; the form can still be edited
                    // and saved.
                    qCWarning(lcAnagrafica).noquote() << "aggiornamenti del cliente non ricevuti:" << errorText(e);
                });
}

// Merges field by field: a field still equal to what was loaded takes the stored value, and one
// that differs is the user's and stays. With a loaded CAP of "20100" and a stored "20121", a field
// showing "20100" becomes "20121", while one edited to "20122" is kept.
FormCliente::Campi FormCliente::_seguiCampi(const Campi &ora, const Campi &letti, const Campi &salvati)
{
    Campi out = ora;
    const auto segui = [](QString &campo, const QString &letto, const QString &salvato) {
        if (campo == letto)
            campo = salvato;
    };
    segui(out.denom, letti.denom, salvati.denom);
    segui(out.piva, letti.piva, salvati.piva);
    segui(out.cf, letti.cf, salvati.cf);
    segui(out.ind, letti.ind, salvati.ind);
    segui(out.cap, letti.cap, salvati.cap);
    segui(out.comune, letti.comune, salvati.comune);
    segui(out.prov, letti.prov, salvati.prov);
    segui(out.codDest, letti.codDest, salvati.codDest);
    segui(out.pec, letti.pec, salvati.pec);
    segui(out.email, letti.email, salvati.email);
    segui(out.tel, letti.tel, salvati.tel);
    return out;
}

// Brings a stored change into the open form. The fields and the country are both compared with the
// old m_cliente, so it must be replaced last; replaced earlier, untouched fields would look
// edited.
void FormCliente::_seguiSalvato(const ClienteAnagrafica &salvato)
{
    if (m_cliente && salvato == *m_cliente)
        return;
    setCampi(_seguiCampi(campi(), _campiDa(m_cliente), _campiDa(salvato)));
    const Paese prima = _paeseDa(m_cliente);
    const Paese dopo = _paeseDa(salvato);
    // The country follows only if the stored one really changed and the form still shows the old
    // one; a country the user has picked meanwhile stays.
    if (dopo.paese != prima.paese && paeseEffettivo() == prima.paese) {
        // The sigla is written before _scegliPaese, which reads it to work out the country. From
        // "IT" to an unlisted "CH", the field gets "CH" and the list moves to "--".
        m_paeseLibero->setText(dopo.libero);
        m_paese->setCurrentIndex(m_paese->findData(dopo.scelta));
        _scegliPaese(dopo.scelta);
    }
    // What a save now leaves out as unchanged.
    m_cliente = salvato;
}

FormCliente::Campi FormCliente::campi() const
{
    return {m_denom->text(), m_piva->text(),    m_cf->text(),  m_ind->text(),   m_cap->text(), m_comune->text(),
            m_prov->text(),  m_codDest->text(), m_pec->text(), m_email->text(), m_tel->text()};
}

void FormCliente::setCampi(const Campi &c)
{
    const auto metti = [](QLineEdit *e, const QString &t) {
        // An equal text is not set again, because setText would move the cursor to the end and
        // clear the undo history of a field the user may be typing in.
        if (e->text() != t)
            e->setText(t);
    };
    // A new VAT number drops the last VIES check.
    if (m_piva->text() != c.piva) {
        m_esitoVies.reset();
        _mostraVies();
    }
    metti(m_denom, c.denom);
    metti(m_piva, c.piva);
    metti(m_cf, c.cf);
    metti(m_ind, c.ind);
    metti(m_cap, c.cap);
    metti(m_comune, c.comune);
    metti(m_prov, c.prov);
    metti(m_codDest, c.codDest);
    metti(m_pec, c.pec);
    metti(m_email, c.email);
    metti(m_tel, c.tel);
}

QString FormCliente::paeseEffettivo() const
{
    return _paeseEffettivo(m_sceltaPaese, m_paeseLibero->text());
}

void FormCliente::_scegliPaese(const QString &valore)
{
    // An entry without data falls back to Italy. The choice is stored first because the two calls
    // below work out the country from it.
    m_sceltaPaese = valore.isEmpty() ? QStringLiteral("IT") : valore;
    m_esitoVies.reset();
    _allineaCodiceDestinatario();
    _aggiornaPaese();
}

void FormCliente::_allineaCodiceDestinatario()
{
    const QString nuovo = _codiceAllineato(m_codDest->text(), _estero(paeseEffettivo()));
    if (nuovo != m_codDest->text())
        m_codDest->setText(nuovo);
}

void FormCliente::_aggiornaPaese()
{
    const QString paese = paeseEffettivo();
    const bool estero = _estero(paese);
    // The sigla field is shown only for "Altro"; for a listed country its text is kept but has no
    // effect.
    m_siglaCampo->setVisible(m_sceltaPaese == kAltro);
    m_notaEstero->setVisible(estero);
    m_bloccoVies->setVisible(estero && paeseVies(paese));
    // The code errors come from Italian rules, so they are taken down when the customer becomes
    // foreign.
    if (estero)
        m_erroreCodici->setVisible(false);
    _mostraVies();
}

void FormCliente::_mostraVies()
{
    // m_esitoVies alone decides whether the box shows. Code that resets it must call this too, or
    // the old result stays on screen.
    m_esitoBox->setVisible(m_esitoVies.has_value());
    if (!m_esitoVies)
        return;
    const EsitoVies &e = *m_esitoVies;
    const QColor colore = e.valido ? VtColors::accent() : VtColors::amber();
    // The rule names the frame by its object name because QLabel is itself a QFrame: a plain
    // QFrame selector would draw the border around the labels inside as well. The name must stay
    // equal to the one set in the constructor.
    m_esitoBox->setStyleSheet(
        QStringLiteral("QFrame#clienteEsitoVies { background-color: %1; border: 1px solid %2;"
                       " border-radius: 12px; }")
            .arg(VtColors::css(VtColors::alpha(colore, 0.12)), VtColors::css(VtColors::alpha(colore, 0.45))));
    m_esitoTesto->setText(_testoVies(e));
    vtColoreTesto(m_esitoTesto, colore);
    m_esitoNome->setText(e.denominazione);
    // VIES may give no name; the label is then hidden so that it takes no room in the box.
    m_esitoNome->setVisible(!e.denominazione.isEmpty());
    m_esitoData->setText(QStringLiteral("Verificata il ") + _dataOra(e.verificatoIl) +
                         (e.daCache ? QStringLiteral(" (verifica salvata)") : QString()));
}

// Lists both code errors, one per line, whereas _leggi stops at the first. For a foreign customer
// the list stays empty, which hides the label.
void FormCliente::_mostraErroriCodici()
{
    QStringList errori;
    if (!_estero(paeseEffettivo())) {
        if (const auto e = codici_fiscali::errorePartitaIva(m_piva->text()))
            errori << *e;
        if (const auto e = codici_fiscali::erroreCodiceFiscale(m_cf->text()))
            errori << *e;
    }
    m_erroreCodici->setText(errori.join(QLatin1Char('\n')));
    m_erroreCodici->setVisible(!errori.isEmpty());
}

void FormCliente::_msg(const QString &testo)
{
    // Without a messenger above the form the message is dropped silently.
    if (auto *m = VtMessenger::of(this))
        m->showSnackBar(testo);
}

QCoro::Task<void> FormCliente::_cercaImpresa()
{
    QPointer<FormCliente> self(this);
    const CercaImpresaScreen::Scelta scelta = co_await CercaImpresaScreen::apriScelta(this);
    if (!self)
        co_return;
    // The user chose to type the data by hand, so the fields stay as they are and the focus goes
    // to the name.
    if (scelta.aMano) {
        m_denom->setFocus();
        co_return;
    }
    if (!scelta.impresa)
        co_return;
    // Read after the search page has closed, so the company is laid over the present fields,
    // including updates that arrived meanwhile.
    Campi c = campi();
    _sovrascrivi(c, *scelta.impresa);
    setCampi(c);
}

QCoro::Task<void> FormCliente::_verificaVies()
{
    QPointer<FormCliente> self(this);
    // Number and country are copied before the wait, both for the request and for comparison with
    // the fields when the answer arrives.
    const QString piva = m_piva->text().trimmed();
    if (piva.isEmpty()) {
        _msg(QStringLiteral("Scrivi prima la P.IVA del cliente."));
        co_return;
    }
    const QString paese = paeseEffettivo();
    m_verificaVies = true;
    m_bottoneVies->setBusy(true);
    try {
        const EsitoVies esito = co_await ViesService::instance().verifica(paese, piva);
        if (!self)
            co_return;
        // An answer for a number or a country edited meanwhile is dropped.
        if (m_piva->text().trimmed() == piva && paeseEffettivo() == paese) {
            m_esitoVies = esito;
            _mostraVies();
            // The name from VIES fills an empty field only; one already written is kept.
            if (esito.valido && !esito.denominazione.isEmpty() && m_denom->text().trimmed().isEmpty())
                m_denom->setText(esito.denominazione);
        }
    } catch (const ViesException &e) {
        if (self)
            self->_msg(e.messaggio());
    } catch (const std::exception &e) {
        // Not the service's own error: nothing to tell the user, but the
        // button must come back.
        qCWarning(lcAnagrafica, "verifica VIES: %s", qPrintable(errorText(e)));
    }
    // Reached after an answer and after an error alike. The form may have been closed in either
    // case, so the pointer is tested again before the button is released.
    if (!self)
        co_return;
    m_verificaVies = false;
    m_bottoneVies->setBusy(false);
}

QCoro::Task<void> FormCliente::_completaDaPiva()
{
    QPointer<FormCliente> self(this);
    const QString piva = m_piva->text().trimmed();
    if (piva.isEmpty()) {
        _msg(QStringLiteral("Scrivi prima la P.IVA del cliente."));
        co_return;
    }
    const QString paese = paeseEffettivo();
    // The register searched here is the Italian one, so a foreign customer is turned away before
    // any request is made.
    if (_estero(paese)) {
        _msg(QStringLiteral("Questo cerca nel registro imprese italiano. Per un cliente ") +
             paesiVies.value(paese, QStringLiteral("estero")) + QStringLiteral(" usa la verifica VIES qui sotto."));
        co_return;
    }
    m_completamento = true;
    m_completa->setBusy(true);
    QString messaggio;
    try {
        const std::optional<CompanyResult> r = co_await CompanyService::instance().perPiva(piva);
        if (!self)
            co_return;
        if (!r) {
            messaggio = QStringLiteral("Nessun dato pubblico trovato per questa P.IVA.");
        } else {
            // Taken after the answer, so an address or PEC typed during the wait counts as filled
            // and is not replaced.
            Campi c = campi();
            const QStringList etichette = _riempiVuoti(c, *r);
            setCampi(c);
            // Nothing is saved here. If CAP and PEC were blank and found, the message reads
            // "Recuperati: CAP, PEC. Controlla e salva."
            messaggio = etichette.isEmpty() ? QStringLiteral("Era già tutto compilato: niente da aggiungere.")
                                            : QStringLiteral("Recuperati: ") + etichette.join(QStringLiteral(", ")) +
                                                  QStringLiteral(". Controlla e salva.");
        }
    } catch (const CompanyException &e) {
        messaggio = e.messaggio();
    } catch (const std::exception &) {
        messaggio = QStringLiteral("Recupero non riuscito.");
    }
    if (!self)
        co_return;
    _msg(messaggio);
    m_completamento = false;
    m_completa->setBusy(false);
}

QCoro::Task<void> FormCliente::_salva()
{
    QPointer<FormCliente> self(this);
    // The fields are checked and copied before the wait; typing during the save does not alter the
    // customer being sent.
    const Lettura letto = _leggi(campi(), m_sceltaPaese, m_paeseLibero->text(), m_cliente);
    if (!letto.cliente) {
        _mostraErroriCodici();
        _msg(letto.errore);
        // letto.campo is the object name given by _leggi, and findChild searches nested widgets
        // too, so it finds the field inside its VtCampo.
        if (auto *w = findChild<QWidget *>(letto.campo))
            w->setFocus();
        co_return;
    }
    m_salvataggio = true;
    m_salva->setBusy(true);
    QString errore;
    try {
        co_await AnagraficaService::instance().salvaCliente(*letto.cliente, m_cliente);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    if (errore.isEmpty()) {
        // The true passed here is the sheet's result, which anagraficaApriForm returns to the page
        // as "saved". The button stays busy because the form is closing.
        VtModal::chiudiDa(this, true);
        co_return;
    }
    // After a failure the form stays open with the fields as they were, and both the flag and the
    // button are released so the user can try again.
    m_salvataggio = false;
    m_salva->setBusy(false);
    _msg(QStringLiteral("Errore: ") + errore);
}

QCoro::Task<void> FormCliente::_apriEstratto()
{
    auto *nav = VtNavigator::of(this);
    if (!nav || !m_cliente)
        co_return;
    // The statement is opened for the customer as last stored; edits not yet saved in the fields
    // are not passed on. Nothing in the form is used after the wait, so no QPointer is needed.
    QWidget *estratto = Schermate::estrattoCliente(*m_cliente, false, nullptr);
    co_await nav->push(estratto);
}
