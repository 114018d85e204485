// The dialogs of the F24 flows of the deadlines screen: whether an imported
// form is paid, its due date, its payment date, and what to do after a
// failed upload of its file; and the choice pill they use.
#include "screens/tasse/scadenze_screen.h"

#include "screens/tasse/scadenze_screen_p.h"
#include "widgets/glass.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Writes the month in words in the application's default locale, with no leading zero on the day:
// under an Italian locale 5 March 2025 becomes "5 marzo 2025".
QString dataLungaScadenze(const QDate &d)
{
    return QLocale().toString(d, QStringLiteral("d MMMM yyyy"));
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_scadenze_screen_dialoghi {
// The date shown by a dialog: a picked date replaces it and the dialog's
// texts follow.
struct DataMostrataScadenze {
    // Empty means that no date has been chosen yet. _confermaScadenza can start that way, while
    // _chiediDataVersamento fills it before use, which is why its handlers read the value without
    // testing it.
    std::optional<QDate> data;
    // The closure put here must hold this struct by a weak pointer: a shared one would make the
    // struct own itself through its own member, and it would not be freed.
    std::function<void()> aggiorna;
};
} // namespace detail_scadenze_screen_dialoghi
using detail_scadenze_screen_dialoghi::DataMostrataScadenze;

namespace {

// Opens the picker from a dialog's date button and puts the result in the shared state. The
// arguments are taken by value because the coroutine outlives the click handler that starts it,
// and the widget is watched by a QPointer because the dialog may close while the picker is open.
QCoro::Task<void> scegliDataScadenze(QPointer<QWidget> contesto, std::shared_ptr<DataMostrataScadenze> stato,
                                     QDate primo, QDate ultimo)
{
    if (!contesto)
        co_return;
    // The picker brings a starting date outside its range within it.
    const QDate iniziale = stato->data.value_or(Clock::instance().today());
    const std::optional<QDate> scelta = co_await vtScegliData(contesto.data(), iniziale, primo, ultimo);
    // The widget is tested again because it may have been destroyed during the wait. A picker left
    // without a choice keeps the date already in the state.
    if (!contesto || !scelta)
        co_return;
    // The date is stored before the refresh, since aggiorna reads it from the state and takes no
    // argument.
    stato->data = *scelta;
    if (stato->aggiorna)
        stato->aggiorna();
}

} // namespace

// ------------------------------------------------------------------ pill

PillolaScelta::PillolaScelta(const QString &etichetta, QIcon icona, QColor colore, std::function<void()> azione,
                             QWidget *parent)
    : QAbstractButton(parent), m_icona(std::move(icona)), m_colore(colore)
{
    // The label is kept as the button's own text, which both sizeHint and paintEvent read back, so
    // the measured lines are the ones drawn.
    setText(etichetta);
    setCursor(Qt::PointingHandCursor);
    // The line break serves only the layout of the pill. Assistive tools get a single line, so
    // "Già\npagato" is announced as "Già pagato".
    setAccessibleName(QString(etichetta).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An empty std::function would throw when called, so a pill without an action is left
    // unconnected. The action is copied into the connection, which ends with the pill.
    if (azione)
        connect(this, &QAbstractButton::clicked, this, [azione] { azione(); });
}

QSize PillolaScelta::sizeHint() const
{
    const QFontMetrics fm(vtFont(13.5, 700));
    int larghezza = 0;
    const QStringList righe = text().split(QLatin1Char('\n'));
    for (const QString &r : righe)
        larghezza = std::max(larghezza, fm.horizontalAdvance(r));
    return QSize(std::max(120, larghezza + 32), 28 + 10 + int(righe.size()) * fm.height() + 24);
}

void PillolaScelta::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of one pixel leaves room for the outer half of the 1.2 wide outline, which would
    // otherwise be clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Keyboard focus strengthens the outline just as the pointer does, so the pill can be followed
    // without a mouse; pressing it changes the fill instead.
    p.setPen(QPen(VtColors::alpha(m_colore, underMouse() || hasFocus() ? 0.9 : 0.55), 1.2));
    p.setBrush(VtColors::alpha(m_colore, isDown() ? 0.24 : 0.12));
    p.drawRoundedRect(r, 16, 16);
    // With the height of 98 from sizeHint, the icon spans 13 to 41 and the text starts at 49 with
    // 97 - 41 - 16 = 40 pixels, enough for two lines of 18.
    const QRectF icona(r.center().x() - 14, r.top() + 12, 28, 28);
    p.drawPixmap(icona.toRect(), vtTinta(m_icona, QSize(28, 28), m_colore, devicePixelRatioF()));
    p.setPen(m_colore);
    p.setFont(vtFont(13.5, 700));
    p.drawText(QRectF(r.left() + 8, icona.bottom() + 8, r.width() - 16, r.bottom() - icona.bottom() - 16),
               Qt::AlignHCenter | Qt::AlignTop, text());
}

// ------------------------------------------------------------------ dialogs

QCoro::Task<std::optional<bool>> ScadenzeScreen::_chiediSePagato()
{
    // The screen can be destroyed while the dialog waits for an answer, so it is watched from here
    // and tested after the wait.
    QPointer<ScadenzeScreen> self(this);
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(
        scadenze_ui::testo(QStringLiteral("Se l'hai già versato lo uso per spuntare la scadenza corrispondente.\n\n"
                                          "Se invece devi ancora pagarlo me lo ricordo con la sua scadenza e ti "
                                          "avviso il giorno prima e il giorno stesso."),
                           13.5, VtColors::textDim()));
    auto *dialog = new VtDialog(this, QStringLiteral("Questo F24 l'hai già pagato?"), contenuto);
    dialog->setObjectName(QStringLiteral("scadenzePagatoDialog"));
    // The pills are built after the dialog and close it themselves through this pointer, which
    // turns null if the dialog is destroyed first.
    QPointer<VtDialog> d(dialog);
    auto *pillole = new QHBoxLayout;
    pillole->setSpacing(12);
    auto *ancora = new PillolaScelta(QStringLiteral("Devo ancora\npagarlo"), vtIcon(QStringLiteral("schedule")),
                                     ColoriScadenze::rosso(), [d] {
                                         if (d)
                                             d->done(false);
                                     });
    ancora->setObjectName(QStringLiteral("scadenzeDevoAncora"));
    auto *gia = new PillolaScelta(QStringLiteral("Già\npagato"), vtIcon(QStringLiteral("check_circle")),
                                  ColoriScadenze::verde(), [d] {
                                      if (d)
                                          d->done(true);
                                  });
    gia->setObjectName(QStringLiteral("scadenzeGiaPagato"));
    pillole->addWidget(ancora);
    pillole->addWidget(gia);
    l->addLayout(pillole);
    // Cancelling returns an invalid QVariant, which stays distinct from the false of "Devo ancora
    // pagarlo".
    dialog->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("scadenzePagatoAnnulla"));
    const QVariant v = co_await dialog->run();
    // This test has to come before toBool(), which turns an invalid value into false: a cancelled
    // dialog would then be taken as a form still to pay, and the import would go on.
    if (!self || !v.isValid() || v.isNull())
        co_return std::nullopt;
    co_return v.toBool();
}

