/*
 * Shows, replaces and removes the business logo, with a preview of it on a document header. The
 * card is drawn from m_logo, m_caricando, m_occupato and m_guida: ricostruisci() builds a new body
 * from them and swaps it in, so each change of state is followed by a call to it. _carica(),
 * _scegli() and _rimuovi() wait on LogoService, then check that the card still exists before
 * writing its members. LogoAziendalePagina wraps the same card in a scrolling page with the guide
 * open.
 */
#include "screens/profilo/logo_aziendale.h"

#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include "device/file_dialogs.h"
#include "error.h"
#include "platform.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A mock-up of the dark header band of a document: the logo's place on the
// left, "FATTURA" and "N. 1" on the right, a thin multicolour stripe below.
class Anteprima : public QWidget {
public:
    // The logo, its plate, the placeholder and the texts are placed relative to this height. The
    // widget is 6 pixels taller: with 72, the stripe runs from 74 to 77 in a widget of 78.
    static constexpr int kAltezzaBanda = 72;

    Anteprima(std::optional<LogoAziendale> logo, bool caricando, QWidget *parent)
        : QWidget(parent), m_caricando(caricando), m_chiaro(logo && logo->chiaro)
    {
        setObjectName(QStringLiteral("logoAnteprima"));
        setFixedHeight(kAltezzaBanda + 6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Bytes that cannot be decoded give a null image, which is then treated like a missing
        // logo: rettangoloLogo() is empty and the placeholder is drawn.
        if (logo)
            m_immagine = QImage::fromData(logo->png, "PNG");
        if (caricando) {
            m_spinner = new VtSpinner(18, VtColors::primary(), this);
            m_spinner->setObjectName(QStringLiteral("logoAnteprimaAttesa"));
            // Centred on the band and not on the whole widget: (72 - 18) / 2 puts it 27 pixels
            // from the top.
            m_spinner->move(24, (kAltezzaBanda - 18) / 2);
        }
    }

    // Where the logo is drawn, within 150 x 38 (tests).
    QRectF rettangoloLogo() const
    {
        if (m_immagine.isNull())
            return {};
        // Keeps the proportions and fills whichever limit is reached first. A 600 x 200 image
        // becomes 114 x 38 at y 17; a 1000 x 100 one becomes 150 x 15 at y 28.5. Small images are
        // enlarged by the same rule.
        const QSizeF s = QSizeF(m_immagine.size()).scaled(QSizeF(150, 38), Qt::KeepAspectRatio);
        return QRectF(QPointF(20, (kAltezzaBanda - s.height()) / 2), s);
    }
    // Has to match the condition in paintEvent(): the plate is drawn for a logo that is not marked
    // light, because a dark one would be lost on the dark band.
    bool suPiastraBianca() const { return !m_immagine.isNull() && !m_chiaro; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF banda(0, 0, width(), kAltezzaBanda);
        QPainterPath forma;
        forma.addRoundedRect(banda, 12, 12);
        QLinearGradient g(banda.topLeft(), banda.bottomRight());
        g.setColorAt(0, QColor(0x17, 0x0F, 0x2E));
        g.setColorAt(1, QColor(0x2A, 0x1A, 0x55));
        p.fillPath(forma, g);

        QLinearGradient striscia(0, 0, width(), 0);
        striscia.setColorAt(0, VtColors::primary());
        striscia.setColorAt(0.35, VtColors::purple());
        striscia.setColorAt(0.7, VtColors::accent());
        striscia.setColorAt(1, VtColors::amber());
        QPainterPath riga;
        riga.addRoundedRect(QRectF(8, kAltezzaBanda + 2, width() - 16, 3), 1.5, 1.5);
        p.fillPath(riga, striscia);

        if (!m_immagine.isNull()) {
            const QRectF r = rettangoloLogo();
            if (!m_chiaro) {
                QPainterPath piastra;
                // The plate extends 8 pixels beyond the logo at each side and 6 above and below. A
                // 114 x 38 logo gets a plate of 130 x 50 from y 11 to 61, still inside the band.
                piastra.addRoundedRect(r.adjusted(-8, -6, 8, 6), 8, 8);
                p.fillPath(piastra, Qt::white);
            }
            p.drawImage(r, m_immagine);
        } else if (!m_caricando) {
            // Reached only when there is no image and no load under way, so the invitation to add
            // a logo does not flash up behind the spinner.
            const QRectF box(20, (kAltezzaBanda - 40) / 2.0, 130, 40);
            p.setPen(QPen(VtColors::white(0.35), 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 8, 8);
            p.setPen(VtColors::textMut());
            p.setFont(vtFont(11.5, 500));
            p.drawText(box, Qt::AlignCenter, QStringLiteral("Il tuo logo qui"));
        }

        // A column 140 pixels wide that ends 20 from the right edge, matching the logo's margin on
        // the left. In a widget 400 wide it spans 240 to 380.
        const QRectF destra(width() - 160, 0, 140, kAltezzaBanda);
        p.setPen(VtColors::textMut());
        p.setFont(vtFont(9.5, 700, 2.5));
        // The label sits at the bottom of the strip from 14 to 36, and the number below starts at
        // the top of the one from 32 to 64. The overlap of 4 pixels brings the two lines closer
        // together.
        p.drawText(destra.adjusted(0, 14, 0, -kAltezzaBanda / 2.0), Qt::AlignRight | Qt::AlignBottom,
                   QStringLiteral("FATTURA"));
        p.setPen(Qt::white);
        p.setFont(vtFont(22, 800));
        p.drawText(destra.adjusted(0, kAltezzaBanda / 2.0 - 4, 0, -8), Qt::AlignRight | Qt::AlignTop,
                   QStringLiteral("N. 1"));
    }

private:
    bool m_caricando;
    bool m_chiaro;
    QImage m_immagine;
    VtSpinner *m_spinner = nullptr;
};

// A row that reacts to a tap as a whole.
class RigaToccoLogo : public VtToccabile {
public:
    explicit RigaToccoLogo(QWidget *parent = nullptr) : VtToccabile(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The row is as large as its contents ask for. The fixed sizes apply only before a layout has
    // been set.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(100, 32); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(40, 32); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Paints nothing but the hover background; the icons and the text are child labels.
        if (!underMouse())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath f;
        f.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(f, VtColors::white(0.04));
    }
};

} // namespace

// The container's layout must exist before ricostruisci(), which puts the body into it. The first
// build comes before the stored logo is known, and _carica() rebuilds the card when the read is
// over.
LogoAziendaleCard::LogoAziendaleCard(bool guidaAperta, QWidget *parent)
    : GlassCard(nullptr, QMargins(18, 18, 18, 18), std::nullopt, parent), m_guidaAperta(guidaAperta),
      m_guida(guidaAperta)
{
    setObjectName(QStringLiteral("logoAziendaleCard"));
    auto *contenitore = new QWidget;
    m_layout = new QVBoxLayout(contenitore);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setChild(contenitore);
    ricostruisci();
    spawn(_carica(), lcProfilo(), QStringLiteral("[logo]"));
}

// A failed read is logged and then handled as if no logo were stored. The card still leaves the
// loading state, so the user can choose a file.
QCoro::Task<void> LogoAziendaleCard::_carica()
{
    QPointer<LogoAziendaleCard> self(this);
    std::optional<LogoAziendale> letto;
    try {
        letto = co_await LogoService::instance().leggi();
    } catch (const std::exception &e) {
        qCWarning(lcProfilo).noquote() << "[logo] lettura non riuscita:" << errorText(e);
    }
    if (!self)
        co_return;
    m_logo = letto;
    m_caricando = false;
    ricostruisci();
}

// Builds the whole body anew instead of updating widgets in place. Pointers to widgets of an
// earlier body must not be kept across a call, and state that should survive has to live in the
// members.
void LogoAziendaleCard::ricostruisci()
{
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    auto *titoloRiga = new QHBoxLayout;
    titoloRiga->setSpacing(10);
    titoloRiga->addWidget(vtEtichettaIcona(QStringLiteral("image"), 22, VtColors::primary()), 0, Qt::AlignVCenter);
    auto *titolo = vtTesto(QStringLiteral("Il tuo logo sui documenti"), vtFont(16, 700), Qt::white);
    titolo->setObjectName(QStringLiteral("logoTitolo"));
    titoloRiga->addWidget(titolo, 1);
    if (m_logo) {
        auto *ok = vtEtichettaIcona(QStringLiteral("check_circle"), 20, VtColors::accent());
        ok->setObjectName(QStringLiteral("logoPresente"));
        titoloRiga->addWidget(ok, 0, Qt::AlignVCenter);
    }
    l->addLayout(titoloRiga);

    l->addWidget(vtTesto(QStringLiteral("Compare in alto su fatture, preventivi, proforma e note di credito, e nei PDF "
                                        "che mandi ai clienti. È facoltativo."),
                         vtFont(13), VtColors::textDim()));
    l->addWidget(_anteprima());

    auto *bottoni = new QHBoxLayout;
    bottoni->setSpacing(10);
    auto *scegli = new VtBusyButton(m_logo ? QStringLiteral("Cambia logo") : QStringLiteral("Carica il logo"), corpo,
                                    VtBusyButton::Spinner::alPostoDellIcona);
    scegli->setObjectName(QStringLiteral("logoScegli"));
    scegli->setProperty("vtStile", QStringLiteral("filled"));
    scegli->setIcon(vtIcon(m_logo ? QStringLiteral("swap_horiz") : QStringLiteral("upload")));
    QPointer<LogoAziendaleCard> self(this);
    connect(scegli, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_scegli(), lcProfilo(), QStringLiteral("[logo]"));
    });
    if (m_occupato)
        scegli->setBusy(true);
    // Also disabled during the first read: otherwise a logo saved meanwhile could be overwritten
    // in m_logo by the older answer that _carica() is waiting for.
    scegli->setEnabled(!m_occupato && !m_caricando);
    bottoni->addWidget(scegli);
    if (m_logo) {
        auto *togli = vtBottone(QStringLiteral("Togli"), VtStileBottone::testo, corpo);
        togli->setObjectName(QStringLiteral("logoTogli"));
        togli->setEnabled(!m_occupato);
        connect(togli, &QPushButton::clicked, this, [self] {
            if (self)
                spawn(self->_rimuovi(), lcProfilo(), QStringLiteral("[logo]"));
        });
        bottoni->addWidget(togli);
    }
    bottoni->addStretch(1);
    l->addLayout(bottoni);

    auto *interruttore = new RigaToccoLogo(corpo);
    interruttore->setObjectName(QStringLiteral("logoGuidaInterruttore"));
    interruttore->setAccessibleName(QStringLiteral("Come preparare il logo"));
    auto *il = new QHBoxLayout(interruttore);
    il->setContentsMargins(4, 6, 4, 6);
    il->setSpacing(10);
    il->addWidget(vtEtichettaIcona(QStringLiteral("lightbulb"), 18, VtColors::amber()));
    il->addWidget(vtTesto(QStringLiteral("Come preparare il logo"), vtFont(13.5, 600), Qt::white), 1);
    il->addWidget(vtEtichettaIcona(m_guida ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 20,
                                   VtColors::textDim()));
    // Lets the mouse pass through the icons and the text, so the row receives the click wherever
    // it lands. The loop must follow the addWidget() calls, since it finds only the labels already
    // in the row.
    for (QLabel *c : interruttore->findChildren<QLabel *>())
        c->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The rebuild replaces the very row that is sending this signal, so vtCambiaVista() has to
    // keep the old body alive until the signal has returned.
    connect(interruttore, &QAbstractButton::clicked, this, [this] {
        m_guida = !m_guida;
        ricostruisci();
    });
    l->addWidget(interruttore);
    if (m_guida)
        l->addWidget(_guidaPassi());

    // Needs both the old body and the new one, so m_corpo is updated only afterwards.
    vtCambiaVista(m_layout, m_corpo, corpo);
    m_corpo = corpo;
    // Sent at each rebuild, including the busy state and the opening of the guide, so a listener
    // cannot take it to mean that the logo has changed. The build in the constructor comes before
    // anyone can have connected.
    emit cambiato();
}

