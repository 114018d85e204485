/*
 * Shows one invoice from a QVariantMap and follows the changes stored for it. That map, with
 * _pagata and _acconti derived from it, is the shared state: the getters read it, controlli()
 * combines it with the busy flags, and _ricostruisci() rebuilds the widgets from the result. State
 * therefore has to be updated before the rebuild is called. Buttons start coroutines on this
 * object through _tocco(), and such work must check that the screen still exists after a
 * suspension. On a closed dual-screen view the same controls appear in a rail instead of the page.
 */
#include "screens/fatture/fattura_dettaglio_screen.h"
#include "utils/data_italiana.h"

#include "models/valori.h"
#include "screens/fatture/acconti_card.h"
#include "services/accesso/auth_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/fattura_service.h"
#include "services/fatture/scadenzario_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kVerdeFatturaDettaglio(0x45, 0xD4, 0x83);
const QColor kAmbraFatturaDettaglio(0xFF, 0xB4, 0x50);
const QColor kRosaFatturaDettaglio(0xFF, 0x5E, 0x9C);
const QColor kViolaFatturaDettaglio(0x63, 0x5B, 0xFF);

// Process-wide override of the card payment list. Unset means the build settings apply, while a
// set but empty list is a real override that admits nobody.
std::optional<QStringList> &allowListProva()
{
    static std::optional<QStringList> lista;
    return lista;
}

// Shared by all screens of the process. An empty function stands for the default service, which
// fonteOriginale() puts in its place.
FonteOriginale &fonteCorrente()
{
    static FonteOriginale f;
    return f;
}

// The id is taken by value because a coroutine copies its parameters into its frame; a reference
// could dangle once the caller has gone on during the co_await.
QCoro::Task<EsitoOriginale> originaleDalServizio(QString id, bool inArchivio)
{
    const EsitoOriginale esito = co_await FatturaService::instance().originale(id, inArchivio);
    co_return esito;
}

QLabel *etichettaFatturaDettaglio(const QString &t, const QFont &font, const QColor &colore, const QString &nome = {})
{
    auto *l = new QLabel(t);
    // Descriptions and names come from invoice data. Without this QLabel guesses the format, and
    // text that looks like HTML would be rendered as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    // HexArgb writes #AARRGGBB, so the alpha of translucent theme colours survives in the style
    // sheet.
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colore.name(QColor::HexArgb)));
    if (!nome.isEmpty())
        l->setObjectName(nome);
    return l;
}

QFrame *divisoreFatturaDettaglio()
{
    auto *d = new QFrame;
    d->setFixedHeight(1);
    d->setStyleSheet(QStringLiteral("background: rgba(255,255,255,36);"));
    return d;
}

// The caller's default decides what an absent or non-numeric field means: 0 for amounts, but 1 for
// a line's quantity and 22 for its VAT rate.
double numeroDi(const QVariant &v, double predefinito)
{
    return valori::numero(v) ? v.toDouble() : predefinito;
}

} // namespace

FatturaDettaglioScreen::FatturaDettaglioScreen(QVariantMap dettaglio, bool incorporato, QWidget *parent)
    : QWidget(parent), m_dettaglio(std::move(dettaglio)), m_incorporato(incorporato)
{
    setObjectName(QStringLiteral("FatturaDettaglioScreen"));
    setProperty("schermata", QStringLiteral("FatturaDettaglioScreen"));
    // Both derived values must be set before the first _ricostruisci(), which hands them to the
    // partial payments card when it creates it.
    _pagata = m_dettaglio.value(QStringLiteral("pagata")).toBool();
    _acconti = Acconto::listaDa(m_dettaglio);

    auto *testata = new VtTestataPagina(QStringLiteral("Fattura n. ") + _numeroMappa());
    testata->setObjectName(QStringLiteral("dettaglioTestata"));
    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("dettaglioCorpo"));
    // This layout stays for the life of the page; a rebuild only replaces its items.
    m_colonna = new QVBoxLayout(corpo);
    m_colonna->setContentsMargins(0, 8, 0, 40);
    m_colonna->setSpacing(14);
    vtCorniceSchermata(this, testata, corpo);
    _ricostruisci();

    // An entry without an id gets neither the file check nor live updates. QCoro tasks start
    // running at the call, and with an openapiId the check reaches _ricostruisci() without
    // suspending, so m_colonna must already be filled in here.
    if (const std::optional<QString> id = _idTesto()) {
        spawn(_verificaOriginale(), lcFatture(), QStringLiteral("[dettaglio]"));
        // What another desktop or window stores shows here too.
        ScadenzarioService::instance()
            .watchDettaglio(*id, m_dettaglio.value(QStringLiteral("inArchivio")).toBool())
            .listen(
                this,
                [this](std::optional<QVariantMap> salvato) {
                    // An empty update is ignored and the page keeps showing what it last had.
                    if (salvato)
                        _seguiSalvato(*salvato);
                },
                [](std::exception_ptr e) {
                    // A failed subscription is only logged; the page stays usable with the data it
                    // was opened with or last received.
                    qCWarning(lcFatture).noquote() << "[dettaglio] aggiornamenti non ricevuti:" << errorText(e);
                });
    }
}

