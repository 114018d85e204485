// The document detail: the values read from the entry and the layout (title
// bar, header card, signature block, buttons or the dual-screen rail, note).
#include "screens/fatture/documento_dettaglio_screen.h"
#include "utils/data_italiana.h"

#include "models/valori.h"
#include "services/fatture/firma_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "platform/clock.h"
#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shows one document held as a map: static readers turn its loosely typed values into text, flags
// and a date, and PulsantiDocumento::da derives from them which actions the entry offers. The
// constructor builds the fixed frame (title, title actions, scrolling column) and _ricostruisci
// fills it again from documento() whenever the entry, the busy state or the dual-screen mode
// changes. Clicks start the coroutine-like tasks through spawn, or the conversion directly.
// Because widgets read the state only while being built, a change to a flag such as _occupato
// shows up only after another rebuild.
const QColor kVerdeDocumentoDettaglio(0x45, 0xD4, 0x83);
// Amber is the signature block's starting colour, so it also covers a state that is neither
// signed, failed nor recognised as waiting.
const QColor kAmbraDocumentoDettaglio(0xFF, 0xB4, 0x50);
const QColor kRossoDocumentoDettaglio(0xFF, 0x6E, 0x6E);

QLabel *etichettaDocumentoDettaglio(const QString &t, const QFont &font, const QColor &colore, const QString &nome = {})
{
    auto *l = vtEtichetta(t, font, colore);
    // QLabel guesses the format by default, so a customer name containing markup-like text would
    // be rendered as rich text. Plain text shows the entry's values exactly as stored.
    l->setTextFormat(Qt::PlainText);
    if (!nome.isEmpty())
        l->setObjectName(nome);
    return l;
}

// The alpha of 36 out of 255 leaves a white line at about 14 % opacity.
QFrame *divisoreDocumentoDettaglio()
{
    auto *d = new QFrame;
    d->setFixedHeight(1);
    d->setStyleSheet(QStringLiteral("background: rgba(255,255,255,36);"));
    return d;
}

// The button shows only an icon, so the tooltip and the accessible name are the only places where
// its label can be read.
QToolButton *bottoneTitolo(const QString &nome, const QString &icona, const QString &testo)
{
    auto *b = new QToolButton;
    b->setObjectName(nome);
    b->setIcon(vtIcon(icona));
    b->setIconSize(QSize(22, 22));
    b->setFixedSize(38, 38);
    b->setToolTip(testo);
    b->setAccessibleName(testo);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The signature box: the state colour at 12 % inside, 45 % on the border.
QFrame *boxStato(const QColor &colore, const QString &nome)
{
    auto *box = new QFrame;
    box->setObjectName(nome);
    const auto rgba = [](const QColor &c, qreal a) {
        // Alpha is truncated to a whole number out of 255: 0.12 gives 30 and 0.45 gives 114.
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(int(a * 255));
    };
    // The selector needs the object name. QLabel derives from QFrame, so a plain QFrame rule would
    // also draw a background and border around every label inside the box.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                           .arg(nome, rgba(colore, 0.12), rgba(colore, 0.45)));
    return box;
}

} // namespace

// ---- buttons by entry ----------------------------------------------------------

PulsantiDocumento PulsantiDocumento::da(const QVariantMap &documento)
{
    // Two facts decide nearly everything: whether the entry is converted and whether it still
    // carries a payload. A converted quote with a payload loses edit, delete, signature and
    // conversion but can still be sent or saved as PDF. An unconverted entry without a payload
    // keeps delete and shows the send, PDF and convert buttons disabled, since attivi is false.
    PulsantiDocumento p;
    const bool convertito = DocumentoDettaglioScreen::convertitoDi(documento);
    const bool payload = DocumentoDettaglioScreen::_payloadDi(documento).has_value();
    p.modifica = !convertito && payload;
    p.elimina = !convertito;
    // Invoices not sent to SdI never get the signature block. The payload is required too, because
    // asking for a signature passes it on.
    p.bloccoFirma = !DocumentoDettaglioScreen::_nonTrasmessaDi(documento) && !convertito && payload;
    p.converti = !convertito;
    p.attivi = payload;
    p.etichettaInvio = DocumentoDettaglioScreen::_inAttesaFirmaDi(documento)
                           ? QStringLiteral("Manda il link da firmare")
                           : QStringLiteral("Invia al cliente");
    return p;
}

// ---- values of the entry -------------------------------------------------------