QWidget *LogoAziendaleCard::_anteprima()
{
    return new Anteprima(m_logo, m_caricando, nullptr);
}

QWidget *LogoAziendaleCard::_guidaPassi()
{
    auto *guida = new QWidget;
    guida->setObjectName(QStringLiteral("logoGuida"));
    auto *l = new QVBoxLayout(guida);
    l->setContentsMargins(4, 0, 4, 0);
    l->setSpacing(12);
    // Adds one numbered step to the guide. It captures locals by reference, which is fine only
    // because it is called before this function returns. The badge is 24 x 24 with a radius of 12,
    // which makes it a circle.
    const auto passo = [&](int n, const QString &titolo, const QString &t) {
        auto *riga = new QHBoxLayout;
        riga->setSpacing(12);
        auto *numero = new QLabel(QString::number(n));
        numero->setFixedSize(24, 24);
        numero->setAlignment(Qt::AlignCenter);
        numero->setFont(vtFont(12, 700));
        numero->setStyleSheet(
            QStringLiteral("QLabel { background-color: %1; color: %2; border-radius: 12px; }")
                .arg(VtColors::css(VtColors::alpha(VtColors::primary(), 0.22)), VtColors::css(VtColors::primary())));
        riga->addWidget(numero, 0, Qt::AlignTop);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        testi->addWidget(vtTesto(titolo, vtFont(13.5, 700), Qt::white));
        testi->addWidget(vtTesto(t, vtFont(12.5), VtColors::textDim()));
        riga->addLayout(testi, 1);
        l->addLayout(riga);
    };
    passo(1, QStringLiteral("Usa il file originale"),
          QStringLiteral("PNG, meglio se con lo sfondo trasparente, oppure JPG. SVG e PDF non vanno bene: esportali "
                         "prima in PNG."));
    passo(2, QStringLiteral("Meglio orizzontale"),
          QStringLiteral("In testata c'è uno spazio largo e basso: un logo orizzontale si legge meglio di uno "
                         "quadrato o verticale."));
    passo(3, QStringLiteral("Abbastanza grande"),
          QStringLiteral("Almeno 600 pixel di larghezza, così resta nitido anche quando la fattura viene stampata."));
    passo(4, QStringLiteral("Al resto pensiamo noi"),
          QStringLiteral("Togliamo i bordi vuoti attorno al logo e, se è bianco su sfondo trasparente, lo mettiamo "
                         "direttamente sulla testata scura."));
    passo(5, QStringLiteral("Non hai il file?"),
          QStringLiteral("Chiedilo a chi ti ha disegnato il logo o alla tipografia: serve \"il logo in PNG\". Una "
                         "foto del biglietto da visita non basta."));
    return guida;
}

