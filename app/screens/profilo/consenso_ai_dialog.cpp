// The AI-processing consent dialog, the one the service asks through; it is
// set on the service when the library loads.
#include "services/profilo/ai_consent_service.h"

#include "device/url_opener.h"
#include "platform.h"
#include "settings.h"
#include "spawn.h"
#include "utils/log_categorie.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The consent dialog; it closes with true (accepted) or false (refused).
class ConsensoAiDialog : public VtDialog {
public:
    // Builds one of two texts, depending on destinatario. With a host it describes the chat
    // assistant and names that host; with an empty one it describes the reading of a document by
    // the server. The layout, the privacy link and the two actions are the same in both.
    ConsensoAiDialog(QWidget *contesto, const QString &destinatario)
        : VtDialog(contesto, QStringLiteral("Elaborazione con intelligenza artificiale"))
    {
        setObjectName(QStringLiteral("consensoAiDialog"));
        setChiudibileFuori(false);

        auto *corpo = new QWidget;
        corpo->setObjectName(QStringLiteral("consensoAiCorpo"));
        auto *l = new QVBoxLayout(corpo);
        l->setContentsMargins(0, 0, 4, 0);
        l->setSpacing(12);

        // Without a host the data is a document for the server's reading service.
        const bool documento = destinatario.isEmpty();
        // Each text that depends on the kind of request tests documento: the introduction, what is
        // sent, to whom and why. They have to change together, or the user would agree to a
        // description that mixes the two cases.
        l->addWidget(testo(documento ? QStringLiteral("Per leggere il documento che carichi, Vantoro lo invia al "
                                                      "servizio di lettura del server a cui è collegato.")
                                     : QStringLiteral("Per rispondere alle tue domande, Vantoro invia i dati necessari "
                                                      "al servizio di intelligenza artificiale indicato qui sotto."),
                           vtFont(13.5), VtColors::textDim()));
        l->addWidget(_riga(QStringLiteral("Cosa viene inviato"),
                           documento ? QStringLiteral("il testo o l'immagine del documento che carichi.")
                                     : QStringLiteral("la tua domanda, la conversazione e i dati fiscali del tuo "
                                                      "profilo e del cruscotto necessari alla risposta.")));
        // The host is put at the start of the sentence exactly as it was received, so the user
        // sees the service that the caller named. The row is kept in a variable only to give it an
        // object name.
        auto *aChi = _riga(QStringLiteral("A chi"),
                           documento ? QStringLiteral("il servizio di lettura dei documenti del server.")
                                     : destinatario + QStringLiteral(", il servizio impostato in Profilo › Assistente "
                                                                     "fiscale. Nessun altro servizio riceve i tuoi "
                                                                     "dati."));
        aChi->setObjectName(QStringLiteral("consensoAiDestinatario"));
        l->addWidget(aChi);
        l->addWidget(_riga(QStringLiteral("Perché"),
                           documento ? QStringLiteral("estrarre importi e date dal documento.")
                                     : QStringLiteral("fornirti le risposte dell'assistente fiscale.")));
        l->addWidget(testo(QStringLiteral("I dati non vengono condivisi per pubblicità. Puoi revocare il consenso da "
                                          "Profilo. Dettagli nella Privacy Policy."),
                           vtFont(11.5), VtColors::textMut()));

        auto *privacy = vtBottone(QStringLiteral("Leggi la Privacy Policy"), VtStileBottone::testo);
        privacy->setObjectName(QStringLiteral("consensoAiPrivacy"));
        connect(privacy, &QPushButton::clicked, this, [] { apriPrivacy(); });
        l->addWidget(privacy, 0, Qt::AlignLeft);

        // Only the body scrolls. The two actions are added to the dialog itself, so a long text in
        // a small window does not carry them out of view.
        setContenuto(vtScorrevole(corpo));
        // The QVariant given with each action is the dialog's answer. chiediConsensoAi() turns it
        // into a bool, so the refusing button must carry false and the accepting one true.
        aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                       QStringLiteral("consensoAiAnnulla"));
        aggiungiAzione(QStringLiteral("Accetto e continuo"), QVariant(true), VtStileBottone::pieno,
                       QStringLiteral("consensoAiAccetto"));
    }

private:
    static QLabel *testo(const QString &t, const QFont &font, const QColor &colore)
    {
        auto *e = vtEtichetta(t, font, colore);
        // Plain text, so that a host name containing markup characters is shown literally and
        // cannot change how the consent text looks.
        e->setTextFormat(Qt::PlainText);
        e->setWordWrap(true);
        return e;
    }

    // A labelled paragraph: the label in bold above the text.
    static QWidget *_riga(const QString &etichetta, const QString &t)
    {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        l->addWidget(testo(etichetta, vtFont(13, 700), Qt::white));
        l->addWidget(testo(t, vtFont(13), VtColors::textDim()));
        return w;
    }

    // Only the browser opens; the dialog stays and decides nothing.
    static void apriPrivacy()
    {
        const QUrl pagina(BuildSettings::privacyPage());
        // With no usable page address the button does nothing, and the dialog stays open for the
        // user's decision.
        if (!pagina.isValid() || pagina.isEmpty())
            return;
        spawn(Platform::urlOpener().open(pagina, LaunchMode::InAppBrowserView), lcProfilo(),
              QStringLiteral("[consenso]"));
    }
};

// The dialog over contesto's window: true when accepted.
QCoro::Task<bool> chiediConsensoAi(QPointer<QObject> contesto, QString destinatario)
{
    // The context arrives as a guarded QObject. If it has been destroyed, or is not a widget,
    // there is nowhere to ask, and the answer is a refusal rather than an assumed consent.
    auto *schermo = qobject_cast<QWidget *>(contesto.data());
    if (!schermo)
        co_return false;
    auto *dialog = new ConsensoAiDialog(schermo, destinatario);
    const QVariant scelta = co_await dialog->run();
    // An invalid QVariant converts to false, so if the dialog ends without a value that also
    // counts as a refusal. Only an explicit true gives consent.
    co_return scelta.toBool();
}

// The variable exists for its initialiser, which runs during static initialisation and registers
// the function. That is before main() when the library is linked at start-up, so
// AiConsentService::instance() must be usable that early and cannot rely on a QApplication.
const bool richiestaConsensoImpostata = [] {
    AiConsentService::instance().setRichiesta(&chiediConsensoAi);
    return true;
}();

} // namespace