QCoro::Task<std::optional<QDate>> ScadenzeScreen::_chiediDataVersamento(F24Pagamento f24)
{
    QPointer<ScadenzeScreen> self(this);
    const QDate oggi = Clock::instance().today();
    // From 1 January two years back to 31 December of next year: during 2025 the picker covers 1
    // January 2023 to 31 December 2026.
    const QDate primo(oggi.year() - 2, 1, 1);
    const QDate ultimo(oggi.year() + 1, 12, 31);
    auto stato = std::make_shared<DataMostrataScadenze>();
    // A form whose date is known proposes that date; otherwise today is proposed. The state
    // therefore has a value from the start, and confirming without opening the picker is a valid
    // answer.
    stato->data = f24.dataNota ? f24.data.date() : oggi;

    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(scadenze_ui::testo(QStringLiteral("F24 da ") + euro2(f24.totale), 15, Qt::white, 700));
    l->addWidget(
        scadenze_ui::testo(QStringLiteral("È la data che uso per abbinarlo alla scadenza giusta. Se la sbaglio "
                                          "di molto, la scadenza resta segnata come da pagare."),
                           13.5, VtColors::textDim()));
    auto *bottone = vtBottone(QString(), VtStileBottone::contorno);
    bottone->setObjectName(QStringLiteral("scadenzeVersatoIl"));
    bottone->setIcon(vtIcon(QStringLiteral("event"), Qt::white));
    l->addWidget(bottone);
    QPointer<QPushButton> b(bottone);
    // The closure is stored inside the state it reads, so it holds the state weakly; the click
    // handlers and this coroutine are what keep it alive.
    std::weak_ptr<DataMostrataScadenze> debole = stato;
    stato->aggiorna = [b, debole] {
        const auto st = debole.lock();
        if (b && st)
            b->setText(QStringLiteral("Versato il ") + dataLungaScadenze(*st->data));
    };
    // The button was created with an empty text, and this first call gives it its wording.
    stato->aggiorna();
    // A slot cannot wait for a coroutine, so the picker is spawned and the button's text changes
    // later, through aggiorna. The button is also the connection's context, so the handler and its
    // share of the state go with it.
    connect(bottone, &QPushButton::clicked, bottone, [b, stato, primo, ultimo] {
        spawn(scegliDataScadenze(QPointer<QWidget>(b.data()), stato, primo, ultimo), lcTasse(),
              QStringLiteral("[scadenze]"));
    });

    auto *dialog = new VtDialog(this, QStringLiteral("Quando l'hai versato?"), contenuto);
    dialog->setObjectName(QStringLiteral("scadenzeDataVersamentoDialog"));
    dialog->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("scadenzeDataVersamentoAnnulla"));
    QPointer<VtDialog> d(dialog);
    // The handler form is used instead of a fixed value because the date can change while the
    // dialog is open: it has to be read when the button is pressed.
    dialog->aggiungiAzione(
        QStringLiteral("Conferma"),
        [d, stato] {
            if (d)
                d->done(QVariant(*stato->data));
        },
        VtStileBottone::pieno, QStringLiteral("scadenzeDataVersamentoConferma"));
    const QVariant v = co_await dialog->run();
    if (!self || !v.isValid() || v.isNull())
        co_return std::nullopt;
    co_return v.toDate();
}

