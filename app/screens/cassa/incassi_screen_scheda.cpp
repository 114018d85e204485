// The add and edit sheet of a payment.
#include "screens/cassa/incassi_screen.h"

#include "models/valori.h"
#include "services/cassa/incassi_service.h"
#include "services/fatture/fatture_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_riquadro_tocco.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_ui.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/spawn.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_incassi_screen_scheda {
// The tappable date row of the sheets: a label and the chosen date.
class RigaDataIncasso : public VtRiquadroTocco {
public:
    // Builds the row as icon, label and date. The row itself is the button; its children only
    // draw, and the sheets connect to its clicked signal.
    RigaDataIncasso(const QString &etichetta, const QString &nome) : VtRiquadroTocco(nome, etichetta, 50)
    {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(14, 0, 14, 0);
        l->setSpacing(10);
        auto *ic = vtEtichettaIcona(QStringLiteral("event"), 20, VtColors::textDim());
        // Mouse events pass through the icon, as through both labels below, so a press on any of
        // them lands on the row and counts as a click.
        ic->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(ic);
        auto *e = vtEtichetta(etichetta, vtFont(13.5), VtColors::textDim());
        e->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The stretch goes to the label, which pushes the date to the right edge.
        l->addWidget(e, 1);
        // Empty until mostra is called, so a sheet has to call it once while it is being built.
        m_data = vtEtichetta(QString(), vtFont(14, 700), Qt::white);
        m_data->setObjectName(nome + QStringLiteral("Testo"));
        m_data->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(m_data);
    }
    // Shows the day of the given instant and, with evidenzia, paints it in the accent colour. The
    // instant is turned into local time before the day is taken: 23:30 UTC on 31 May reads as 1
    // June where the clock is two hours ahead.
    void mostra(const QDateTime &data, bool evidenzia)
    {
        // The month name follows the application's default locale; with an Italian one, 5 March
        // 2025 reads "5 marzo 2025".
        m_data->setText(QLocale().toString(data.toLocalTime().date(), QStringLiteral("d MMMM yyyy")));
        vtColoreTesto(m_data, evidenzia ? VtColors::accent() : QColor(Qt::white));
    }

private:
    QLabel *m_data;
};
} // namespace detail_incassi_screen_scheda
using detail_incassi_screen_scheda::RigaDataIncasso;

namespace {

// Amount field shared by both sheets. It has no parent yet and gets one when the caller adds it to
// a layout. No validator is set, so whatever is typed stays in the field until _leggiImporto
// judges it on saving.
QLineEdit *campoImportoIncassi(const QString &nome)
{
    auto *e = new QLineEdit;
    e->setObjectName(nome);
    e->setPlaceholderText(QStringLiteral("Importo (€)"));
    e->addAction(vtIcon(QStringLiteral("euro"), VtColors::textDim()), QLineEdit::LeadingPosition);
    // A hint for on-screen keyboards; it does not stop other characters from being typed.
    e->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return e;
}

// Error line that goes under a field. It is hidden explicitly, so it stays hidden when the sheet
// around it is shown and appears when a caller shows it.
QLabel *erroreCampoIncassi(const QString &nome)
{
    auto *l = vtTesto(QString(), vtFont(12.5), VtColors::error());
    l->setObjectName(nome);
    l->hide();
    return l;
}

// The dates the pickers of this screen offer: from 1 January 2020 to the
// end of next year.
QDate primaDataIncassi()
{
    return QDate(2020, 1, 1);
}

QDate ultimaDataIncassi()
{
    // The year is read at each call, so the limit moves by itself: during 2025 it is 31 December
    // 2026.
    return QDate(ore_locali::annoCorrente() + 1, 12, 31);
}

} // namespace