void FatturaDettaglioScreen::_seguiSalvato(const QVariantMap &salvato)
{
    // The stored entry is merged over a copy of the current map. Keys known only to this screen
    // survive, and a key that is missing from the stored entry is not removed here.
    QVariantMap nuovo = m_dettaglio;
    for (auto it = salvato.cbegin(); it != salvato.cend(); ++it) {
        // The payload a list read on its own stays when the entry holds none.
        if (it.key() == QLatin1String("payload") && valori::nullo(it.value()))
            continue;
        nuovo.insert(it.key(), it.value());
    }
    // An update that brings nothing new ends here. Otherwise each repeated notification would
    // rebuild the widgets and emit dettaglioCambiato for unchanged data.
    if (nuovo == m_dettaglio)
        return;
    // The order matters: the derived values come from the new map, and _rifaiCard() goes before
    // _ricostruisci(), which reuses an existing card as it is and would not pass it new numbers.
    m_dettaglio = std::move(nuovo);
    _pagata = m_dettaglio.value(QStringLiteral("pagata")).toBool();
    _acconti = Acconto::listaDa(m_dettaglio);
    _rifaiCard();
    _ricostruisci();
    emit dettaglioCambiato(m_dettaglio);
}

void FatturaDettaglioScreen::setFonteOriginale(FonteOriginale fonte)
{
    // Passing an empty function brings the default service back.
    fonteCorrente() = std::move(fonte);
}

FonteOriginale FatturaDettaglioScreen::fonteOriginale()
{
    return fonteCorrente() ? fonteCorrente() : FonteOriginale(&originaleDalServizio);
}

QStringList FatturaDettaglioScreen::allowListCarta()
{
    return allowListProva() ? *allowListProva() : BuildSettings::cardPaymentAllowList();
}

void FatturaDettaglioScreen::setAllowListCarta(std::optional<QStringList> lista)
{
    // Passing nullopt returns to the list of the build settings.
    allowListProva() = std::move(lista);
}

// ---- getters ----------------------------------------------------------------

bool FatturaDettaglioScreen::_daPagare() const
{
    // The flag "emessa" counts only when it is really stored as a bool. A missing key gives an
    // invalid QVariant whose toBool() is false, and without the type check each entry lacking it
    // would be taken for an invoice to pay.
    const QVariant emessa = m_dettaglio.value(QStringLiteral("emessa"));
    return m_dettaglio.value(QStringLiteral("daPagare")).toBool() ||
           (emessa.typeId() == QMetaType::Bool && !emessa.toBool());
}

bool FatturaDettaglioScreen::_isNotaCredito() const
{
    // A prefix test, so the bare code matches as well as the code followed by a description.
    return valori::comeTesto(m_dettaglio.value(QStringLiteral("tipoDocumento"))).startsWith(QStringLiteral("TD04"));
}

double FatturaDettaglioScreen::_totale() const
{
    return numeroDi(m_dettaglio.value(QStringLiteral("totale")), 0);
}

double FatturaDettaglioScreen::_dovuto() const
{
    // Total less the credit notes issued against it: 122 with 22 of credit notes leaves 100 due.
    return _totale() - numeroDi(m_dettaglio.value(QStringLiteral("noteCredito")), 0);
}

double FatturaDettaglioScreen::_versato() const
{
    double somma = 0;
    for (const Acconto &a : _acconti)
        somma += a.importo;
    return somma;
}

double FatturaDettaglioScreen::_residuo() const
{
    // When paid, the due amount is subtracted from itself, so the residue is 0 whatever the
    // partial payments add up to. Otherwise 100 due with 30 received gives 70. Anything under half
    // a cent becomes 0, which absorbs rounding noise and also keeps an overpayment from showing as
    // negative.
    const double r = _dovuto() - (_pagata ? _dovuto() : _versato());
    return r < 0.005 ? 0 : r;
}

QDateTime FatturaDettaglioScreen::_data() const
{
    const QVariant v = m_dettaglio.value(QStringLiteral("data"));
    // Only a valid QDateTime is used; other content falls back to the current moment, so callers
    // get a valid date in both cases. The conversion to local time can move the day: 23:30 UTC on
    // 31 May is already 1 June in Italy.
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime().toLocalTime();
    return QDateTime::currentDateTime();
}

