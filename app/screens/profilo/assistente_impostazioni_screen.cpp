/*
 * Edits the address, model and key of the chat service and keeps the form in step with what
 * FiscoChatSettings holds for m_dataDir. The constructor builds the form in its no-key state and
 * then queues _carica(), which fills it in. _salva() and _rimuoviChiave() share m_occupato, so a
 * call to one does nothing while the other is waiting. After its await each coroutine checks a
 * QPointer before touching members, because the screen may have been destroyed meanwhile.
 */
#include "screens/profilo/assistente_impostazioni_screen.h"

#include "screens/profilo/profilo_comuni.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "functions/fisco_chat_settings.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const char *const kTagAssistente = "[assistente]";

} // namespace

// An empty dataDir falls back to the application's own data folder, so m_dataDir is settled before
// a load, save or removal uses it.
AssistenteImpostazioniScreen::AssistenteImpostazioniScreen(QString dataDir, QWidget *parent)
    : QWidget(parent),
      m_dataDir(dataDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : dataDir)
{
    setObjectName(QStringLiteral("assistenteImpostazioniScreen"));
    auto *l = profilo_ui::colonna(this);
    l->setContentsMargins(0, 0, 0, 8);
    l->addWidget(profilo_ui::nota(
        QStringLiteral("L'assistente fiscale manda le tue domande, con i numeri del cruscotto, al servizio di chat "
                       "che scegli qui. Senza indirizzo, modello e chiave l'assistente non è disponibile.")));

    auto *card = new QWidget;
    auto *cl = new QVBoxLayout(card);
    cl->setSpacing(10);
    profilo_ui::titoloCard(cl, QStringLiteral("auto_awesome"), QStringLiteral("Servizio dell'assistente"));
    m_url = profilo_ui::campoTesto(QStringLiteral("assistenteUrl"), QStringLiteral("https://…/v1/chat/completions"));
    cl->addLayout(profilo_ui::campoInColonna(QStringLiteral("Indirizzo del servizio"), m_url));
    m_modello = profilo_ui::campoTesto(QStringLiteral("assistenteModello"), QString());
    cl->addLayout(profilo_ui::campoInColonna(QStringLiteral("Modello"), m_modello));
    m_chiave = profilo_ui::campoTesto(QStringLiteral("assistenteChiave"), QString());
    // The field is masked and holds only what the user has just typed: a stored key is never
    // written into it.
    m_chiave->setEchoMode(QLineEdit::Password);
    cl->addLayout(profilo_ui::campoInColonna(QStringLiteral("Chiave"), m_chiave));
    m_statoChiave = profilo_ui::nota(QString());
    m_statoChiave->setObjectName(QStringLiteral("assistenteStatoChiave"));
    cl->addWidget(m_statoChiave);
    QPointer<AssistenteImpostazioniScreen> self(this);
    m_rimuovi = vtBottone(QStringLiteral("Elimina la chiave"), VtStileBottone::testo);
    m_rimuovi->setObjectName(QStringLiteral("assistenteRimuoviChiave"));
    m_rimuovi->hide();
    connect(m_rimuovi, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_rimuoviChiave(), lcProfilo(), kTagAssistente);
    });
    cl->addWidget(m_rimuovi, 0, Qt::AlignLeft);
    l->addWidget(new GlassCard(card, QMargins(18, 16, 18, 18)));

    m_avviso = vtTesto(QString(), vtFont(13, 600), VtColors::error());
    m_avviso->setObjectName(QStringLiteral("assistenteAvviso"));
    // Plain text, because the notice carries error messages, and a character such as < in them
    // must show as it is.
    m_avviso->setTextFormat(Qt::PlainText);
    m_avviso->setWordWrap(true);
    m_avviso->hide();
    l->addWidget(m_avviso);
    m_salva = profilo_ui::bottoneSalva(QStringLiteral("Salva"), QStringLiteral("assistenteSalva"), this, [self] {
        if (self)
            spawn(self->_salva(), lcProfilo(), kTagAssistente);
    });
    l->addWidget(m_salva);
    l->addStretch(1);
    // Gives the key's label and the remove button a defined state until the stored settings
    // arrive.
    mostraChiave(false, false);
    // Comes last because _carica() writes into the fields and the key's label, which must all
    // exist by then.
    profilo_ui::caricaInCoda(this, [self] {
        if (self)
            spawn(self->_carica(), lcProfilo(), kTagAssistente);
    });
}