namespace detail_incassi_screen_scheda {
// The sheet's body. It writes by itself and closes its sheet with a map:
// {"esito": "salvato", "nuovo": bool, "data": date-time} or {"esito":
// "eliminato"}. A failed write keeps it open with what was typed.
class SchedaIncasso : public QWidget {
public:
    // An empty existing means a new payment, a filled one an edit; title, button texts and the
    // delete button follow from that. The parameter has been moved from by the time the body runs,
    // so the body reads m_existing instead.
    SchedaIncasso(std::optional<Incasso> existing, QDateTime dataIniziale) : m_existing(std::move(existing))
    {
        setObjectName(QStringLiteral("incassoScheda"));
        m_data = dataIniziale;
        // Set before the chips are built, because each one takes its initial state from it.
        m_fonte = m_existing ? m_existing->fonte : FonteIncasso::sdi;

        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        auto *titolo = vtEtichetta(m_existing ? QStringLiteral("Modifica incasso") : QStringLiteral("Nuovo incasso"),
                                   vtFont(18, 800), Qt::white);
        titolo->setObjectName(QStringLiteral("incassoSchedaTitolo"));
        l->addWidget(titolo);

        m_importo = campoImportoIncassi(QStringLiteral("incassoImportoCampo"));
        if (m_existing)
            m_importo->setText(IncassiScreen::_testoImporto(m_existing->importo));
        l->addWidget(m_importo);
        m_erroreImporto = erroreCampoIncassi(QStringLiteral("incassoImportoErrore"));
        l->addWidget(m_erroreImporto);
        // textEdited fires for the user's typing and not for setText, so filling the field from
        // code leaves the error line alone.
        connect(m_importo, &QLineEdit::textEdited, this, [this] { m_erroreImporto->hide(); });
        // Enter in either text field starts the same save as the button; the busy check in salva
        // drops a second start while a write is running.
        connect(m_importo, &QLineEdit::returnPressed, this, [this] { spawn(salva(), lcCassa(), "[incassi]"); });

        m_descrizione = new QLineEdit;
        m_descrizione->setObjectName(QStringLiteral("incassoDescrizioneCampo"));
        m_descrizione->setPlaceholderText(QStringLiteral("Descrizione (facoltativa)"));
        if (m_existing)
            m_descrizione->setText(m_existing->descrizione.value_or(QString()));
        connect(m_descrizione, &QLineEdit::returnPressed, this, [this] { spawn(salva(), lcCassa(), "[incassi]"); });
        l->addWidget(m_descrizione);

        m_rigaData = new RigaDataIncasso(QStringLiteral("Data incasso"), QStringLiteral("incassoData"));
        connect(m_rigaData, &QAbstractButton::clicked, this, [this] { spawn(scegliData(), lcCassa(), "[incassi]"); });
        l->addWidget(m_rigaData);
        // The text suits a date carried over from an earlier payment; aggiornaData decides when it
        // can be seen.
        m_notaData = vtTesto(QStringLiteral("Continuo dalla data che hai scelto prima. Toccala per cambiarla."),
                             vtFont(12), VtColors::textMut());
        m_notaData->setObjectName(QStringLiteral("incassoNotaData"));
        l->addWidget(m_notaData);

        auto *chip = new QHBoxLayout;
        chip->setSpacing(8);
        const QList<std::pair<FonteIncasso, QString>> offerte{{FonteIncasso::sdi, QStringLiteral("Fattura SdI")},
                                                              {FonteIncasso::contanti, QStringLiteral("Contanti")},
                                                              {FonteIncasso::pos, QStringLiteral("POS")},
                                                              {FonteIncasso::bonifico, QStringLiteral("Bonifico")}};
        for (const auto &[fonte, etichetta] : offerte) {
            // The callback outlives this loop and the list it walks, so it captures its own copy
            // of the value.
            const FonteIncasso f = fonte;
            auto *c = new VtInterruttore(etichetta, f == m_fonte, [this, f] {
                // The choice is stored first, since aggiornaChip redraws all the chips from
                // m_fonte.
                m_fonte = f;
                aggiornaChip();
            });
            c->setObjectName(QStringLiteral("incassoFonte_") + etichetteFonte.value(f));
            // The value travels with the chip as an int, so aggiornaChip can match chips to
            // m_fonte without relying on their order.
            c->setProperty("fonte", int(f));
            m_chip << c;
            chip->addWidget(c);
        }
        chip->addStretch(1);
        l->addLayout(chip);

        m_erroreSalva = new QWidget;
        m_erroreSalva->setObjectName(QStringLiteral("incassoErroreSalva"));
        auto *el = new QHBoxLayout(m_erroreSalva);
        el->setContentsMargins(0, 0, 0, 0);
        el->setSpacing(10);
        m_erroreTesto = vtTesto(QString(), vtFont(12.5), VtColors::error());
        m_erroreTesto->setObjectName(QStringLiteral("incassoErroreTesto"));
        el->addWidget(m_erroreTesto, 1);
        // Retry repeats whichever operation ran last. A failed deletion goes again with
        // elimina(false), because the user has already confirmed it; a failed save reads the
        // fields again, so corrections made in the meantime count.
        auto *riprova = new VtBottoneTenue(
            vtIcon(QStringLiteral("refresh")), QStringLiteral("Riprova"),
            [this] { spawn(m_ultima == Ultima::elimina ? elimina(false) : salva(), lcCassa(), "[incassi]"); },
            VtColors::error());
        riprova->setObjectName(QStringLiteral("incassoRiprova"));
        el->addWidget(riprova, 0, Qt::AlignVCenter);
        m_erroreSalva->hide();
        l->addWidget(m_erroreSalva);

        m_salva = new VtBusyButton(m_existing ? QStringLiteral("SALVA") : QStringLiteral("AGGIUNGI"));
        m_salva->setObjectName(QStringLiteral("incassoSalva"));
        connect(m_salva, &QPushButton::clicked, this, [this] { spawn(salva(), lcCassa(), "[incassi]"); });
        l->addSpacing(4);
        l->addWidget(m_salva);
        // A new payment has nothing to delete, so m_elimina stays null and code that uses it must
        // check.
        if (m_existing) {
            m_elimina = vtBottone(QStringLiteral("Elimina incasso"), VtStileBottone::pericolo);
            m_elimina->setObjectName(QStringLiteral("incassoElimina"));
            connect(m_elimina, &QPushButton::clicked, this, [this] { spawn(elimina(true), lcCassa(), "[incassi]"); });
            l->addWidget(m_elimina);
        }
        // Both refreshes come last because they use the date row, the note and the chips built
        // above.
        aggiornaData();
        aggiornaChip();
    }

protected:
    void showEvent(QShowEvent *e) override
    {
        QWidget::showEvent(e);
        QPointer<QLineEdit> campo(m_importo);
        // Focus is requested on the next turn of the event loop, once the show event has been
        // handled. With this as context, the timer does not fire if the sheet is destroyed first.
        QTimer::singleShot(0, this, [campo] {
            if (campo)
                campo->setFocus();
        });
    }

private:
    // The operation started last. It selects what Retry repeats and whether the save button shows
    // as busy.
    enum class Ultima { salva, elimina };