QString DocumentoDettaglioScreen::_testoDi(const QVariantMap &documento, const QString &chiave)
{
    // A missing key, a null value and an empty text all come out as an empty string, so callers
    // test only isEmpty() and cannot tell these cases apart.
    const QVariant v = documento.value(chiave);
    return valori::nullo(v) ? QString() : v.toString();
}

QString DocumentoDettaglioScreen::etichettaDi(const QVariantMap &documento)
{
    const QString tipo = _testoDi(documento, QStringLiteral("tipo"));
    if (tipo == QLatin1String("fattura_non_trasmessa"))
        return QStringLiteral("Fattura");
    if (tipo == QLatin1String("preventivo"))
        return QStringLiteral("Preventivo");
    // The fallback covers a missing or unknown tipo as well as a real proforma. The edit action
    // uses the same default when tipo is empty, so the two should change together.
    return QStringLiteral("Proforma");
}

bool DocumentoDettaglioScreen::_nonTrasmessaDi(const QVariantMap &documento)
{
    return _testoDi(documento, QStringLiteral("tipo")) == QLatin1String("fattura_non_trasmessa");
}

bool DocumentoDettaglioScreen::convertitoDi(const QVariantMap &documento)
{
    // The comparison is exact and case-sensitive; a missing or different stato counts as not
    // converted, which leaves the entry editable and deletable.
    return _testoDi(documento, QStringLiteral("stato")) == QLatin1String("convertito");
}

std::optional<QVariantMap> DocumentoDettaglioScreen::_payloadDi(const QVariantMap &documento)
{
    const QVariant p = documento.value(QStringLiteral("payload"));
    // The type is checked without any conversion: a payload stored as text or as another container
    // counts as absent, while an empty map counts as present and enables the buttons.
    if (p.typeId() == QMetaType::QVariantMap)
        return p.toMap();
    return std::nullopt;
}

bool DocumentoDettaglioScreen::_inAttesaFirmaDi(const QVariantMap &documento)
{
    // An entry with no signature state gives false, the same as one already signed or failed. The
    // result picks the label of the send button and decides whether the constructor starts a
    // status check.
    const std::optional<StatoFirma> firma = StatoFirma::da(documento);
    return firma && firma->inAttesa();
}

QDateTime DocumentoDettaglioScreen::dataDi(const QVariantMap &documento)
{
    const QVariant v = documento.value(QStringLiteral("data"));
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime();
    // With a missing, invalid or non-QDateTime date the current time stands in, so the result is
    // always usable but changes from call to call. The header card and the edit action both
    // receive this value.
    return Clock::instance().now();
}

QString DocumentoDettaglioScreen::id() const
{
    return _testoDi(documento(), QStringLiteral("id"));
}

// ---- the screen ----------------------------------------------------------------