// Runs in two stages: choosing a file, which leaves the card as it is, then saving, during which
// the card is busy. Cancelling or picking an unsuitable file ends the first stage with nothing to
// undo.
QCoro::Task<void> LogoAziendaleCard::_scegli()
{
    QPointer<LogoAziendaleCard> self(this);
    // Looked up while the card certainly exists and held in a guarded pointer, because the
    // messenger may also disappear during the waits.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    std::optional<PickedFile> file;
    const QString titolo = QStringLiteral("Scegli il logo");
    const QStringList estensioni{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    try {
        file = co_await Platform::fileDialogs().pickFile(titolo, estensioni);
    } catch (const std::exception &e) {
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Non riesco ad aprire i file: ") + userErrorText(e));
        co_return;
    }
    // Cancelling gives no file and ends silently, as does a file with no content.
    if (!self || !file || file->bytes.isEmpty())
        co_return;
    // Checked before the bytes reach the service. A file of exactly kMaxBytesFile bytes still
    // passes.
    if (file->bytes.size() > kMaxBytesFile) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Il file è troppo grande (oltre 5 MB)."), 4000);
        co_return;
    }

    // Set after the last early exit of the first stage, so each path from here on either clears it
    // below or finds the card gone.
    m_occupato = true;
    ricostruisci();
    try {
        const LogoAziendale logo = co_await LogoService::instance().salva(file->bytes);
        if (!self)
            co_return;
        // Keeps what the service returned and not the bytes that were picked, so the preview shows
        // the logo as it was saved.
        m_logo = logo;
        if (msg)
            msg->showSnackBar(QStringLiteral("Logo salvato ✓ Da ora compare sui tuoi documenti."), 4000);
    } catch (const LogoException &e) {
        // This exception's own message is shown unchanged, and for longer; other failures go
        // through userErrorText() after a fixed introduction.
        if (self && msg)
            msg->showSnackBar(e.messaggio(), 6000);
    } catch (const std::exception &e) {
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Salvataggio non riuscito: ") + userErrorText(e));
    }
    if (!self)
        co_return;
    // Success and failure meet here. After a failure m_logo still holds the earlier logo, so the
    // rebuild shows the card as it was before the attempt.
    m_occupato = false;
    ricostruisci();
}