    // Call after each change of m_data. A date other than today is highlighted in both modes,
    // while the note needs a new payment as well. On 10 May, a new sheet opened on 3 May shows
    // accent and note; an edit of a 3 May payment shows the accent alone.
    void aggiornaData()
    {
        const bool oggi = IncassiScreen::_eOggi(m_data);
        m_rigaData->mostra(m_data, !oggi);
        m_notaData->setVisible(!m_existing && !oggi);
    }
    // Keeps the chips a single choice: the one whose stored value equals m_fonte is selected and
    // the others are cleared.
    void aggiornaChip()
    {
        for (VtInterruttore *c : std::as_const(m_chip))
            c->setSelezionato(c->property("fonte").toInt() == int(m_fonte));
    }
    // Locks or unlocks the sheet around a write. m_ultima must be set beforehand, because the save
    // button turns busy for a save but not for a deletion. The delete button is disabled in both
    // cases.
    void occupato(bool si)
    {
        m_occupato = si;
        m_salva->setBusy(si && m_ultima == Ultima::salva);
        if (m_elimina)
            m_elimina->setEnabled(!si);
    }
    void mostraErrore(const QString &testo)
    {
        m_erroreTesto->setText(testo);
        m_erroreSalva->show();
    }

    QCoro::Task<void> scegliData()
    {
        QPointer<SchedaIncasso> self(this);
        const std::optional<QDate> d =
            co_await vtScegliData(this, m_data.toLocalTime().date(), primaDataIncassi(), ultimaDataIncassi());
        // The sheet may be gone when the picker returns, so self is tested before any member is
        // touched. Without a chosen day the date stays as it was.
        if (!self || !d)
            co_return;
        // The picked day becomes its first local moment, and the earlier time of day is dropped.
        // mostra converts back to local time, so the row shows the same day.
        m_data = d->startOfDay();
        aggiornaData();
    }

