/*
 * Builds a fixed instruction card: a title, an explanation, a painted box with the recipient code,
 * four numbered steps, a tip and a button for the portal. The constructor assembles it all once,
 * and nothing is refreshed later. Control then comes from two clicks: the code box leads to _copia
 * and the button to _apriPortale. Both go through the Platform services and log an exception
 * instead of letting it leave the slot. The two helper widgets serve only this card.
 */
#include "screens/fatture/codice_sdi_card.h"

#include "screens/comuni/account_header.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include "device/clipboard.h"
#include "device/url_opener.h"
#include "error.h"
#include "platform.h"
#include "settings.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The code box: tinted and bordered in the accent colour, tappable as a whole.
class BoxCodice : public VtToccabile {
public:
    explicit BoxCodice(QWidget *parent) : VtToccabile(parent)
    {
        setObjectName(QStringLiteral("codiceSdiCopia"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Copia il codice"));
        setAccessibleName(QStringLiteral("Copia il codice destinatario"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The height matches the rows painted below: the label takes 10 to 28 and the code 28 to
        // 66, which leaves 10 pixels above and below. A larger font or another row needs a new
        // height here.
        setFixedHeight(76);
    }

protected:
    // Everything is drawn by hand, with no child widgets, so the whole box stays one click target.
    // Background and border come first, because the text and the icon are painted over them.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // The inset of 0.75 is half the 1.5 pen width. The stroke is centred on the path, so
        // without the inset its outer half would be cut off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        forma.addRoundedRect(r, 14, 14);
        p.fillPath(forma, VtColors::alpha(VtColors::accent(), underMouse() ? 0.18 : 0.12));
        p.setPen(QPen(VtColors::alpha(VtColors::accent(), 0.55), 1.5));
        p.drawPath(forma);

        p.setPen(VtColors::textDim());
        p.setFont(vtFont(11.5, 500));
        // The text starts at 18 and ends at width() - 52, while the copy icon starts at width() -
        // 42. With a width of 300 the text stops at 248 and the icon begins at 258, so the two
        // never overlap.
        p.drawText(QRectF(18, 10, width() - 70, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Il tuo codice destinatario"));
        p.setPen(Qt::white);
        p.setFont(vtFont(26, 800, 4));
        p.drawText(QRectF(18, 28, width() - 70, 38), Qt::AlignLeft | Qt::AlignVCenter, AccountHeader::kCodiceSdi);
        const QRect ic(width() - 18 - 24, (height() - 24) / 2, 24, 24);
        // The pixmap is made for the device pixel ratio of this widget, so that the icon stays
        // sharp on a scaled display.
        p.drawPixmap(
            ic, vtTinta(vtIcon(QStringLiteral("content_copy")), ic.size(), VtColors::accent(), devicePixelRatioF()));
    }
};

// One numbered step: the number in a small tinted circle, the text beside it.
class Passo : public QWidget {
public:
    Passo(int numero, const QString &t, QWidget *parent = nullptr) : QWidget(parent), numero(numero)
    {
        setObjectName(QStringLiteral("codiceSdiPasso%1").arg(numero));
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        auto *cerchio = new QLabel(QString::number(numero), this);
        // The side of 24 goes with the border-radius of 12 in the style sheet: half the side gives
        // a circle. Change both together.
        cerchio->setFixedSize(24, 24);
        cerchio->setAlignment(Qt::AlignCenter);
        cerchio->setFont(vtFont(12, 700));
        cerchio->setStyleSheet(
            QStringLiteral("QLabel { background-color: %1; color: %2; border-radius: 12px; }")
                .arg(VtColors::css(VtColors::alpha(VtColors::primary(), 0.22)), VtColors::css(VtColors::primary())));
        // Aligned to the top so that the number stays beside the first line when the step's text
        // wraps over several.
        l->addWidget(cerchio, 0, Qt::AlignTop);
        auto *testoPasso = vtTesto(t, vtFont(13), VtColors::textDim(), this);
        testoPasso->setObjectName(QStringLiteral("codiceSdiPassoTesto"));
        l->addWidget(testoPasso, 1);
        // The local label above hides the member of the same name, so this-> is needed to store
        // the plain text.
        this->testoPasso = t;
    }
    int numero;
    QString testoPasso;
};

} // namespace

// The base class gets no child at first. The content is built in corpo, which has no parent of its
// own until setChild hands it to the card at the end.
CodiceSdiCard::CodiceSdiCard(QWidget *parent) : GlassCard(nullptr, QMargins(18, 18, 18, 18), std::nullopt, parent)
{
    setObjectName(QStringLiteral("codiceSdiCard"));
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    auto *titoloRiga = new QHBoxLayout;
    titoloRiga->setSpacing(10);
    titoloRiga->addWidget(vtEtichettaIcona(QStringLiteral("inbox"), 22, VtColors::primary()), 0, Qt::AlignVCenter);
    auto *titolo = vtTesto(QStringLiteral("Ricevi qui le fatture dei tuoi fornitori"), vtFont(16, 700), Qt::white);
    titolo->setObjectName(QStringLiteral("codiceSdiTitolo"));
    titoloRiga->addWidget(titolo, 1);
    l->addLayout(titoloRiga);

    l->addWidget(
        vtTesto(QStringLiteral("Serve una registrazione sola, una volta per tutte, sul portale dell'Agenzia delle "
                               "Entrate. Da quel momento le fatture che ti mandano i fornitori arrivano al "
                               "codice registrato. Questa versione di Vantoro non le riceve da sola: "
                               "scaricale dal portale e caricale da Incassi con \"Importa fattura\"."),
                vtFont(13), VtColors::textDim()));

    auto *box = new BoxCodice(corpo);
    // The box is a button as a whole, so a click anywhere on it copies, not just one on the icon.
    connect(box, &QAbstractButton::clicked, this, [this] { _copia(); });
    l->addWidget(box);

    // The third step spells the code out, and so does the message in _copia, while the box and the
    // clipboard take it from AccountHeader::kCodiceSdi. A change of code has to reach all of these
    // places.
    const QStringList passi{
        QStringLiteral("Entra sul portale Fatture e Corrispettivi dell'Agenzia delle Entrate con SPID, CIE o le "
                       "credenziali Entratel."),
        QStringLiteral("Apri \"Fatturazione elettronica\" e scegli \"Registrazione dell'indirizzo telematico dove "
                       "ricevere tutte le fatture elettroniche\"."),
        QStringLiteral("Nel campo Codice Destinatario scrivi RGF2LLP e conferma."),
        QStringLiteral("Alla fine l'Agenzia genera un QR code con i tuoi dati: puoi darlo ai fornitori al posto di "
                       "dettare il codice."),
    };
    // The index counts from 0 and the steps from 1: passi.at(0) becomes step 1 with the object
    // name codiceSdiPasso1. Adding a text to the list is enough to get another numbered row.
    for (int i = 0; i < passi.size(); ++i)
        l->addWidget(new Passo(i + 1, passi.at(i), corpo));

    auto *consiglio = new VtFascia(vtIcon(QStringLiteral("lightbulb"), VtColors::amber()),
                                   QStringLiteral("Questa registrazione ha la precedenza su quello che il fornitore "
                                                  "scrive nella singola fattura: una volta fatta, ti arriva tutto qui "
                                                  "anche se in rubrica ha ancora il tuo vecchio indirizzo."),
                                   VtColors::amber(), nullptr, corpo);
    consiglio->setObjectName(QStringLiteral("codiceSdiConsiglio"));
    l->addWidget(consiglio);

    auto *portale = vtBottone(QStringLiteral("Apri il portale dell'Agenzia"), VtStileBottone::pieno, corpo);
    portale->setObjectName(QStringLiteral("codiceSdiPortale"));
    portale->setIcon(vtIcon(QStringLiteral("open_in_new")));
    portale->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(portale, &QPushButton::clicked, this, [this] { _apriPortale(); });
    l->addWidget(portale);

    auto *nota = vtTesto(QStringLiteral("Anche le fatture arrivate prima di oggi si caricano da Incassi con "
                                        "\"Importa fattura\"."),
                         vtFont(12), VtColors::textMut());
    nota->setObjectName(QStringLiteral("codiceSdiNota"));
    l->addWidget(nota);

    setChild(corpo);
}

// The confirmation appears only if the clipboard accepted the text without throwing. On an
// exception the method logs and returns early, so the user is never told of a copy that failed.
// Without a messenger the copy still happens, silently.
void CodiceSdiCard::_copia()
{
    try {
        Platform::clipboard().setText(AccountHeader::kCodiceSdi);
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[codice_sdi] appunti non disponibili:" << errorText(e);
        return;
    }
    if (auto *m = VtMessenger::of(this))
        m->showSnackBar(QStringLiteral("Codice RGF2LLP copiato"), 2000);
}

// This is a plain function, so it does not wait for the browser. The catch covers what is thrown
// before spawn returns; the log category and the prefix go to spawn for the rest of the call.
void CodiceSdiCard::_apriPortale()
{
    const QUrl url(BuildSettings::taxAgencyPortal());
    try {
        spawn(Platform::urlOpener().open(url, LaunchMode::ExternalApplication), lcFatture(),
              QStringLiteral("[codice_sdi]"));
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[codice_sdi] browser non disponibile:" << errorText(e);
    }
}