DocumentoDettaglioScreen::DocumentoDettaglioScreen(QVariantMap documento, bool incorporato,
                                                   std::function<void()> onEliminato, QWidget *parent)
    : QWidget(parent), m_documento(std::move(documento)), m_incorporato(incorporato),
      m_onEliminato(std::move(onEliminato))
{
    setObjectName(QStringLiteral("DocumentoDettaglioScreen"));
    setProperty("schermata", QStringLiteral("DocumentoDettaglioScreen"));

    // Created without a parent: the bar's layout or the page header takes it over below. It has to
    // exist before _ricostruisci, which fills it again each time.
    m_azioniTitolo = new QWidget;
    m_azioniTitolo->setObjectName(QStringLiteral("documentoAzioniTitolo"));
    auto *al = new QHBoxLayout(m_azioniTitolo);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(6);
    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("documentoCorpo"));
    // This column and its margins last as long as the screen; rebuilding replaces only the items
    // inside, so the surrounding scroll area is kept.
    m_colonna = new QVBoxLayout(corpo);
    m_colonna->setContentsMargins(0, 8, 0, 40);
    m_colonna->setSpacing(14);
    // At most 720 wide inside the page's readable column.
    auto *leggibile = new ReadableWidth(corpo, 720);
    const QString titolo =
        etichettaDi(m_documento) + QStringLiteral(" n. ") + _testoDi(m_documento, QStringLiteral("numero"));
    if (m_incorporato) {
        // Beside the list: a bar of its own under the list's heading (the
        // window keeps one page heading), with no way back.
        auto *barra = new QWidget;
        barra->setObjectName(QStringLiteral("documentoBarra"));
        // The same height with or without its actions.
        barra->setMinimumHeight(40);
        auto *bl = new QHBoxLayout(barra);
        bl->setContentsMargins(4, 0, 0, 0);
        bl->setSpacing(10);
        m_titoloBarra =
            etichettaDocumentoDettaglio(titolo, vtFont(18, 800), Qt::white, QStringLiteral("documentoBarraTitolo"));
        // Ignored keeps a long title from widening the pane or pushing the action buttons out; the
        // label takes the space that is left, down to 60.
        m_titoloBarra->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_titoloBarra->setMinimumWidth(60);
        bl->addWidget(m_titoloBarra, 1);
        bl->addWidget(m_azioniTitolo);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        l->addWidget(barra);
        auto *scorri = vtScorrevole(leggibile);
        scorri->setObjectName(QStringLiteral("documentoScorri"));
        l->addWidget(scorri, 1);
    } else {
        m_testata = new VtTestataPagina(titolo, QString(), {m_azioniTitolo});
        m_testata->setObjectName(QStringLiteral("documentoTestata"));
        vtCorniceSchermata(this, m_testata, leggibile);
    }
    // Has to follow both branches, since it writes to m_colonna, m_azioniTitolo and whichever
    // title the branch has created.
    _ricostruisci();

    // The parameter hides the method of the same name and has already been moved from, so this->
    // is needed to read the stored entry. The check starts only for a signature still awaited,
    // after the first layout is in place.
    if (_inAttesaFirmaDi(this->documento()))
        spawn(_aggiornaStatoFirma(true), lcFatture(), QStringLiteral("[documenti]"));
}

void DocumentoDettaglioScreen::setDocumento(QVariantMap documento)
{
    // An equal map is ignored, which spares a rebuild when the list delivers the same entry again.
    // If _ricaricato is set, even an equal map goes through, so that the reloaded value is dropped
    // in favour of the one just given.
    if (documento == m_documento && !_ricaricato)
        return;
    m_documento = std::move(documento);
    _ricaricato.reset();
    _ricostruisci();
}