    // Checks the amount, builds the record, writes it and closes the sheet. An unreadable amount
    // stops it before any write, with the reason under the field; a failed write leaves the sheet
    // open with Retry.
    QCoro::Task<void> salva()
    {
        if (m_occupato)
            co_return;
        const LetturaImporto letto = IncassiScreen::_leggiImporto(m_importo->text());
        if (!letto.importo) {
            m_erroreImporto->setText(letto.errore);
            m_erroreImporto->show();
            m_importo->setFocus();
            co_return;
        }
        m_erroreImporto->hide();
        QPointer<SchedaIncasso> self(this);
        Incasso i;
        i.importo = *letto.importo;
        i.fonte = m_fonte;
        i.data = m_data;
        // The date on the sheet is stored as a known one. A payment whose date was unknown opens
        // on the current moment, so saving it records whatever date the row shows.
        i.dataNota = true;
        i.descrizione = valori::pulito(m_descrizione->text());
        // The sheet has no fields for these values, so an edit copies them from the existing
        // payment; otherwise the new record would go out without them.
        if (m_existing) {
            i.numeroFattura = m_existing->numeroFattura;
            i.importatoSdi = m_existing->importatoSdi;
            i.origine = m_existing->origine;
        } else {
            i.importatoSdi = false;
            i.origine = QStringLiteral("manuale");
        }
        // Must come before occupato, which reads it.
        m_ultima = Ultima::salva;
        m_erroreSalva->hide();
        occupato(true);
        // The message is kept here and shown after the check on self, so the handler touches no
        // widget of a sheet that may have been destroyed during the write.
        std::optional<QString> errore;
        try {
            if (m_existing)
                co_await IncassiService::instance().update(m_existing->id, i);
            else
                co_await IncassiService::instance().add(i);
        } catch (const std::exception &e) {
            errore = userErrorText(e);
        }
        if (!self)
            co_return;
        // Unlocks before the outcome is handled; with m_occupato still set, Retry would return at
        // once.
        occupato(false);
        if (errore) {
            mostraErrore(QStringLiteral("Salvataggio non riuscito: ") + *errore);
            co_return;
        }
        // _addSheet reads this map: "nuovo" tells it whether "data" may become the remembered
        // date.
        VtModal::chiudiDa(this, QVariantMap{{QStringLiteral("esito"), QStringLiteral("salvato")},
                                            {QStringLiteral("nuovo"), !m_existing.has_value()},
                                            {QStringLiteral("data"), m_data}});
    }

    // Deletes the existing payment, asking first when chiedi is true. It does nothing for a new
    // payment or while a write is running.
    QCoro::Task<void> elimina(bool chiedi)
    {
        if (m_occupato || !m_existing)
            co_return;
        QPointer<SchedaIncasso> self(this);
        if (chiedi) {
            // The question quotes the stored amount, not what has been typed in the field since.
            const bool ok =
                co_await vtConferma(this, QStringLiteral("Eliminare l'incasso?"),
                                    QStringLiteral("Vuoi eliminare l'incasso da ") + euro2(m_existing->importo) +
                                        QStringLiteral("? L'operazione non è reversibile."),
                                    QStringLiteral("Elimina"), true);
            if (!self || !ok)
                co_return;
        }
        m_ultima = Ultima::elimina;
        m_erroreSalva->hide();
        occupato(true);
        std::optional<QString> errore;
        try {
            co_await IncassiService::instance().remove(m_existing->id);
        } catch (const std::exception &e) {
            errore = userErrorText(e);
        }
        if (!self)
            co_return;
        occupato(false);
        if (errore) {
            mostraErrore(QStringLiteral("Eliminazione non riuscita: ") + *errore);
            co_return;
        }
        VtModal::chiudiDa(this, QVariantMap{{QStringLiteral("esito"), QStringLiteral("eliminato")}});
    }

    // Empty for a new payment. It keeps the payment as it was opened and supplies the id for
    // update and remove.
    std::optional<Incasso> m_existing;
    QDateTime m_data;
    FonteIncasso m_fonte;
    // True while a write is running; salva and elimina return at once when they find it set.
    bool m_occupato = false;
    Ultima m_ultima = Ultima::salva;