QCoro::Task<std::optional<QDate>> ScadenzeScreen::_confermaScadenza(std::optional<QDate> letta, double totale)
{
    QPointer<ScadenzeScreen> self(this);
    const QDate oggi = Clock::instance().today();
    const QDate primo(oggi.year() - 1, 1, 1);
    const QDate ultimo(oggi.year() + 2, 1, 1);
    auto stato = std::make_shared<DataMostrataScadenze>();
    // May be empty when nothing was read from the form. No default such as today is put in, so the
    // user has to choose a date before confirming.
    stato->data = letta;

    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(scadenze_ui::testo(QStringLiteral("F24 da ") + euro2(totale), 15, Qt::white, 700));
    auto *spiega = scadenze_ui::testo(
        letta ? QStringLiteral(
                    "L'ho letta dal modello. Controlla che sia giusta: è la data su cui ti mando i promemoria.")
              : QStringLiteral("Sul modello non sono riuscito a leggere la scadenza. Guardala in alto sull'F24 — di "
                               "solito c'è scritto \"SCADENZA\" o \"Da presentare entro il\" — e inseriscila."),
        13.5, VtColors::textDim());
    spiega->setObjectName(QStringLiteral("scadenzeConfermaTesto"));
    l->addWidget(spiega);
    auto *scelta = vtBottone(QString(), VtStileBottone::contorno);
    scelta->setObjectName(QStringLiteral("scadenzeScegliData"));
    scelta->setIcon(vtIcon(QStringLiteral("event"), Qt::white));
    l->addWidget(scelta);

    auto *dialog = new VtDialog(this, QStringLiteral("Quando scade?"), contenuto);
    dialog->setObjectName(QStringLiteral("scadenzeConfermaScadenzaDialog"));
    // A tap outside does not dismiss this question, so an import that has already been read is not
    // dropped by accident; "Annulla" remains the way to stop it.
    dialog->setChiudibileFuori(false);
    dialog->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("scadenzeConfermaAnnulla"));
    QPointer<VtDialog> d(dialog);
    QPushButton *conferma = dialog->aggiungiAzione(
        QStringLiteral("Conferma"),
        [d, stato] {
            // The button is disabled while there is no date, and this second test keeps the
            // dereference below valid whatever triggers the handler.
            if (d && stato->data)
                d->done(QVariant(*stato->data));
        },
        VtStileBottone::pieno, QStringLiteral("scadenzeConfermaConferma"));
    QPointer<QPushButton> b(scelta);
    QPointer<QPushButton> c(conferma);
    std::weak_ptr<DataMostrataScadenze> debole = stato;
    // Refreshes both buttons from the state. It is set only after "Conferma" exists, because the
    // closure copies the pointers at this moment and would otherwise hold a null one.
    stato->aggiorna = [b, c, debole] {
        const auto stato = debole.lock();
        if (!stato)
            return;
        if (c)
            c->setEnabled(stato->data.has_value());
        if (!b)
            return;
        if (stato->data) {
            b->setText(dataLungaScadenze(*stato->data));
            b->setIcon(vtIcon(QStringLiteral("event"), Qt::white));
            // Clears the red style of the branch below once a date is chosen; without it the
            // button would keep the look of a missing date.
            b->setStyleSheet(QString());
        } else {
            b->setText(QStringLiteral("Scegli la data"));
            b->setIcon(vtIcon(QStringLiteral("event"), ColoriScadenze::rosso()));
            b->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: 1px solid %1; }").arg(ColoriScadenze::rosso().name()));
        }
    };
    // Brings the dialog to its starting state: with no date read, "Conferma" is off and the date
    // button is red and asks for one.
    stato->aggiorna();
    connect(scelta, &QPushButton::clicked, scelta, [b, stato, primo, ultimo] {
        spawn(scegliDataScadenze(QPointer<QWidget>(b.data()), stato, primo, ultimo), lcTasse(),
              QStringLiteral("[scadenze]"));
    });
    const QVariant v = co_await dialog->run();
    if (!self || !v.isValid() || v.isNull())
        co_return std::nullopt;
    co_return v.toDate();
}