// Turns two flags into the placeholder, the status text and the remove button. salvata is tested
// first, so (false, true) still reads as no key; (true, true) names the file and (true, false) the
// system keychain.
void AssistenteImpostazioniScreen::mostraChiave(bool salvata, bool nelFile)
{
    m_chiave->setPlaceholderText(salvata ? QStringLiteral("Già salvata: lascia vuoto per non cambiarla") : QString());
    m_statoChiave->setText(
        !salvata  ? QStringLiteral("Nessuna chiave salvata.")
        : nelFile ? QStringLiteral("Il portachiavi di sistema non è disponibile: la chiave è salvata nel file "
                                   "assistente.ini della cartella dei dati, leggibile solo da te.")
                  : QStringLiteral("La chiave è nel portachiavi di sistema."));
    m_rimuovi->setVisible(salvata);
}

QCoro::Task<void> AssistenteImpostazioniScreen::_carica()
{
    QPointer<AssistenteImpostazioniScreen> self(this);
    const FiscoChatSettings s = co_await FiscoChatSettings::load(m_dataDir);
    if (!self)
        co_return;
    m_url->setText(s.url);
    m_modello->setText(s.modello);
    // Only whether the key is empty is passed on, not the key itself.
    mostraChiave(!s.chiave.isEmpty(), s.chiaveNelFile);
}

// Reads the fields before the await, so later typing does not change what is being saved. Errors
// end up as text in problema, and the form is updated once, after the await, for both outcomes.
QCoro::Task<void> AssistenteImpostazioniScreen::_salva()
{
    if (m_occupato)
        co_return;
    QPointer<AssistenteImpostazioniScreen> self(this);
    FiscoChatSettings nuove;
    nuove.url = m_url->text();
    nuove.modello = m_modello->text();
    // A blank key field is passed on as an empty key. The placeholder promises that this leaves
    // the stored key unchanged, so save() has to read empty as "no change".
    nuove.chiave = m_chiave->text();
    m_occupato = true;
    m_salva->setBusy(true);
    m_avviso->hide();
    QString problema;
    FiscoChatSettings salvate;
    try {
        const FiscoChatSettings scritte = co_await FiscoChatSettings::save(m_dataDir, nuove);
        salvate = scritte;
    } catch (const PlatformException &e) {
        // A wrong field is said in its own words.
        problema = e.code() == QLatin1String("invalid-argument") ? e.message() : userErrorText(e);
    } catch (const std::exception &e) {
        problema = userErrorText(e);
    }
    if (!self)
        co_return;
    // Released before the outcome is examined, so a failed save can be tried again at once.
    m_occupato = false;
    m_salva->setBusy(false);
    // On failure the fields are left alone, the typed key included, so the user can correct one
    // value and save again.
    if (!problema.isEmpty()) {
        m_avviso->setText(QStringLiteral("Impostazioni non salvate: %1").arg(problema));
        // Drops the muted colour that an earlier successful save put on this same label.
        m_avviso->setStyleSheet(QString());
        m_avviso->show();
        co_return;
    }
    // The typed key leaves the screen as soon as it is stored. The address and model are then
    // rewritten from what save() returned, so the form shows the stored values even if they differ
    // from the typed ones.
    m_chiave->clear();
    m_url->setText(salvate.url);
    m_modello->setText(salvate.modello);
    mostraChiave(!salvate.chiave.isEmpty(), salvate.chiaveNelFile);
    m_avviso->setText(QStringLiteral("Impostazioni salvate."));
    m_avviso->setStyleSheet(QStringLiteral("color: %1;").arg(VtColors::css(VtColors::textMut())));
    m_avviso->show();
}

// Removes the key alone: the address and model fields keep their text. The key's status changes
// only after the removal has succeeded; on failure it still says that a key is kept.
QCoro::Task<void> AssistenteImpostazioniScreen::_rimuoviChiave()
{
    if (m_occupato)
        co_return;
    QPointer<AssistenteImpostazioniScreen> self(this);
    m_occupato = true;
    QString problema;
    try {
        co_await FiscoChatSettings::rimuoviChiave(m_dataDir);
    } catch (const std::exception &e) {
        problema = userErrorText(e);
    }
    if (!self)
        co_return;
    m_occupato = false;
    if (!problema.isEmpty()) {
        m_avviso->setText(QStringLiteral("Chiave non eliminata: %1").arg(problema));
        m_avviso->setStyleSheet(QString());
        m_avviso->show();
        co_return;
    }
    mostraChiave(false, false);
}