    QLineEdit *m_importo = nullptr;
    QLabel *m_erroreImporto = nullptr;
    QLineEdit *m_descrizione = nullptr;
    RigaDataIncasso *m_rigaData = nullptr;
    QLabel *m_notaData = nullptr;
    QList<VtInterruttore *> m_chip;
    QWidget *m_erroreSalva = nullptr;
    QLabel *m_erroreTesto = nullptr;
    VtBusyButton *m_salva = nullptr;
    // Null when the sheet adds a new payment.
    QPushButton *m_elimina = nullptr;
};

// The receipt confirmation: writes the received record and closes with
// {"importo": double, "esercente": text}; a failed write keeps it open.
class SchedaSpesa : public QWidget {
public:
    // Fills the fields from the values read off the receipt, each of which may be absent: the
    // amount falls back to 0, the merchant to empty text and the date to the current moment.
    explicit SchedaSpesa(SpesaResult letto) : m_letto(std::move(letto))
    {
        setObjectName(QStringLiteral("spesaScheda"));
        m_data = m_letto.data.value_or(Clock::instance().now());
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        l->addWidget(vtEtichetta(QStringLiteral("Conferma spesa"), vtFont(18, 800), Qt::white));
        l->addWidget(
            vtTesto(QStringLiteral("Controlla i dati letti dallo scontrino."), vtFont(13), VtColors::textDim()));
        m_importo = campoImportoIncassi(QStringLiteral("spesaImportoCampo"));
        m_importo->setText(IncassiScreen::_testoImporto(m_letto.importo.value_or(0)));
        l->addWidget(m_importo);
        m_erroreImporto = erroreCampoIncassi(QStringLiteral("spesaImportoErrore"));
        l->addWidget(m_erroreImporto);
        connect(m_importo, &QLineEdit::textEdited, this, [this] { m_erroreImporto->hide(); });
        m_esercente = new QLineEdit(m_letto.esercente.value_or(QString()));
        m_esercente->setObjectName(QStringLiteral("spesaEsercenteCampo"));
        m_esercente->setPlaceholderText(QStringLiteral("Esercente / descrizione"));
        l->addWidget(new VtCampo(QStringLiteral("Esercente / descrizione"), m_esercente));
        m_rigaData = new RigaDataIncasso(QStringLiteral("Data spesa"), QStringLiteral("spesaData"));
        m_rigaData->mostra(m_data, false);
        connect(m_rigaData, &QAbstractButton::clicked, this, [this] { spawn(scegliData(), lcCassa(), "[incassi]"); });
        l->addWidget(m_rigaData);

        m_erroreSalva = new QWidget;
        m_erroreSalva->setObjectName(QStringLiteral("spesaErroreSalva"));
        auto *el = new QHBoxLayout(m_erroreSalva);
        el->setContentsMargins(0, 0, 0, 0);
        el->setSpacing(10);
        m_erroreTesto = vtTesto(QString(), vtFont(12.5), VtColors::error());
        m_erroreTesto->setObjectName(QStringLiteral("spesaErroreTesto"));
        el->addWidget(m_erroreTesto, 1);
        // Retry runs registra from the start, so it picks up corrections made after the failure.
        auto *riprova = new VtBottoneTenue(
            vtIcon(QStringLiteral("refresh")), QStringLiteral("Riprova"),
            [this] { spawn(registra(), lcCassa(), "[incassi]"); }, VtColors::error());
        riprova->setObjectName(QStringLiteral("spesaRiprova"));
        el->addWidget(riprova, 0, Qt::AlignVCenter);
        m_erroreSalva->hide();
        l->addWidget(m_erroreSalva);

        m_registra = new VtBusyButton(QStringLiteral("REGISTRA SPESA"));
        m_registra->setObjectName(QStringLiteral("spesaRegistra"));
        connect(m_registra, &QPushButton::clicked, this, [this] { spawn(registra(), lcCassa(), "[incassi]"); });
        l->addSpacing(4);
        l->addWidget(m_registra);
    }

protected:
    void showEvent(QShowEvent *e) override
    {
        QWidget::showEvent(e);
        QPointer<QLineEdit> campo(m_importo);
        QTimer::singleShot(0, this, [campo] {
            if (campo)
                campo->setFocus();
        });
    }

private:
    QCoro::Task<void> scegliData()
    {
        QPointer<SchedaSpesa> self(this);
        const std::optional<QDate> d =
            co_await vtScegliData(this, m_data.toLocalTime().date(), primaDataIncassi(), ultimaDataIncassi());
        if (!self || !d)
            co_return;
        m_data = d->startOfDay();
        m_rigaData->mostra(m_data, false);
    }