QCoro::Task<std::optional<bool>> ScadenzeScreen::_chiediCaricamentoFallito()
{
    QPointer<ScadenzeScreen> self(this);
    auto *dialog = new VtDialog(this, QStringLiteral("Il file dell'F24 non è stato salvato"));
    dialog->setObjectName(QStringLiteral("scadenzeCaricamentoDialog"));
    dialog->setTesto(
        QStringLiteral("Non sono riuscito a mettere il file nel tuo archivio. Puoi riprovare, oppure salvare "
                       "l'F24 senza il file: i dati letti restano, ma non potrai riaprire il modello "
                       "originale."));
    // The caller needs an explicit choice between retrying, saving without the file and stopping,
    // so a tap outside does not close the dialog.
    dialog->setChiudibileFuori(false);
    dialog->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("scadenzeCaricamentoAnnulla"));
    dialog->aggiungiAzione(QStringLiteral("Salva senza file"), QVariant(false), VtStileBottone::contorno,
                           QStringLiteral("scadenzeCaricamentoSenzaFile"));
    dialog->aggiungiAzione(QStringLiteral("Riprova"), QVariant(true), VtStileBottone::pieno,
                           QStringLiteral("scadenzeCaricamentoRiprova"));
    const QVariant v = co_await dialog->run();
    // "Salva senza file" also yields false, so a cancelled dialog is singled out before the
    // conversion: the caller stores the form on false and stops on none.
    if (!self || !v.isValid() || v.isNull())
        co_return std::nullopt;
    co_return v.toBool();
}