std::optional<QVariantMap> FatturaDettaglioScreen::_payload() const
{
    const QVariant p = m_dettaglio.value(QStringLiteral("payload"));
    // A stored payload is preferred; only without one is it rebuilt from the SdI response. The
    // test is on the type alone, so an empty map still counts as a payload. Nothing is cached:
    // controlli(), _righe() and _nota() each repeat this work during a rebuild.
    if (p.typeId() == QMetaType::QVariantMap)
        return p.toMap();
    const QVariant r = m_dettaglio.value(QStringLiteral("rispostaSdi"));
    if (r.typeId() == QMetaType::QVariantMap) {
        const QVariant nome = m_dettaglio.value(QStringLiteral("clienteNome"));
        const QVariant num = m_dettaglio.value(QStringLiteral("numero"));
        try {
            // Null name and number are passed as nullopt rather than as empty text, so that absent
            // and empty remain distinguishable.
            return FatturaPdfService::payloadDaRisposta(
                r.toMap(), valori::nullo(nome) ? std::nullopt : std::optional<QString>(valori::comeTesto(nome)),
                _data(), valori::nullo(num) ? std::nullopt : std::optional<QString>(valori::comeTesto(num)));
        } catch (const std::exception &e) {
            // A damaged stored response: the invoice is then shown as one without lines.
            qCWarning(lcFatture).noquote() << "[dettaglio] risposta SdI non leggibile:" << e.what();
        }
    }
    return std::nullopt;
}

bool FatturaDettaglioScreen::_ncDa(const QVariantMap &payload)
{
    // Judges the payload passed in and not m_dettaglio, so a title made from it follows that
    // document even if the stored entry says otherwise.
    return valori::comeTesto(payload.value(QStringLiteral("tipoDocumento"))).startsWith(QStringLiteral("TD04"));
}

QString FatturaDettaglioScreen::_titoloPdf() const
{
    return _isNotaCredito() ? QStringLiteral("NOTA DI CREDITO") : QStringLiteral("FATTURA");
}

QString FatturaDettaglioScreen::_titoloSchermo() const
{
    return _isNotaCredito() ? QStringLiteral("Nota di credito") : QStringLiteral("Fattura");
}

QString FatturaDettaglioScreen::_titoloDa(const QVariantMap &payload)
{
    return _ncDa(payload) ? QStringLiteral("NOTA DI CREDITO") : QStringLiteral("FATTURA");
}

QString FatturaDettaglioScreen::_titoloSchermoDa(const QVariantMap &payload)
{
    return _ncDa(payload) ? QStringLiteral("Nota di credito") : QStringLiteral("Fattura");
}

QString FatturaDettaglioScreen::_importo(double v) const
{
    // Credit note amounts may be stored with either sign: 50 and -50 both show as minus 50. Values
    // up to 0.004 skip this branch, so a zero does not get a minus sign.
    if (_isNotaCredito() && std::fabs(v) > 0.004)
        return QStringLiteral("\u2212") + euro2(std::fabs(v));
    return euro2(v);
}

FatturaDettaglioScreen::Importi FatturaDettaglioScreen::_importiTestata(const QVariantMap &d)
{
    Importi i;
    i.imponibile = numeroDi(d.value(QStringLiteral("imponibile")), 0);
    i.imposta = numeroDi(d.value(QStringLiteral("imposta")), 0);
    // A missing total is made up of taxable amount and tax, which also leaves no difference for
    // the correction below to act on.
    i.totale = numeroDi(d.value(QStringLiteral("totale")), i.imponibile + i.imposta);
    // Covers entries that store a total but no tax: 100 taxable and 122 total give a tax of 22. A
    // difference of 0.004 or less is treated as rounding and leaves the tax as it is.
    if (std::fabs(i.imposta) <= 0.004 && i.totale - i.imponibile > 0.004)
        i.imposta = i.totale - i.imponibile;
    return i;
}

QString FatturaDettaglioScreen::_numeroRiga(double v)
{
    // As typed, with the decimals it has (the line amount and the PDF use them too).
    QString t = QLocale(QLocale::Italian, QLocale::Italy).toString(v, 'f', 6);
    // Formatting gives six decimals, so 2.5 arrives as "2,500000" and ends as "2,5", while 10 goes
    // from "10,000000" to "10". The comma test matters: without a decimal part the loop would eat
    // the zeros of the integer itself.
    if (t.contains(QLatin1Char(','))) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char(',')))
            t.chop(1);
    }
    return t;
}

QString FatturaDettaglioScreen::_numeroMappa() const
{
    return valori::comeTesto(m_dettaglio.value(QStringLiteral("numero")));
}