// Replaces the whole content of the column from documento(). Title and title actions come first,
// then the old items are removed, then m_duo is measured, because the choice between buttons in
// the column and the rail depends on it. The frame made by the constructor stays, so this can run
// any number of times.
void DocumentoDettaglioScreen::_ricostruisci()
{
    const QVariantMap doc = documento();
    // A tipo of preventivo with numero 12 gives "Preventivo n. 12".
    const QString titolo = etichettaDi(doc) + QStringLiteral(" n. ") + _testoDi(doc, QStringLiteral("numero"));
    // Exactly one of the two titles exists: m_titoloBarra beside the list, m_testata as a page.
    // The else branch uses m_testata without a check and relies on this.
    if (m_titoloBarra)
        m_titoloBarra->setText(titolo);
    else if (auto *t = m_testata->findChild<QLabel *>(QStringLiteral("vtHeaderTitolo")))
        t->setText(titolo);
    _aggiornaAzioniTitolo();

    // takeAt hands over the layout item but not its widget, so both must be disposed of.
    // deleteLater keeps a button alive if the rebuild began inside its own click, and hiding it
    // stops the old widget from showing over the new ones until the event loop deletes it.
    while (QLayoutItem *it = m_colonna->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    // Stored so that resizeEvent and showEvent can compare against the mode this layout was built
    // for. In dual-screen mode the actions go to the rail, otherwise to _pulsanti, never to both.
    m_duo = isDuoClosedView(this);
    m_colonna->addWidget(_testata());
    if (PulsantiDocumento::da(doc).bloccoFirma)
        m_colonna->addWidget(_bloccoFirma());
    if (!m_duo)
        m_colonna->addWidget(_pulsanti());
    m_colonna->addWidget(_nota());
    // Room under the note for the rail's buttons.
    if (m_duo)
        m_colonna->addSpacing(DuoActionRail::altezzaNecessaria(3) + 16);
    // Takes up the spare height, so that short content stays at the top instead of being spread
    // out.
    m_colonna->addStretch(1);
    _aggiornaRail();
}

void DocumentoDettaglioScreen::_aggiornaAzioniTitolo()
{
    // The cast relies on the constructor having given m_azioniTitolo a QHBoxLayout; changing the
    // layout type there means changing it here.
    auto *al = static_cast<QHBoxLayout *>(m_azioniTitolo->layout());
    while (QLayoutItem *it = al->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    const QVariantMap doc = documento();
    const PulsantiDocumento p = PulsantiDocumento::da(doc);
    QPointer<DocumentoDettaglioScreen> self(this);
    if (p.modifica) {
        auto *b =
            bottoneTitolo(QStringLiteral("documentoModifica"), QStringLiteral("edit"), QStringLiteral("Modifica"));
        // Entry, payload and date are read at the moment of the click, not captured when the
        // button was made. The payload is checked again because the entry may no longer match the
        // one that showed the button.
        connect(b, &QToolButton::clicked, this, [self] {
            if (!self)
                return;
            const QVariantMap d = self->documento();
            const std::optional<QVariantMap> payload = _payloadDi(d);
            if (!payload)
                return;
            QString tipo = _testoDi(d, QStringLiteral("tipo"));
            if (tipo.isEmpty())
                tipo = QStringLiteral("proforma");
            spawn(self->_modifica(tipo, *payload, dataDi(d)), lcFatture(), QStringLiteral("[documenti]"));
        });
        al->addWidget(b);
    }
    if (p.elimina) {
        auto *b =
            bottoneTitolo(QStringLiteral("documentoElimina"), QStringLiteral("delete"), QStringLiteral("Elimina"));
        connect(b, &QToolButton::clicked, this, [self] {
            if (self)
                spawn(self->_elimina(etichettaDi(self->documento())), lcFatture(), QStringLiteral("[documenti]"));
        });
        al->addWidget(b);
    }
    // A converted entry has neither action, so the empty container is hidden and takes no room in
    // the title row.
    m_azioniTitolo->setVisible(al->count() > 0);
}

// A dim label on the left and the value on the right. The value has twice the stretch of the gap
// between them and wraps, so a long customer name grows downwards rather than widening the card.
QWidget *DocumentoDettaglioScreen::_riga(const QString &etichettaRiga, const QString &valore, bool bold,
                                         const QString &nome)
{
    auto *riga = new QWidget;
    auto *r = new QHBoxLayout(riga);
    r->setContentsMargins(0, 0, 0, 0);
    r->addWidget(etichettaDocumentoDettaglio(etichettaRiga, vtFont(13.5), VtColors::textDim()));
    r->addStretch(1);
    auto *v = etichettaDocumentoDettaglio(valore, vtFont(13.5, bold ? 800 : 600), Qt::white, nome);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    v->setWordWrap(true);
    r->addWidget(v, 2);
    return riga;
}

QWidget *DocumentoDettaglioScreen::_testata()
{
    const QVariantMap doc = documento();
    auto *corpo = new QWidget;
    auto *col = new QVBoxLayout(corpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *prima = new QHBoxLayout;
    prima->setSpacing(10);
    auto *titolo =
        etichettaDocumentoDettaglio(etichettaDi(doc) + QStringLiteral(" n. ") + _testoDi(doc, QStringLiteral("numero")),
                                    vtFont(22, 900), Qt::white, QStringLiteral("documentoTitolo"));
    titolo->setWordWrap(false);
    // The title neither wraps nor demands its full width, which leaves room for the converted chip
    // beside it. The tooltip set below carries the text that may be cut off.
    titolo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titolo->setMinimumWidth(60);
    titolo->setToolTip(vtSuggerimentoPiano(titolo->text()));
    prima->addWidget(titolo, 1);
    if (convertitoDi(doc)) {
        auto *chip =
            new VtPillola(QStringLiteral("Convertito → fatt. ") + _testoDi(doc, QStringLiteral("fatturaNumero")),
                          kVerdeDocumentoDettaglio);
        chip->setObjectName(QStringLiteral("documentoConvertito"));
        prima->addWidget(chip, 0, Qt::AlignVCenter);
    }
    col->addLayout(prima);
    col->addWidget(etichettaDocumentoDettaglio(QStringLiteral("del ") + DataItaliana::testoGiorno(dataDi(doc)),
                                               vtFont(13.5), VtColors::textMut(), QStringLiteral("documentoData")));
    col->addWidget(divisoreDocumentoDettaglio());
    col->addWidget(_riga(QStringLiteral("Cliente"), _testoDi(doc, QStringLiteral("clienteNome")), false,
                         QStringLiteral("documentoCliente")));
    const QVariant totale = doc.value(QStringLiteral("totale"));
    // A total that is missing or not a number is shown as zero rather than left blank.
    col->addWidget(_riga(QStringLiteral("Totale"), euro2(valori::numero(totale) ? totale.toDouble() : 0), true,
                         QStringLiteral("documentoTotale")));
    // The card is built around the finished body, so rows have to be added to col and not to the
    // card.
    auto *card = new GlassCard(corpo);
    card->setObjectName(QStringLiteral("documentoTestataCard"));
    return card;
}

// Builds one of five looks from StatoFirma: no signature yet (a plain button), signed, failed,
// waiting, or a state it does not recognise. _ricostruisci calls it only when bloccoFirma is true,
// so the entry is unconverted, has a payload and is a proforma or a quote by its label.
QWidget *DocumentoDettaglioScreen::_bloccoFirma()
{
    const QVariantMap doc = documento();
    const std::optional<QVariantMap> payload = _payloadDi(doc);
    const QString etichettaDoc = etichettaDi(doc);
    const std::optional<StatoFirma> firma = StatoFirma::da(doc);
    QPointer<DocumentoDettaglioScreen> self(this);
    // Shared by the first request and the repeated one. The payload and label are those of this
    // build, while _firmaInCorso is read at the click, so a second click does not start another
    // request while the flag is set.
    const auto chiedi = [self, payload, etichettaDoc] {
        if (self && payload && !self->_firmaInCorso)
            spawn(self->_chiediFirma(*payload, etichettaDoc), lcFatture(), QStringLiteral("[documenti]"));
    };

    if (!firma) {
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("firmaNessuna"));
        auto *r = new QHBoxLayout(box);
        r->setContentsMargins(0, 0, 0, 0);
        // The lowercased label completes the sentence: a quote reads "Fai firmare il preventivo al
        // cliente".
        auto *b = vtBottone(QStringLiteral("Fai firmare il ") + etichettaDoc.toLower() + QStringLiteral(" al cliente"),
                            VtStileBottone::contorno);
        b->setObjectName(QStringLiteral("documentoChiediFirma"));
        if (_firmaInCorso) {
            auto *spinner = new VtSpinner(16);
            spinner->setObjectName(QStringLiteral("documentoFirmaAttesa"));
            r->addWidget(spinner);
            b->setEnabled(false);
        } else {
            b->setIcon(vtIcon(QStringLiteral("draw")));
            b->setIconSize(QSize(18, 18));
        }
        connect(b, &QPushButton::clicked, this, chiedi);
        r->addWidget(b, 1);
        return box;
    }

    QColor colore = kAmbraDocumentoDettaglio;
    QString icona = QStringLiteral("hourglass_empty");
    QString nome = QStringLiteral("firmaInAttesa");
    QString testo;
    if (firma->firmato()) {
        colore = kVerdeDocumentoDettaglio;
        icona = QStringLiteral("verified");
        nome = QStringLiteral("firmaFirmato");
        testo = QStringLiteral("Firmato dal cliente");
        // The signing time is optional; without it the sentence closes as "Firmato dal cliente."
        if (firma->firmatoIl)
            testo += QStringLiteral(" il ") + DataItaliana::testoConOra(*firma->firmatoIl);
        testo += QLatin1Char('.');
    } else if (firma->fallito()) {
        colore = kRossoDocumentoDettaglio;
        icona = QStringLiteral("error");
        nome = QStringLiteral("firmaFallita");
        testo = QStringLiteral("La firma non è andata a buon fine. Puoi richiederla.");
    } else {
        // An unrecognised state keeps the amber colour and the waiting text and differs by object
        // name. It also gets no button, since the branches below handle only failed and waiting.
        if (!firma->inAttesa())
            nome = QStringLiteral("firmaSconosciuta");
        testo = QStringLiteral("In attesa della firma");
        if (!firma->destinatario.isEmpty())
            testo += QStringLiteral(" di ") + firma->destinatario;
        testo += QLatin1Char('.');
    }
    QFrame *box = boxStato(colore, nome);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(10);
    auto *prima = new QHBoxLayout;
    prima->setSpacing(10);
    prima->addWidget(vtEtichettaIcona(icona, 20, colore), 0, Qt::AlignTop);
    auto *t = etichettaDocumentoDettaglio(testo, vtFont(13.5, 600), colore, QStringLiteral("firmaTesto"));
    t->setWordWrap(true);
    prima->addWidget(t, 1);
    col->addLayout(prima);

    if (firma->fallito()) {
        auto *b = vtBottone(QStringLiteral("Richiedi di nuovo"), VtStileBottone::contorno);
        b->setObjectName(QStringLiteral("documentoRichiediDiNuovo"));
        b->setIcon(vtIcon(QStringLiteral("refresh")));
        b->setEnabled(!_firmaInCorso);
        connect(b, &QPushButton::clicked, this, chiedi);
        auto *r = new QHBoxLayout;
        if (_firmaInCorso)
            r->addWidget(new VtSpinner(16));
        r->addWidget(b);
        r->addStretch(1);
        col->addLayout(r);
    } else if (firma->inAttesa()) {
        auto *b = vtBottone(QStringLiteral("Ha già firmato?"), VtStileBottone::contorno);
        b->setObjectName(QStringLiteral("documentoHaFirmato"));
        auto *r = new QHBoxLayout;
        // The spinner and the disabled button reflect _controlloInCorso at build time; the handler
        // tests the flag again when clicked. The constructor passes true to the same check, this
        // button passes false.
        if (_controlloInCorso) {
            auto *spinner = new VtSpinner(16);
            spinner->setObjectName(QStringLiteral("documentoControlloAttesa"));
            r->addWidget(spinner);
            b->setEnabled(false);
        } else {
            b->setIcon(vtIcon(QStringLiteral("refresh")));
        }
        connect(b, &QPushButton::clicked, this, [self] {
            if (self && !self->_controlloInCorso)
                spawn(self->_aggiornaStatoFirma(false), lcFatture(), QStringLiteral("[documenti]"));
        });
        r->addWidget(b);
        r->addStretch(1);
        col->addLayout(r);
        if (!firma->link.isEmpty()) {
            auto *spiega = etichettaDocumentoDettaglio(
                QStringLiteral("Se il cliente non lo trova, rimandagli questo link — è il suo, "
                               "personale:"),
                vtFont(12.5), VtColors::textDim(), QStringLiteral("firmaSpiegaLink"));
            spiega->setWordWrap(true);
            col->addWidget(spiega);
            auto *link =
                etichettaDocumentoDettaglio(firma->link, vtFont(12.5, 600), Qt::white, QStringLiteral("firmaLink"));
            link->setWordWrap(true);
            // Selection by mouse and keyboard is what lets the user copy the link; an ordinary
            // label does not allow it.
            link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            col->addWidget(link);
        }
    }
    return box;
}

// The column version of the actions, used outside dual-screen mode. _aggiornaRail offers the same
// actions under the same conditions, so a new action or a changed rule has to be made in both.
QWidget *DocumentoDettaglioScreen::_pulsanti()
{
    const PulsantiDocumento p = PulsantiDocumento::da(documento());
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("documentoPulsanti"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    QPointer<DocumentoDettaglioScreen> self(this);

    auto *invia = vtBottone(p.etichettaInvio, VtStileBottone::pieno);
    invia->setObjectName(QStringLiteral("documentoInvia"));
    invia->setIcon(vtIcon(QStringLiteral("mail")));
    // Sending needs a payload and no running operation. The value is fixed here, which is why
    // _setOccupato rebuilds the screen.
    invia->setEnabled(p.attivi && !_occupato);
    connect(invia, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_invia(), lcFatture(), QStringLiteral("[documenti]"));
    });
    col->addWidget(invia);

    auto *pdf = vtBottone(QStringLiteral("Scarica / condividi PDF"), VtStileBottone::contorno);
    pdf->setObjectName(QStringLiteral("documentoPdf"));
    pdf->setIcon(vtIcon(QStringLiteral("picture_as_pdf")));
    pdf->setEnabled(p.attivi && !_occupato);
    connect(pdf, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_pdf(), lcFatture(), QStringLiteral("[documenti]"));
    });
    // While busy, the PDF button shares its row with a spinner; the send button above is disabled
    // without one.
    if (_occupato) {
        auto *r = new QHBoxLayout;
        auto *spinner = new VtSpinner(16);
        spinner->setObjectName(QStringLiteral("documentoOccupato"));
        r->addWidget(spinner);
        r->addWidget(pdf, 1);
        col->addLayout(r);
    } else {
        col->addWidget(pdf);
    }

    if (p.converti) {
        auto *converti = vtBottone(QStringLiteral("Trasforma in fattura elettronica"), VtStileBottone::contorno);
        converti->setObjectName(QStringLiteral("documentoConverti"));
        converti->setIcon(vtIcon(QStringLiteral("receipt_long")));
        // Depends on the payload alone, as in the rail; a converted entry does not get this button
        // at all.
        converti->setEnabled(p.attivi);
        connect(converti, &QPushButton::clicked, this, [self] {
            if (self)
                self->_convertiInFattura();
        });
        col->addWidget(converti);
    }
    return box;
}