QCoro::Task<void> LogoAziendaleCard::_rimuovi()
{
    QPointer<LogoAziendaleCard> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // The card is marked busy only after the user confirms, so a refusal changes nothing. The card
    // may be closed while the question is open, hence the check on self together with the answer.
    const bool si = co_await vtConferma(this, QStringLiteral("Togliere il logo?"),
                                        QStringLiteral("I prossimi documenti usciranno con il nome dell'attività al "
                                                       "posto del logo. Quelli già inviati non cambiano."),
                                        QStringLiteral("Togli"));
    if (!self || !si)
        co_return;
    m_occupato = true;
    ricostruisci();
    try {
        co_await LogoService::instance().rimuovi();
        // Cleared only once the service has removed the logo. If that throws, the preview and the
        // remove button stay, and the user can try again.
        if (self)
            m_logo.reset();
    } catch (const std::exception &e) {
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Non sono riuscito a toglierlo: ") + userErrorText(e));
    }
    if (!self)
        co_return;
    m_occupato = false;
    ricostruisci();
}

LogoAziendalePagina::LogoAziendalePagina(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("logoAziendalePagina"));
    auto *contenuto = new QWidget;
    auto *cl = new QVBoxLayout(contenuto);
    cl->setContentsMargins(20, 8, 20, 24);
    cl->setSpacing(16);
    // The page opens with the guide unfolded. The stretch below keeps the card at its natural
    // height at the top, and the scroll area takes over when the guide does not fit.
    m_card = new LogoAziendaleCard(true, contenuto);
    cl->addWidget(m_card);
    cl->addStretch(1);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(vtScorrevole(contenuto));
}