std::optional<QString> FatturaDettaglioScreen::_idTesto() const
{
    const QString id = valori::comeTesto(m_dettaglio.value(QStringLiteral("id")));
    // Empty text becomes nullopt, so callers have one test for "no usable id".
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

ControlliDettaglio FatturaDettaglioScreen::controlli() const
{
    // A fresh snapshot on each call. The buttons already on screen do not follow it, so a change
    // to one of these flags shows only after _ricostruisci().
    StatoControlli s;
    s.daPagare = _daPagare();
    s.notaCredito = _isNotaCredito();
    s.pagata = _pagata;
    s.haId = !valori::nullo(m_dettaglio.value(QStringLiteral("id")));
    const std::optional<QString> uid = AuthService::instance().uid();
    // Without a uid the card link stays hidden, whatever the list holds.
    s.cartaConsentita = uid && allowListCarta().contains(*uid);
    s.haPayload = _payload().has_value();
    s.originaleDisponibile = _originaleDisponibile;
    s.occupato = _occupato;
    s.caricoOriginale = _caricoOriginale;
    s.scaricoXml = _scaricoXml;
    return controlliDettaglio(s);
}

// ---- the e-invoice file check ----------------------------------------------

QCoro::Task<void> FatturaDettaglioScreen::_verificaOriginale()
{
    // Taken before the first co_await, because the user can close the page while the service is
    // still answering.
    QPointer<FatturaDettaglioScreen> self(this);
    const std::optional<QString> id = _idTesto();
    bool disponibile = false;
    // A non-blank openapiId is enough to offer the file, and the service is not asked at all.
    if (!valori::comeTesto(m_dettaglio.value(QStringLiteral("openapiId"))).trimmed().isEmpty()) {
        disponibile = true;
    } else if (id) {
        try {
            disponibile = co_await FatturaService::instance().originaleInviato(
                *id, m_dettaglio.value(QStringLiteral("inArchivio")).toBool());
        } catch (const std::exception &e) {
            // Offer the file anyway: the fetch reports its own failure.
            qCWarning(lcFatture).noquote() << "[dettaglio] verifica dell'originale non riuscita:" << e.what();
            disponibile = true;
        }
    }
    // From here on members are touched, so a screen destroyed during the wait must end the
    // coroutine first.
    if (!self)
        co_return;
    // Turns "not yet known" into a definite answer; the rebuild then shows or hides the file
    // buttons and picks the matching note.
    _originaleDisponibile = disponibile;
    _ricostruisci();
}

// ---- layout -------------------------------------------------------------------

void FatturaDettaglioScreen::_ricostruisci()
{
    // Rebuilt: header, actions and notes. The lines never change; the card of
    // partial payments only when its numbers do (never in the middle of a write).
    while (QLayoutItem *it = m_colonna->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            // The card is only hidden, never deleted here, because it goes back into the column
            // below and may have a write under way.
            if (w == m_card) {
                w->hide();
            } else {
                // Hidden at once, since deleteLater() leaves the widget alive until control
                // returns to the event loop. Deleting directly would be wrong: a rebuild can start
                // from the click handler of a button inside this very widget.
                w->hide();
                w->deleteLater();
            }
        }
        // Frees only the layout item. The widget belongs to its parent and is not affected.
        delete it;
    }
    m_colonna->addWidget(_testata());
    if (QWidget *righe = _righe())
        m_colonna->addWidget(righe);
    // Credit notes and entries without an id take no partial payments. A card left from before
    // then stays hidden and out of the column.
    const bool conCard = !valori::nullo(m_dettaglio.value(QStringLiteral("id"))) && !_isNotaCredito();
    if (conCard) {
        if (!m_card) {
            // The card receives due amount, payments and flags only here, at creation. Later
            // rebuilds reuse it unchanged, so new numbers need _rifaiCard() first.
            m_card = new AccontiCard(valori::comeTesto(m_dettaglio.value(QStringLiteral("id"))),
                                     m_dettaglio.value(QStringLiteral("inArchivio")).toBool(), _dovuto(), _acconti,
                                     !_daPagare(), _pagata,
                                     [this](QList<Acconto> lista) { _accontiCambiati(std::move(lista)); });
            // Shown again as stored, which may have changed meanwhile.
            connect(
                m_card, &AccontiCard::nonSalvato, this,
                [this] {
                    // The connection is queued so that the card can finish the call that emitted
                    // nonSalvato before it is dealt with here.
                    _rifaiCard();
                    _ricostruisci();
                },
                Qt::QueuedConnection);
        }
        m_colonna->addWidget(m_card);
        // Needed because the clearing loop hid the card explicitly, and putting it back in the
        // layout does not undo that.
        m_card->show();
    }
    // On a closed dual-screen view the buttons become the rail; the notes stay.
    m_duo = isDuoClosedView(this);
    // Keeps a strip free on the right for the rail, which would otherwise cover the content.
    // _railAzioni() reads m_duo too, so the mode has to be settled before both.
    m_colonna->setContentsMargins(0, 8, m_duo ? SchermoPieno::kRiservaRail : 0, 40);
    if (!m_duo)
        m_colonna->addWidget(_azioni());
    // Called in both modes, since it also removes a rail left from the previous one.
    _railAzioni();
    if (QWidget *nota = _nota())
        m_colonna->addWidget(nota);
    // Takes up the spare height so that the cards stay at the top. The clearing loop removes it as
    // well, so it is added again each time.
    m_colonna->addStretch(1);
}

void FatturaDettaglioScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FoldableContext::seguiFinestra(this, m_finestra);
    // The first build ran in the constructor, before the widget was shown in its window, so the
    // view mode is checked again now.
    if (isDuoClosedView(this) != m_duo)
        _ricostruisci();
}