QWidget *DocumentoDettaglioScreen::_nota()
{
    // The two texts tell the user what becomes of the source document after conversion, deleted in
    // one case and archived in the other. They must stay in step with what _convertiInFattura
    // does.
    const QString testo =
        _nonTrasmessaDi(documento())
            ? QStringLiteral(
                  "Fattura non trasmessa allo SdI. Trasformandola verrà emessa una fattura elettronica con la "
                  "numerazione delle fatture, e questa copia verrà eliminata per non avere lo stesso "
                  "documento due volte.")
            : QStringLiteral("Documento non fiscale: non è stato inviato allo SdI. La conversione crea una fattura "
                             "elettronica con gli stessi dati, e questo documento resta in archivio.");
    auto *l = etichettaDocumentoDettaglio(testo, vtFont(12), VtColors::textMut(), QStringLiteral("documentoNota"));
    l->setWordWrap(true);
    return l;
}

void DocumentoDettaglioScreen::_aggiornaRail()
{
    // The rail is attached to the screen and not to m_colonna, so clearing the column does not
    // remove it. It is taken down here first, even when leaving dual-screen mode, and detached at
    // once so that it is no longer a child while its deletion is pending.
    if (m_rail) {
        m_rail->hide();
        m_rail->setParent(nullptr);
        m_rail->deleteLater();
        m_rail = nullptr;
    }
    if (!m_duo)
        return;
    const PulsantiDocumento p = PulsantiDocumento::da(documento());
    QPointer<DocumentoDettaglioScreen> self(this);
    const bool usabili = p.attivi && !_occupato;
    QList<DuoRailAction> azioni;
    DuoRailAction invia{vtIcon(QStringLiteral("mail")), p.etichettaInvio, {}, true, {}};
    // An action that cannot be used stays in the rail with no onTap, the counterpart of the
    // disabled button in the column.
    if (usabili)
        invia.onTap = [self] {
            if (self)
                spawn(self->_invia(), lcFatture(), QStringLiteral("[documenti]"));
        };
    azioni << invia;
    DuoRailAction pdf{
        vtIcon(QStringLiteral("picture_as_pdf")), QStringLiteral("Scarica / condividi PDF"), {}, false, {}};
    if (usabili)
        pdf.onTap = [self] {
            if (self)
                spawn(self->_pdf(), lcFatture(), QStringLiteral("[documenti]"));
        };
    azioni << pdf;
    // A converted entry leaves two actions in the rail, though _ricostruisci reserves the height
    // of three in either case.
    if (p.converti) {
        DuoRailAction converti{
            vtIcon(QStringLiteral("receipt_long")), QStringLiteral("Trasforma in fattura elettronica"), {}, false, {}};
        if (p.attivi)
            converti.onTap = [self] {
                if (self)
                    self->_convertiInFattura();
            };
        azioni << converti;
    }
    auto *rail = new DuoActionRail(azioni);
    rail->setObjectName(QStringLiteral("documentoRail"));
    DuoRailFabLocation::applica(rail, this);
    m_rail = rail;
}

void DocumentoDettaglioScreen::_setOccupato(bool occupato)
{
    _occupato = occupato;
    // Needed because the buttons, the spinner and the rail take _occupato only when they are
    // created.
    _ricostruisci();
}

void DocumentoDettaglioScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only a change of mode leads to a rebuild, not every change of size. _ricostruisci updates
    // m_duo, so resize events caused by the new layout find the values equal and stop there.
    if (isDuoClosedView(this) != m_duo)
        _ricostruisci();
}

void DocumentoDettaglioScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor measured the mode before the screen was shown, so the answer can differ now;
    // this corrects it even if no resize follows.
    if (isDuoClosedView(this) != m_duo)
        _ricostruisci();
}

void DocumentoDettaglioScreen::paintEvent(QPaintEvent *)
{
    // Pushed as a page it brings its own background; beside the list it
    // stands on the list's.
    if (!m_incorporato)
        vtSfondoPagina(this);
}