    // Same course as salva in the payment sheet, but the button's own busy state serves as the
    // lock, and the record goes to FattureService as a FatturaDoc.
    QCoro::Task<void> registra()
    {
        if (m_registra->busy())
            co_return;
        const LetturaImporto letto = IncassiScreen::_leggiImporto(m_importo->text());
        if (!letto.importo) {
            m_erroreImporto->setText(letto.errore);
            m_erroreImporto->show();
            m_importo->setFocus();
            co_return;
        }
        m_erroreImporto->hide();
        m_erroreSalva->hide();
        QPointer<SchedaSpesa> self(this);
        // Taken once before the write, so the record and the closing map carry the same text even
        // if the field changes while the write runs.
        const QString esercente = m_esercente->text().trimmed();
        // The receipt as read goes in together with the amount, date and merchant confirmed on the
        // sheet.
        const FatturaDoc spesa = IncassiScreen::spesaDa(m_letto, *letto.importo, m_data, esercente);
        m_registra->setBusy(true);
        std::optional<QString> errore;
        try {
            co_await FattureService::instance().add(spesa);
        } catch (const std::exception &e) {
            errore = userErrorText(e);
        }
        if (!self)
            co_return;
        // Cleared before an error is shown, since registra refuses to start while the button is
        // busy.
        m_registra->setBusy(false);
        if (errore) {
            m_erroreTesto->setText(QStringLiteral("Registrazione non riuscita: ") + *errore);
            m_erroreSalva->show();
            co_return;
        }
        VtModal::chiudiDa(
            this, QVariantMap{{QStringLiteral("importo"), *letto.importo}, {QStringLiteral("esercente"), esercente}});
    }

    SpesaResult m_letto;
    QDateTime m_data;
    QLineEdit *m_importo = nullptr;
    QLabel *m_erroreImporto = nullptr;
    QLineEdit *m_esercente = nullptr;
    RigaDataIncasso *m_rigaData = nullptr;
    QWidget *m_erroreSalva = nullptr;
    QLabel *m_erroreTesto = nullptr;
    VtBusyButton *m_registra = nullptr;
};
} // namespace detail_incassi_screen_scheda
using detail_incassi_screen_scheda::SchedaIncasso;
using detail_incassi_screen_scheda::SchedaSpesa;

// Opens the sheet and, after a new payment, updates the date offered next time. An edit starts
// from its own date if known, otherwise from now; a new payment starts from the remembered date if
// there is one, otherwise from now.
QCoro::Task<void> IncassiScreen::_addSheet(std::optional<Incasso> existing)
{
    QPointer<IncassiScreen> self(this);
    const QDateTime adesso = Clock::instance().now();
    QDateTime inizio = adesso;
    if (existing)
        inizio = existing->dataNota ? existing->data : adesso;
    else if (m_dataRicordata)
        inizio = *m_dataRicordata;
    auto *scheda = new SchedaIncasso(existing, inizio);
    const QVariant v = co_await vtApriSheet(this, new VtScorrevoleSheet(scheda), true);
    if (!self)
        co_return;
    // A result that is not a map converts to an empty one, so the test below fails and the
    // remembered date stays.
    const QVariantMap esito = v.toMap();
    if (esito.value(QStringLiteral("esito")) == QLatin1String("salvato") &&
        esito.value(QStringLiteral("nuovo")).toBool()) {
        const QDateTime data = esito.value(QStringLiteral("data")).toDateTime();
        // Saving a new payment dated 3 May on 10 May makes the next new sheet open on 3 May.
        // Saving one dated 10 May clears the memory, and new sheets start from the current moment
        // again.
        if (_eOggi(data))
            m_dataRicordata.reset();
        else
            m_dataRicordata = data;
    }
}

QCoro::Task<void> IncassiScreen::_confermaSpesaSheet(SpesaResult letto)
{
    QPointer<IncassiScreen> self(this);
    // Fetched before the sheet opens and held weakly, because the messenger too may be gone when
    // the sheet closes.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    auto *scheda = new SchedaSpesa(std::move(letto));
    const QVariant v = co_await vtApriSheet(this, new VtScorrevoleSheet(scheda), true);
    // An invalid result means the sheet closed without its map, so no confirmation is shown.
    if (!self || !v.isValid())
        co_return;
    const QVariantMap esito = v.toMap();
    const QString esercente = esito.value(QStringLiteral("esercente")).toString();
    QString testo = QStringLiteral("Spesa registrata: ") + euro2(esito.value(QStringLiteral("importo")).toDouble());
    // The merchant may have been left blank; the separator is added only with a name, so "Bar"
    // ends the message with " · Bar".
    if (!esercente.isEmpty())
        testo += QStringLiteral(" · ") + esercente;
    if (msg)
        msg->showSnackBar(testo);
}