bool FatturaDettaglioScreen::eventFilter(QObject *o, QEvent *e)
{
    // Resizing sends many events; only one that crosses between the two view modes causes a
    // rebuild. The event is then passed on to the base class, not consumed.
    if (o == m_finestra && (e->type() == QEvent::Resize || e->type() == QEvent::DynamicPropertyChange) &&
        isDuoClosedView(this) != m_duo)
        _ricostruisci();
    return QWidget::eventFilter(o, e);
}

std::function<void()> FatturaDettaglioScreen::_tocco(QCoro::Task<void> (FatturaDettaglioScreen::*fn)())
{
    // The returned function may be called after the screen has gone, for instance from a rail
    // button, hence the QPointer. It guards only the start: once suspended, the coroutine has to
    // check for itself.
    QPointer<FatturaDettaglioScreen> self(this);
    return [self, fn] {
        if (self)
            spawn(((*self).*fn)(), lcFatture(), QStringLiteral("[dettaglio]"));
    };
}

void FatturaDettaglioScreen::_railAzioni()
{
    // The rail is not an item of m_colonna, so the clearing loop does not reach it and it has to
    // be removed here. The pointer is reset before the early return, leaving none to a widget
    // about to be deleted.
    if (m_rail) {
        m_rail->hide();
        m_rail->deleteLater();
        m_rail = nullptr;
    }
    if (!m_duo)
        return;
    const ControlliDettaglio c = controlli();
    QList<DuoRailAction> azioni;
    // Only the controls shown; a disabled one has no handler.
    const auto aggiungi = [&](const Controllo &ctl, const QString &icona, const QString &etichetta, bool primary,
                              std::function<void()> tocco) {
        if (ctl.visibile)
            azioni << DuoRailAction{vtIcon(icona), etichetta, ctl.attivo ? std::move(tocco) : std::function<void()>{},
                                    primary, std::nullopt};
    };
    QPointer<FatturaDettaglioScreen> self(this);
    aggiungi(c.visualizza, QStringLiteral("visibility"), c.visualizza.etichetta, true,
             _tocco(&FatturaDettaglioScreen::_visualizzaPdf));
    // The label stays fixed here: while the document loads the action only loses its handler,
    // without changing its text. Of this and the one above just one is visible, so the rail has a
    // single primary action.
    aggiungi(c.vediFile, QStringLiteral("description"), QStringLiteral("Vedi la fattura"), true,
             _tocco(&FatturaDettaglioScreen::_vediOriginale));
    aggiungi(c.sollecito, QStringLiteral("notifications"), c.sollecito.etichetta, false,
             _tocco(&FatturaDettaglioScreen::_sollecita));
    aggiungi(c.linkCarta, QStringLiteral("credit_card"), c.linkCarta.etichetta, false,
             _tocco(&FatturaDettaglioScreen::_pagaOraLink));
    aggiungi(c.ricevuta, QStringLiteral("verified"), c.ricevuta.etichetta, false,
             _tocco(&FatturaDettaglioScreen::_ricevuta));
    aggiungi(c.invia, QStringLiteral("mark_email_read"), c.invia.etichetta, false,
             _tocco(&FatturaDettaglioScreen::_inviaCortesia));
    aggiungi(c.salvaPdf, QStringLiteral("picture_as_pdf"), c.salvaPdf.etichetta, false,
             _tocco(&FatturaDettaglioScreen::_condividiPdf));
    aggiungi(c.salvaXml, QStringLiteral("code"),
             _scaricoXml ? QStringLiteral("Scarico il file…") : QStringLiteral("Scarica XML"), false,
             _tocco(&FatturaDettaglioScreen::_scaricaXmlOriginale));
    // _duplica() is called directly and not through _tocco(), so the check that the screen still
    // exists is made here.
    aggiungi(c.duplica, QStringLiteral("content_copy"), c.duplica.etichetta, false, [self] {
        if (self)
            self->_duplica();
    });
    m_rail = new DuoActionRail(azioni);
    m_rail->setObjectName(QStringLiteral("dettaglioRail"));
    DuoRailFabLocation::applica(m_rail, this);
}

QWidget *FatturaDettaglioScreen::_testata()
{
    auto *corpo = new QWidget;
    auto *col = new QVBoxLayout(corpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *prima = new QHBoxLayout;
    auto *numero = etichettaFatturaDettaglio(QStringLiteral("N. ") + _numeroMappa(), vtFont(24, 900), Qt::white,
                                             QStringLiteral("dettaglioNumero"));
    prima->addWidget(numero, 1);
    const QString sdi = valori::comeTesto(m_dettaglio.value(QStringLiteral("sdiStatus")));
    // Without an SdI status the number has the whole row to itself.
    if (!sdi.isEmpty()) {
        auto *pillola = new VtPillola(QStringLiteral("SdI: ") + sdi, kVerdeFatturaDettaglio,
                                      vtIcon(QStringLiteral("verified"), kVerdeFatturaDettaglio));
        pillola->setObjectName(QStringLiteral("dettaglioSdi"));
        prima->addWidget(pillola);
    }
    col->addLayout(prima);
    col->addWidget(etichettaFatturaDettaglio(QStringLiteral("del ") + DataItaliana::testo(_data().date()), vtFont(13.5),
                                             VtColors::textMut(), QStringLiteral("dettaglioData")));
    col->addWidget(divisoreFatturaDettaglio());

    // Uses the corrected amounts, so a tax that was not stored still appears when the total
    // implies it.
    const Importi imp = _importiTestata(m_dettaglio);
    const auto rigaValore = [&](const QString &label, const QString &valore, bool grassetto, const QString &nome) {
        auto *r = new QHBoxLayout;
        r->addWidget(etichettaFatturaDettaglio(label, vtFont(13.5), VtColors::textDim()));
        r->addStretch(1);
        auto *v = etichettaFatturaDettaglio(valore, vtFont(13.5, grassetto ? 800 : 600), Qt::white, nome);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        v->setWordWrap(true);
        // The value gets twice the stretch of the spacer, and with word wrap a long name goes onto
        // more lines instead of widening the card.
        r->addWidget(v, 2);
        col->addLayout(r);
    };
    // The counterpart's name is read from the same key in both directions; only the label changes.
    rigaValore(_daPagare() ? QStringLiteral("Fornitore") : QStringLiteral("Cliente"),
               valori::comeTesto(m_dettaglio.value(QStringLiteral("clienteNome"))), false,
               QStringLiteral("dettaglioCliente"));
    rigaValore(QStringLiteral("Imponibile"), _importo(imp.imponibile), false, QStringLiteral("dettaglioImponibile"));
    rigaValore(QStringLiteral("IVA"), _importo(imp.imposta), false, QStringLiteral("dettaglioIva"));
    rigaValore(QStringLiteral("Totale"), _importo(imp.totale), true, QStringLiteral("dettaglioTotale"));
    // Credit notes issued against it lower what the customer owes: say by how much.
    if (const double note = _totale() - _dovuto(); note > 0.005) {
        // With a total of 122 and 22 of credit notes, these rows show minus 22 and 100 due. Up to
        // 0.005 of difference adds no rows, so floating-point noise does not produce them.
        rigaValore(QStringLiteral("Note di credito"), QStringLiteral("−") + euro2(note), false,
                   QStringLiteral("dettaglioNoteCredito"));
        rigaValore(QStringLiteral("Dovuto"), euro2(_dovuto()), true, QStringLiteral("dettaglioDovuto"));
    }

    const ControlliDettaglio c = controlli();
    // The state row appears only together with its toggle, so an entry without an id and a credit
    // note show neither.
    if (c.pagata.visibile) {
        col->addWidget(divisoreFatturaDettaglio());
        auto *riga = new QHBoxLayout;
        QString testo;
        QColor colore = kAmbraFatturaDettaglio;
        QString icona = QStringLiteral("event");
        // Paid is tested first, so a settled invoice with partial payments does not read as partly
        // paid. Then 30 received of 100 due gives "Acconto" 30 and "residuo" 70, and with nothing
        // received the plain open state remains.
        if (_pagata) {
            testo = _daPagare() ? QStringLiteral("Pagata") : QStringLiteral("Incassata");
            colore = kVerdeFatturaDettaglio;
            icona = QStringLiteral("check");
        } else if (_versato() > 0) {
            testo = QStringLiteral("Acconto %1 · residuo %2").arg(euro2(_versato()), euro2(_residuo()));
        } else {
            testo = _daPagare() ? QStringLiteral("Da pagare") : QStringLiteral("Da incassare");
        }
        auto *ico = new QLabel;
        ico->setPixmap(vtIcon(icona, colore).pixmap(18, 18));
        riga->addWidget(ico);
        auto *stato = etichettaFatturaDettaglio(testo, vtFont(14, 600), colore, QStringLiteral("dettaglioStatoPagata"));
        stato->setWordWrap(true);
        riga->addWidget(stato, 1);
        auto *toggle = vtBottone(c.pagata.etichetta, VtStileBottone::testo);
        toggle->setObjectName(QStringLiteral("dettaglioTogglePagata"));
        // With this as context object, Qt drops the connection when the screen is destroyed.
        connect(toggle, &QPushButton::clicked, this,
                [this] { spawn(_togglePagata(), lcFatture(), QStringLiteral("[dettaglio]")); });
        riga->addWidget(toggle);
        col->addLayout(riga);
    }
    auto *card = new GlassCard(corpo);
    card->setObjectName(QStringLiteral("dettaglioTestataCard"));
    return card;
}

QWidget *FatturaDettaglioScreen::_righe()
{
    // Null is a normal result here: no payload, no list under "righe" or no usable entry in it.
    // The caller then leaves the section out.
    const std::optional<QVariantMap> payload = _payload();
    if (!payload)
        return nullptr;
    const QVariant righe = payload->value(QStringLiteral("righe"));
    if (righe.typeId() != QMetaType::QVariantList)
        return nullptr;
    QList<QVariantMap> mappe;
    // Entries that are not maps are dropped before the rows are numbered, so the indexes in the
    // object names have no gaps.
    for (const QVariant &r : righe.toList())
        if (r.typeId() == QMetaType::QVariantMap)
            mappe << r.toMap();
    if (mappe.isEmpty())
        return nullptr;
    auto *corpo = new QWidget;
    auto *col = new QVBoxLayout(corpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(new VtOcchiello(QStringLiteral("Righe")));
    int n = 0;
    for (const QVariantMap &m : mappe) {
        // A line that holds only a price of 50 reads as quantity 1, VAT 22% and amount 50.
        const double q = numeroDi(m.value(QStringLiteral("quantita")), 1);
        const double prezzo = numeroDi(m.value(QStringLiteral("prezzoUnitario")), 0);
        const double aliquota = numeroDi(m.value(QStringLiteral("aliquota")), 22);
        auto *riga = new QHBoxLayout;
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        auto *descr =
            etichettaFatturaDettaglio(valori::comeTesto(m.value(QStringLiteral("descrizione"))), vtFont(13.5, 500),
                                      Qt::white, QStringLiteral("rigaDescrizione_%1").arg(n));
        descr->setWordWrap(true);
        // Room for two lines of text and 2 pixels more; a longer description is cut off there,
        // which keeps the rows compact.
        descr->setMaximumHeight(descr->fontMetrics().lineSpacing() * 2 + 2);
        testi->addWidget(descr);
        testi->addWidget(etichettaFatturaDettaglio(
            QStringLiteral("%1 × %2 · IVA %3%").arg(_numeroRiga(q), _importo(prezzo), _numeroRiga(aliquota)),
            vtFont(12), VtColors::textMut(), QStringLiteral("rigaDettaglio_%1").arg(n)));
        riga->addLayout(testi, 1);
        // Quantity times unit price, without VAT: 3 at 10.50 gives 31.50. Through _importo() the
        // lines of a credit note carry the minus sign, like its totals.
        riga->addWidget(etichettaFatturaDettaglio(_importo(q * prezzo), vtFont(13.5, 600), Qt::white,
                                                  QStringLiteral("rigaImporto_%1").arg(n)));
        col->addLayout(riga);
        ++n;
    }
    auto *card = new GlassCard(corpo);
    card->setObjectName(QStringLiteral("dettaglioRighe"));
    return card;
}

QWidget *FatturaDettaglioScreen::_azioni()
{
    const ControlliDettaglio c = controlli();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("dettaglioAzioni"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    // Adds one soft button, or nothing when the control is hidden. A disabled control stays
    // visible but gets an empty action. The calls below set the order on screen, and the trailing
    // stretch keeps each button at its natural width on the left.
    const auto tenue = [&](const Controllo &ctl, const QString &icona, std::optional<QColor> colore,
                           const QString &nome, std::function<void()> azione) {
        if (!ctl.visibile)
            return;
        auto *b = new VtBottoneTenue(vtIcon(icona, colore.value_or(Qt::white)), ctl.etichetta,
                                     ctl.attivo ? VtAzione(std::move(azione)) : VtAzione{}, colore);
        b->setObjectName(nome);
        b->setEnabled(ctl.attivo);
        auto *r = new QHBoxLayout;
        r->addWidget(b);
        r->addStretch(1);
        col->addLayout(r);
    };
    tenue(c.sollecito, QStringLiteral("notifications"), kRosaFatturaDettaglio, QStringLiteral("dettaglioSollecita"),
          _tocco(&FatturaDettaglioScreen::_sollecita));
    tenue(c.linkCarta, QStringLiteral("credit_card"), kViolaFatturaDettaglio, QStringLiteral("dettaglioLinkCarta"),
          _tocco(&FatturaDettaglioScreen::_pagaOraLink));
    tenue(c.ricevuta, QStringLiteral("verified"), kVerdeFatturaDettaglio, QStringLiteral("dettaglioRicevuta"),
          _tocco(&FatturaDettaglioScreen::_ricevuta));
    tenue(c.duplica, QStringLiteral("content_copy"), std::nullopt, QStringLiteral("dettaglioDuplica"),
          [this] { _duplica(); });

    // The two controls exclude each other, so the page has exactly one main button here. In the
    // other branch it may be disabled, when there is nothing to display.
    if (c.vediFile.visibile) {
        auto *b = vtBottone(c.vediFile.etichetta, VtStileBottone::pieno);
        b->setObjectName(QStringLiteral("dettaglioVediFile"));
        b->setIcon(vtIcon(QStringLiteral("description"), Qt::white));
        b->setEnabled(c.vediFile.attivo);
        connect(b, &QPushButton::clicked, this, _tocco(&FatturaDettaglioScreen::_vediOriginale));
        // The spinner belongs to this build of the page: changing _caricoOriginale needs a rebuild
        // to add or remove it.
        if (_caricoOriginale) {
            auto *r = new QHBoxLayout;
            r->addWidget(new VtSpinner(16));
            r->addWidget(b, 1);
            col->addLayout(r);
        } else {
            col->addWidget(b);
        }
    } else {
        auto *b = vtBottone(c.visualizza.etichetta, VtStileBottone::pieno);
        b->setObjectName(QStringLiteral("dettaglioVisualizza"));
        b->setIcon(vtIcon(QStringLiteral("visibility"), Qt::white));
        b->setEnabled(c.visualizza.attivo);
        connect(b, &QPushButton::clicked, this, _tocco(&FatturaDettaglioScreen::_visualizzaPdf));
        col->addWidget(b);
    }

    // Sending and saving the PDF share the same visibility rule, so this single test covers both
    // buttons.
    if (c.invia.visibile) {
        auto *r = new QHBoxLayout;
        auto *invia = vtBottone(c.invia.etichetta, VtStileBottone::contorno);
        invia->setObjectName(QStringLiteral("dettaglioInvia"));
        invia->setIcon(vtIcon(QStringLiteral("mark_email_read"), Qt::white));
        invia->setEnabled(c.invia.attivo);
        connect(invia, &QPushButton::clicked, this, _tocco(&FatturaDettaglioScreen::_inviaCortesia));
        r->addWidget(invia, 1);
        // While an operation runs, the spinner takes the place of the PDF button, and the send
        // button beside it stays but is disabled.
        if (_occupato) {
            auto *spinner = new VtSpinner(18);
            spinner->setObjectName(QStringLiteral("dettaglioSalvaPdfSpinner"));
            r->addWidget(spinner, 1, Qt::AlignCenter);
        } else {
            auto *pdf = vtBottone(c.salvaPdf.etichetta, VtStileBottone::contorno);
            pdf->setObjectName(QStringLiteral("dettaglioSalvaPdf"));
            pdf->setIcon(vtIcon(QStringLiteral("picture_as_pdf"), Qt::white));
            pdf->setEnabled(c.salvaPdf.attivo);
            connect(pdf, &QPushButton::clicked, this, _tocco(&FatturaDettaglioScreen::_condividiPdf));
            r->addWidget(pdf, 1);
        }
        col->addLayout(r);
    }
    // Does not depend on the payload: the XML can be offered even when the lines cannot be shown.
    if (c.salvaXml.visibile) {
        auto *xml = vtBottone(c.salvaXml.etichetta, VtStileBottone::contorno);
        xml->setObjectName(QStringLiteral("dettaglioSalvaXml"));
        xml->setIcon(vtIcon(QStringLiteral("code"), Qt::white));
        xml->setEnabled(c.salvaXml.attivo);
        connect(xml, &QPushButton::clicked, this, _tocco(&FatturaDettaglioScreen::_scaricaXmlOriginale));
        col->addWidget(xml);
    }
    return box;
}

QWidget *FatturaDettaglioScreen::_nota()
{
    // Until the check has answered, the texts for an unavailable file are used; the rebuild at its
    // end replaces them if needed.
    const bool disponibile = _originaleDisponibile.value_or(false);
    QStringList note;
    if (!_payload()) {
        if (disponibile)
            note << (_daPagare() ? QStringLiteral("Prendo la fattura dal servizio di fatturazione elettronica e te ne "
                                                  "mostro il contenuto in chiaro. Il documento fiscale resta quello "
                                                  "inviato dal fornitore.")
                                 : QStringLiteral("Prendo il documento dal servizio di fatturazione elettronica e te "
                                                  "ne mostro il contenuto in chiaro."));
        else
            note << (_daPagare() ? QStringLiteral("Anteprima non disponibile: il documento è stato importato e non ne "
                                                  "abbiamo le righe. L'originale è la fattura che ti ha inviato il "
                                                  "fornitore.")
                                 : QStringLiteral("Anteprima non disponibile: la fattura è stata importata e non ne "
                                                  "abbiamo le righe. L'originale è quello già trasmesso allo SdI."));
    }
    // Applies to customer documents, credit notes included, whether or not the lines are known, so
    // it can follow the import note as a second paragraph.
    if (!_daPagare())
        note << (disponibile ? QStringLiteral("Il PDF è una copia di cortesia. La fattura fiscale è il file XML "
                                              "trasmesso allo SdI: lo scarichi da qui.")
                             : QStringLiteral("Il PDF è una copia di cortesia. La fattura fiscale è quella già "
                                              "trasmessa allo SdI."));
    // Happens for an invoice to pay whose content is known: there is nothing to explain, and the
    // caller adds no widget.
    if (note.isEmpty())
        return nullptr;
    auto *box = new QWidget;
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(4, 0, 4, 0);
    for (int i = 0; i < note.size(); ++i) {
        // The first note is about the import only when the payload is missing. With a payload the
        // courtesy copy note moves to index 0, so the index alone cannot decide the name.
        auto *l = etichettaFatturaDettaglio(note.at(i), vtFont(12.5), VtColors::textDim(),
                                            i == 0 && !_payload() ? QStringLiteral("dettaglioNotaImport")
                                                                  : QStringLiteral("dettaglioNotaCortesia"));
        l->setWordWrap(true);
        col->addWidget(l);
    }
    return box;
}
