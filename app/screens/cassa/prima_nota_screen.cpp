/*
 * Shows one year of the cash journal with its totals, opening balance and filters, and lets the
 * user add, change, delete and export movements. Data comes in through _carica, which fills the
 * members only when its reads have succeeded; _ridisegna then rebuilds the page body from those
 * members, so a filter redraws without reading again. Changes go the other way: a dialog or a
 * button writes through PrimaNotaService, and a successful write leads to a new _carica instead of
 * a patch to the rows. The coroutines hold a QPointer to their widget, because it can be destroyed
 * while they wait.
 */
#include "screens/cassa/prima_nota_screen.h"
#include "utils/data_italiana.h"

#include "screens/cassa/prima_nota_righe.h"

#include "services/anagrafica/anagrafica_service.h"
#include "services/cassa/centri_costo_service.h"
#include "services/cassa/prima_nota_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/errore_caricamento.h"
#include "widgets/flow_layout.h"
#include "widgets/glass.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "platform/clock.h"
#include "platform/device/file_dialogs.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "utils/istanti_locali.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// Green marks the income figure, red the outgoing one and a negative final balance. Amber marks an
// opening balance still to be confirmed, violet one with nothing to confirm.
const QColor kPrimaNotaVerde(0x45, 0xD4, 0x83);
const QColor kPrimaNotaRosso(0xFF, 0x6E, 0x6E);
const QColor kPrimaNotaAmbra(0xFF, 0xB4, 0x50);
const QColor kPrimaNotaViola(0x63, 0x5B, 0xFF);
const QString kTagPrimaNota = QStringLiteral("[prima nota]");
// Passed to the snack bars that carry a Riprova action, so the user has time to reach it; the
// plain messages take the messenger's default.
constexpr qint64 kPrimaNotaDurataRiprova = 8000;

// A width of 0 leaves the label free, which the description column relies on to take the space the
// fixed columns leave.
QLabel *primaNotaCella(const QString &testo, int larghezza, Qt::Alignment allineamento = Qt::AlignLeft)
{
    auto *l = vtEtichetta(testo, vtFont(13), Qt::white);
    l->setAlignment(allineamento | Qt::AlignVCenter);
    if (larghezza > 0)
        l->setFixedWidth(larghezza);
    return l;
}

// The label starts hidden and empty so it takes no room in the dialog's layout; whoever sets a
// text also has to show it.
QLabel *primaNotaErrore(const QString &nome)
{
    auto *l = vtTesto(QString(), vtFont(12.5), VtColors::error());
    l->setObjectName(nome);
    l->hide();
    return l;
}

// The file written whole or not at all.
void primaNotaScriviFile(const QString &percorso, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and puts it in place of the target only at commit. If
    // the open, a short write or the commit fails, the exception leaves before a commit succeeds
    // and a file already at that path keeps its old content.
    QSaveFile file(percorso);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw PlatformException(QStringLiteral("prima_nota"), QStringLiteral("write-failed"),
                                QStringLiteral("%1: %2").arg(percorso, file.errorString()));
}

} // namespace

// ---- the movement dialog ----------------------------------------------------------

class DialogoMovimento : public VtDialog {
public:
    // Without a movement the dialog creates one, with today's date, outgoing, on the cash account.
    // With one, the fields start from its values, Elimina appears and salva updates that same id.
    DialogoMovimento(QWidget *contesto, std::optional<MovimentoPrimaNota> movimento, QList<ContoPagamento> conti)
        : VtDialog(contesto), m_movimento(std::move(movimento))
    {
        setObjectName(QStringLiteral("primaNotaDialogoMovimento"));
        setTitolo(m_movimento ? QStringLiteral("Modifica movimento") : QStringLiteral("Nuovo movimento"));
        m_data = m_movimento ? m_movimento->data : Clock::instance().now();
        m_entrata = m_movimento ? m_movimento->entrata : false;
        m_centro = m_movimento ? m_movimento->centroCostoId : std::nullopt;

        auto *corpo = new QWidget;
        auto *l = new QVBoxLayout(corpo);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);

        // The segment order fixes the meaning of the index: 0 is Uscita, 1 is Entrata. The
        // starting selection and the callback both depend on it, so swapping the labels alone
        // would turn income into expense.
        m_verso = new VtSegmenti({QStringLiteral("Uscita"), QStringLiteral("Entrata")},
                                 {vtIcon(QStringLiteral("south_west")), vtIcon(QStringLiteral("north_east"))},
                                 m_entrata ? 1 : 0, [this](int i) {
                                     m_entrata = i == 1;
                                     m_verso->setSelezionato(i);
                                 });
        m_verso->setObjectName(QStringLiteral("primaNotaVerso"));
        l->addWidget(m_verso, 0, Qt::AlignLeft);

        m_descrizione = new QLineEdit;
        m_descrizione->setObjectName(QStringLiteral("primaNotaDescrizione"));
        m_descrizione->setPlaceholderText(QStringLiteral("es. Cancelleria, rimborso spese, prelievo"));
        if (m_movimento)
            m_descrizione->setText(m_movimento->descrizione);
        l->addWidget(new VtCampo(QStringLiteral("Descrizione"), m_descrizione));

        auto *rigaImporto = new QHBoxLayout;
        rigaImporto->setSpacing(10);
        m_importo = new QLineEdit;
        m_importo->setObjectName(QStringLiteral("primaNotaImporto"));
        m_importo->setPlaceholderText(QStringLiteral("0,00"));
        m_importo->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        if (m_movimento)
            m_importo->setText(PrimaNotaScreen::_testoImporto(m_movimento->importo));
        rigaImporto->addWidget(new VtCampo(QStringLiteral("Importo (€)"), m_importo), 1);
        m_bottoneData = vtBottone(QString(), VtStileBottone::contorno);
        m_bottoneData->setObjectName(QStringLiteral("primaNotaData"));
        m_bottoneData->setIcon(vtIcon(QStringLiteral("event")));
        connect(m_bottoneData, &QPushButton::clicked, this, [this] { spawn(scegliData(), lcCassa(), kTagPrimaNota); });
        rigaImporto->addWidget(m_bottoneData, 0, Qt::AlignBottom);
        l->addLayout(rigaImporto);
        mostraData();

        // Pairs of key and label; the key is what ends up in contoId. The cash account has the
        // fixed key "cassa", and the empty key means a movement not attributed to an account.
        std::vector<std::pair<QString, QString>> voci{{QStringLiteral("cassa"), QStringLiteral("Cassa (contanti)")}};
        for (const ContoPagamento &c : conti)
            voci.emplace_back(c.id, c.etichetta.isEmpty() ? QStringLiteral("Conto") : c.etichetta);
        voci.emplace_back(QString(), QStringLiteral("Non attribuito"));
        m_conto = m_movimento ? m_movimento->contoId : QStringLiteral("cassa");
        // An account removed since keeps its key rather than moving the row.
        if (std::none_of(voci.begin(), voci.end(), [this](const auto &v) { return v.first == m_conto; }))
            voci.emplace_back(m_conto, PrimaNotaScreen::_nomeConto(m_conto, conti));
        m_sceltaConto = new VtScelta<QString>(m_conto, voci, [this](QString k) { m_conto = k; });
        m_sceltaConto->setObjectName(QStringLiteral("primaNotaConto"));
        l->addWidget(new VtCampo(QStringLiteral("Conto"), m_sceltaConto));

        m_postoCentro = new QVBoxLayout;
        m_postoCentro->setContentsMargins(0, 0, 0, 0);
        // An empty list holds the place until caricaCentri has the catalogue, so the dialog opens
        // without waiting for it. If that read fails this field stays, and m_centro still carries
        // the movement's own centre into the save.
        auto *centroVuoto = new VtScelta<QString>(m_centro.value_or(QString()), {}, {});
        centroVuoto->setObjectName(QStringLiteral("primaNotaCentro"));
        m_campoCentro = new VtCampo(QStringLiteral("Centro di costo (facoltativo)"), centroVuoto);
        m_postoCentro->addWidget(m_campoCentro);
        l->addLayout(m_postoCentro);

        m_nota = new QLineEdit;
        m_nota->setObjectName(QStringLiteral("primaNotaNota"));
        if (m_movimento)
            m_nota->setText(m_movimento->nota.value_or(QString()));
        l->addWidget(new VtCampo(QStringLiteral("Nota (facoltativa)"), m_nota));

        auto *rigaErrore = new QHBoxLayout;
        rigaErrore->setSpacing(10);
        m_errore = primaNotaErrore(QStringLiteral("primaNotaErrore"));
        rigaErrore->addWidget(m_errore, 1);
        // Repeats whichever write failed last, as recorded in m_ultimaElimina. A repeated delete
        // passes false because the user has already confirmed it once.
        m_riprova = new VtBottoneTenue(
            vtIcon(QStringLiteral("refresh")), QStringLiteral("Riprova"),
            [this] { spawn(m_ultimaElimina ? elimina(false) : salva(), lcCassa(), kTagPrimaNota); }, VtColors::error());
        m_riprova->setObjectName(QStringLiteral("primaNotaRiprova"));
        m_riprova->hide();
        rigaErrore->addWidget(m_riprova, 0, Qt::AlignVCenter);
        l->addLayout(rigaErrore);
        setContenuto(corpo);

        // A new movement has nothing to delete, so m_elimina stays null there and setOccupato has
        // to test it.
        if (m_movimento) {
            m_elimina = aggiungiAzione(
                QStringLiteral("Elimina"), [this] { spawn(elimina(true), lcCassa(), kTagPrimaNota); },
                VtStileBottone::pericolo, QStringLiteral("primaNotaElimina"));
        }
        // Closes with false, which _modifica reads as nothing changed; a finished write closes
        // with true and makes the page reload.
        m_annulla = aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                                   QStringLiteral("primaNotaAnnulla"));
        m_salva = aggiungiAzione(
            QStringLiteral("Salva"), [this] { spawn(salva(), lcCassa(), kTagPrimaNota); }, VtStileBottone::principale,
            QStringLiteral("primaNotaSalva"));
        // Enter in these fields calls salva directly and not through the button, so disabling the
        // button does not stop it; the m_occupato test in salva does.
        connect(m_descrizione, &QLineEdit::returnPressed, this, [this] { spawn(salva(), lcCassa(), kTagPrimaNota); });
        connect(m_importo, &QLineEdit::returnPressed, this, [this] { spawn(salva(), lcCassa(), kTagPrimaNota); });
        setLarghezzaMax(520);
    }

    // To be called once, before run() is awaited. The centres are requested only after the dialog
    // is open, and the user can type or even save before they arrive.
    void avvia()
    {
        open();
        m_descrizione->setFocus();
        spawn(caricaCentri(), lcCassa(), kTagPrimaNota);
    }

    // Checks the fields, builds a record from them and sends it as an addition or an update. The
    // dialog closes only on success; on failure the fields keep their text, and Riprova reads them
    // again, so corrections made in between are included.
    QCoro::Task<void> salva()
    {
        // A second Enter while a write runs would otherwise add the same movement twice.
        if (m_occupato)
            co_return;
        // Set before the checks, so that after a failed delete followed by a save, Riprova belongs
        // to the save.
        m_ultimaElimina = false;
        const QString descrizione = m_descrizione->text().trimmed();
        if (descrizione.isEmpty()) {
            mostraErrore(QStringLiteral("Serve una descrizione: fra sei mesi deve dirti ancora qualcosa."), false);
            co_return;
        }
        const std::optional<double> importo = PrimaNotaScreen::_leggiImporto(m_importo->text());
        // The amount is stored without a sign and the direction lives in entrata, so an expense of
        // 12,50 is 12.5 with entrata false. Zero and negative amounts are refused for that reason.
        if (!importo || *importo <= 0) {
            mostraErrore(QStringLiteral("Importo non valido."), false);
            co_return;
        }
        setOccupato(true);
        mostraErrore(QString(), false);
        // The record is built afresh from the fields, not copied from m_movimento. A field added
        // to the movement has to be set here too, or an edit would hand the service its default
        // value.
        MovimentoPrimaNota m;
        m.id = m_movimento ? m_movimento->id : QString();
        m.data = m_data;
        m.descrizione = descrizione;
        m.importo = *importo;
        m.entrata = m_entrata;
        m.contoId = m_conto;
        m.origine = OrigineMovimento::manuale;
        // A note of blanks only counts as no note and leaves the optional unset.
        const QString nota = m_nota->text().trimmed();
        if (!nota.isEmpty())
            m.nota = nota;
        m.centroCostoId = centroScelto();
        // The pointer goes null if the dialog is destroyed while the service works. After the wait
        // it must be tested before a member is touched, since this would then point to freed
        // memory.
        QPointer<DialogoMovimento> self(this);
        // An empty text after the try block means the write succeeded; the catch fills it, and the
        // outcome is handled once below.
        QString errore;
        try {
            if (m_movimento)
                co_await PrimaNotaService::instance().aggiorna(m.id, m);
            else
                co_await PrimaNotaService::instance().aggiungi(m);
        } catch (const std::exception &e) {
            errore = userErrorText(e);
        }
        if (!self)
            co_return;
        if (errore.isEmpty()) {
            done(QVariant(true));
            co_return;
        }
        setOccupato(false);
        mostraErrore(QStringLiteral("Non riesco a salvare: ") + errore, true);
    }

    // Deletes the movement being edited. With chiedi true it asks for confirmation first; the
    // retry passes false.
    QCoro::Task<void> elimina(bool chiedi)
    {
        if (m_occupato || !m_movimento)
            co_return;
        QPointer<DialogoMovimento> self(this);
        if (chiedi) {
            const bool si = co_await vtConferma(
                this, QStringLiteral("Eliminare il movimento?"),
                QStringLiteral("La riga sparisce dal registro e il saldo si ricalcola. Non si può annullare."),
                QStringLiteral("Elimina"), true);
            // The confirmation is a wait like the write, so the dialog may be gone by the time the
            // answer comes; self is tested before the answer counts.
            if (!self || !si)
                co_return;
        }
        // Recorded only after the confirmation, so a refused question leaves Riprova tied to the
        // earlier operation.
        m_ultimaElimina = true;
        setOccupato(true);
        mostraErrore(QString(), false);
        QString errore;
        try {
            co_await PrimaNotaService::instance().elimina(m_movimento->id);
        } catch (const std::exception &e) {
            errore = userErrorText(e);
        }
        if (!self)
            co_return;
        if (errore.isEmpty()) {
            done(QVariant(true));
            co_return;
        }
        setOccupato(false);
        mostraErrore(QStringLiteral("Non riesco a eliminare: ") + errore, true);
    }

private:
    // Fetches the cost centres and swaps the placeholder for a filled list. A failure is only
    // logged, without an error in the dialog, and the movement can still be saved.
    QCoro::Task<void> caricaCentri()
    {
        QPointer<DialogoMovimento> self(this);
        QList<CentroCosto> centri;
        try {
            centri = co_await CentriCostoService::instance().catalogo();
        } catch (const std::exception &e) {
            // The list stays empty: the centre is optional.
            qCWarning(lcCassa).noquote() << kTagPrimaNota + QStringLiteral(" centri di costo non letti: ") +
                                                errorText(e);
            co_return;
        }
        if (!self)
            co_return;
        std::vector<std::pair<QString, QString>> voci;
        for (const CentroCosto &c : centri)
            voci.emplace_back(c.id, c.nome);
        // Starts from m_centro, so the movement's current centre is the one selected, and writes
        // each choice back to it. The object name is the placeholder's, so a lookup by name works
        // before and after the swap.
        auto *scelta = new VtScelta<QString>(m_centro.value_or(QString()), voci, [this](QString id) { m_centro = id; });
        scelta->setObjectName(QStringLiteral("primaNotaCentro"));
        auto *campo = new VtCampo(QStringLiteral("Centro di costo (facoltativo)"), scelta);
        m_postoCentro->replaceWidget(m_campoCentro, campo);
        m_campoCentro->deleteLater();
        m_campoCentro = campo;
        // Set only here: a null m_sceltaCentro is how centroScelto knows that the catalogue has
        // not arrived.
        m_sceltaCentro = scelta;
    }

    // Prefers the list's value once the list exists. Before that, or when the list gives no value,
    // m_centro stands, so saving early does not strip the centre from an existing movement.
    std::optional<QString> centroScelto() const
    {
        if (m_sceltaCentro)
            if (auto v = m_sceltaCentro->valore())
                return *v;
        return m_centro;
    }

    // Lets the user pick another day and keeps the time of day. The bounds follow the movement's
    // own year, not the current one: a movement of 2024 offers 1 January 2021 to 1 January 2026.
    QCoro::Task<void> scegliData()
    {
        QPointer<DialogoMovimento> self(this);
        const int anno = m_data.toLocalTime().date().year();
        const std::optional<QDate> scelta =
            co_await vtScegliData(this, m_data.toLocalTime().date(), QDate(anno - 3, 1, 1), QDate(anno + 2, 1, 1));
        if (!self || !scelta)
            co_return;
        // Only the day changes: 3 March at 14:20 moved to 5 March stays at 14:20. The local date
        // and time are used on both sides, because mixing in UTC could shift the day around
        // midnight.
        m_data = QDateTime(*scelta, m_data.toLocalTime().time());
        mostraData();
    }

    void mostraData() { m_bottoneData->setText(DataItaliana::testoGiorno(m_data)); }

    // An empty text hides both the label and Riprova. The checks on the fields pass riprova false,
    // as repeating the same input would fail again; only failed writes offer the retry.
    void mostraErrore(const QString &testo, bool riprova)
    {
        m_errore->setText(testo);
        m_errore->setVisible(!testo.isEmpty());
        m_riprova->setVisible(riprova && !testo.isEmpty());
    }

    // Locks the dialog for the length of a write and unlocks it after a failure. After a success
    // there is no unlocking, because done closes the dialog.
    void setOccupato(bool occupato)
    {
        m_occupato = occupato;
        m_salva->setText(occupato ? QStringLiteral("Salvo…") : QStringLiteral("Salva"));
        m_salva->setEnabled(!occupato);
        m_annulla->setEnabled(!occupato);
        if (m_elimina)
            m_elimina->setEnabled(!occupato);
        m_riprova->setEnabled(!occupato);
        // No closing by Escape or a tap outside while a write runs.
        setChiudibileFuori(!occupato);
    }

    // Empty for a new movement. It decides the title, whether Elimina exists and whether salva
    // adds or updates.
    std::optional<MovimentoPrimaNota> m_movimento;
    // Holds the date and time to be saved; the button only displays it, so each change has to be
    // followed by mostraData.
    QDateTime m_data;
    bool m_entrata = false;
    QString m_conto;
    // The chosen centre, and the fallback that keeps the original one while the list is not
    // loaded.
    std::optional<QString> m_centro;
    bool m_occupato = false;
    // Tells Riprova which write to repeat: true for the delete, false for the save.
    bool m_ultimaElimina = false;

    VtSegmenti *m_verso = nullptr;
    QLineEdit *m_descrizione = nullptr;
    QLineEdit *m_importo = nullptr;
    QPushButton *m_bottoneData = nullptr;
    VtScelta<QString> *m_sceltaConto = nullptr;
    QVBoxLayout *m_postoCentro = nullptr;
    // The field now in m_postoCentro: first the placeholder, then the filled one. It is needed to
    // find what to replace.
    QWidget *m_campoCentro = nullptr;
    VtScelta<QString> *m_sceltaCentro = nullptr;
    QLineEdit *m_nota = nullptr;
    QLabel *m_errore = nullptr;
    VtBottoneTenue *m_riprova = nullptr;
    QPushButton *m_elimina = nullptr;
    QPushButton *m_annulla = nullptr;
    QPushButton *m_salva = nullptr;
};

// ---- the opening-balance dialog ------------------------------------------------------

// Closes with a list of [key, value] pairs in the fields' order, or nothing.
class DialogoApertura : public VtDialog {
public:
    // campi gives the rows and their starting values; proposta is kept apart only for the button
    // that puts the previous year's closing back. The two differ once an opening balance has been
    // saved.
    DialogoApertura(QWidget *contesto, int anno, const SaldiConti &campi, SaldiConti proposta,
                    std::function<QString(const QString &)> nomeConto)
        : VtDialog(contesto), m_proposta(std::move(proposta)), m_nomeConto(std::move(nomeConto))
    {
        setObjectName(QStringLiteral("primaNotaDialogoApertura"));
        setTitolo(QStringLiteral("Saldo iniziale ") + QString::number(anno));
        auto *corpo = new QWidget;
        auto *l = new QVBoxLayout(corpo);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        auto *spiega =
            vtTesto(QStringLiteral("Quanto avevi su ogni conto il 1° gennaio. La proposta è la chiusura del ") +
                        QString::number(anno - 1) +
                        QStringLiteral(": se in cassa avevi altro, correggila — il registro parte da questi "
                                       "numeri."),
                    vtFont(13), VtColors::textDim());
        l->addWidget(spiega);

        for (const auto &[chiave, valore] : campi.voci()) {
            auto *riga = new QHBoxLayout;
            riga->setSpacing(10);
            riga->addWidget(vtEtichetta(m_nomeConto(chiave), vtFont(13.5, 600), Qt::white), 1);
            // The amount is written by _testoImporto with a comma and read back by _leggiImporto,
            // so a field left alone returns its value to two decimals.
            auto *campo = new QLineEdit(PrimaNotaScreen::_testoImporto(valore));
            // The empty key, for unattributed money, gets "_" in the object name so the name does
            // not end bare.
            campo->setObjectName(QStringLiteral("primaNotaApertura_") +
                                 (chiave.isEmpty() ? QStringLiteral("_") : chiave));
            campo->setProperty("conto", chiave);
            campo->setAlignment(Qt::AlignRight);
            campo->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            campo->setFixedWidth(160);
            // Connected after the field has its first text, so aggiornaTotale does not run while
            // m_totale is still null. The total is computed for the first time at the end of the
            // constructor.
            connect(campo, &QLineEdit::textChanged, this, [this] { aggiornaTotale(); });
            connect(campo, &QLineEdit::returnPressed, this, [this] { salva(); });
            riga->addWidget(campo);
            riga->addWidget(vtEtichetta(QStringLiteral("€"), vtFont(13.5), VtColors::textDim()));
            l->addLayout(riga);
            m_campi << std::make_pair(chiave, campo);
        }

        auto *linea = new QFrame;
        linea->setFrameShape(QFrame::HLine);
        linea->setFixedHeight(1);
        linea->setStyleSheet(QStringLiteral("background: rgba(255,255,255,40); border: none;"));
        l->addWidget(linea);
        auto *rigaTotale = new QHBoxLayout;
        rigaTotale->addWidget(vtEtichetta(QStringLiteral("Totale di apertura"), vtFont(13.5, 700), Qt::white), 1);
        m_totale = vtEtichetta(QString(), vtFont(15, 800), Qt::white);
        m_totale->setObjectName(QStringLiteral("primaNotaAperturaTotale"));
        rigaTotale->addWidget(m_totale);
        l->addLayout(rigaTotale);

        // Without a proposal there is no closing to put back, so the button is left out.
        if (!m_proposta.isEmpty()) {
            auto *rimetti = vtBottone(QStringLiteral("Rimetti la chiusura del ") + QString::number(anno - 1),
                                      VtStileBottone::testo);
            rimetti->setObjectName(QStringLiteral("primaNotaRimetti"));
            rimetti->setIcon(vtIcon(QStringLiteral("history")));
            // Overwrites what was typed in the fields but saves nothing; the total follows through
            // textChanged.
            connect(rimetti, &QPushButton::clicked, this, [this] {
                for (const auto &[chiave, campo] : m_campi)
                    campo->setText(PrimaNotaScreen::_testoImporto(m_proposta.value(chiave)));
            });
            l->addWidget(rimetti, 0, Qt::AlignLeft);
        }
        m_errore = primaNotaErrore(QStringLiteral("primaNotaAperturaErrore"));
        l->addWidget(m_errore);
        setContenuto(vtScorrevole(corpo));

        // Closes with an invalid QVariant, which _apriApertura tells apart from a list of balances
        // and treats as no change.
        aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                       QStringLiteral("primaNotaAperturaAnnulla"));
        aggiungiAzione(
            QStringLiteral("Salva"), [this] { salva(); }, VtStileBottone::principale,
            QStringLiteral("primaNotaAperturaSalva"));
        setLarghezzaMax(520);
        aggiornaTotale();
    }

    // Reads the fields in order and stops at the first one that is not a number, putting the focus
    // there and leaving the dialog open. A blank field counts as 0, and negative balances are
    // accepted, unlike the amounts of movements.
    void salva()
    {
        QVariantList out;
        for (const auto &[chiave, campo] : m_campi) {
            double v = 0;
            if (!campo->text().trimmed().isEmpty()) {
                const std::optional<double> letto = PrimaNotaScreen::_leggiImporto(campo->text());
                if (!letto) {
                    m_errore->setText(QStringLiteral("Il valore di \"") + m_nomeConto(chiave) +
                                      QStringLiteral("\" non è un numero."));
                    m_errore->show();
                    campo->setFocus();
                    return;
                }
                v = *letto;
            }
            // The outer QVariant keeps the pair whole. Appending a bare QVariantList to a
            // QVariantList would add its elements one by one: two accounts would give four loose
            // values, and _apriApertura, which looks for lists of two, would discard them.
            out << QVariant(QVariantList{chiave, v});
        }
        done(out);
    }

private:
    // Runs at each change of a field. A text that cannot be read, such as a half-typed number,
    // counts as 0 here without an error; salva is the one that refuses it.
    void aggiornaTotale()
    {
        double t = 0;
        for (const auto &[chiave, campo] : m_campi)
            t += PrimaNotaScreen::_leggiImporto(campo->text()).value_or(0.0);
        m_totale->setText(euro2(t));
    }

    SaldiConti m_proposta;
    std::function<QString(const QString &)> m_nomeConto;
    // Key and field in the order shown, which is also the order of the pairs handed back by salva.
    QList<std::pair<QString, QLineEdit *>> m_campi;
    QLabel *m_totale = nullptr;
    QLabel *m_errore = nullptr;
};

// ---- rules --------------------------------------------------------------------------

QList<MovimentoPrimaNota> PrimaNotaScreen::_righeMostrate(const QList<MovimentoPrimaNota> &movimenti,
                                                          const QString &filtroConto, const QString &filtroRighe)
{
    // The row filters known here are these three; another value, such as "tutti", lets rows of
    // both directions through. The account filter and the row filter add up: "cassa" with "uscite"
    // keeps only the expenses paid in cash.
    const bool perVerso = filtroRighe == QLatin1String("entrate") || filtroRighe == QLatin1String("uscite") ||
                          filtroRighe == QLatin1String("manuali");
    // Nothing filtered: the same list, shared rather than copied row by row.
    if (filtroConto.isEmpty() && !perVerso)
        return movimenti;
    // Rows are appended in the order they come, which matters because the running balance is later
    // computed down this list.
    QList<MovimentoPrimaNota> out;
    for (const MovimentoPrimaNota &m : movimenti) {
        if (!filtroConto.isEmpty() && m.contoId != filtroConto)
            continue;
        if (filtroRighe == QLatin1String("entrate") && !m.entrata)
            continue;
        if (filtroRighe == QLatin1String("uscite") && m.entrata)
            continue;
        // Keeps the rows that can be edited, the same test that decides in dueRighe whether a row
        // gets a second line.
        if (filtroRighe == QLatin1String("manuali") && !m.modificabile())
            continue;
        out << m;
    }
    return out;
}

// Turns an account key into its label. The two fixed keys are tested before the accounts; an id no
// longer among them gives the generic "Conto", so old rows still show a name.
QString PrimaNotaScreen::_nomeConto(const QString &chiave, const QList<ContoPagamento> &conti)
{
    if (chiave == QLatin1String("cassa"))
        return QStringLiteral("Cassa");
    if (chiave.isEmpty())
        return QStringLiteral("Non attribuito");
    for (const ContoPagamento &c : conti)
        if (c.id == chiave)
            return c.etichetta;
    return QStringLiteral("Conto");
}

// Returns nothing for unreadable text and for infinity or NaN. The finite test matters to the
// callers: NaN <= 0 is false, so NaN would pass the amount check in the movement dialog and spoil
// each balance added after it.
std::optional<double> PrimaNotaScreen::_leggiImporto(const QString &testo)
{
    const std::optional<double> v = NumeroItaliano::leggi(testo);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// Two decimals, a comma and no thousands separator, meant for an input field: 1234.5 becomes
// "1234,50" and -3 becomes "-3,00".
QString PrimaNotaScreen::_testoImporto(double valore)
{
    return QString::number(valore, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Chooses the rows of the opening dialog. A saved opening replaces the proposal as a whole, they
// are not merged; then the accounts still missing and the cash are added at 0. Saved {cassa: 120}
// with one account "a" gives cassa 120 and a 0. Keys of accounts since removed stay, so their
// money is not lost from the total.
SaldiConti PrimaNotaScreen::_campiApertura(const std::optional<SaldiConti> &salvata, const SaldiConti &proposta,
                                           const QList<ContoPagamento> &conti)
{
    SaldiConti campi = salvata ? *salvata : proposta;
    for (const ContoPagamento &c : conti)
        if (!campi.contains(c.id))
            campi.insert(c.id, 0);
    if (!campi.contains(QStringLiteral("cassa")))
        campi.insert(QStringLiteral("cassa"), 0);
    return campi;
}

// ---- the screen ---------------------------------------------------------------------

PrimaNotaScreen::PrimaNotaScreen(QWidget *parent) : QWidget(parent), m_anno(ore_locali::annoCorrente())
{
    // The constructor builds the parts that last, the heading with its figures and an empty body;
    // what is inside the body is made again at each _ridisegna.
    setObjectName(QStringLiteral("primaNotaScreen"));
    setProperty("schermata", QStringLiteral("PrimaNotaScreen"));

    auto *cifre = new QWidget;
    cifre->setObjectName(QStringLiteral("primaNotaCifre"));
    auto *ca = new QHBoxLayout(cifre);
    ca->setContentsMargins(0, 0, 0, 0);
    ca->setSpacing(0);
    // The spinner and the figures share the same place and _ridisegna shows one or the other.
    // After a failed first read it shows neither.
    m_cifreAttesa = new VtSpinner;
    m_cifreAttesa->setObjectName(QStringLiteral("primaNotaCifreAttesa"));
    ca->addWidget(m_cifreAttesa, 0, Qt::AlignVCenter);
    m_valoriCifre = new QWidget;
    ca->addWidget(m_valoriCifre);
    auto *cl = new QHBoxLayout(m_valoriCifre);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    m_cifraEntrate = new VtCifra(QStringLiteral("Entrate"), euro2(0), kPrimaNotaVerde, false, Qt::AlignRight);
    m_cifraEntrate->setObjectName(QStringLiteral("primaNotaEntrate"));
    m_cifraUscite = new VtCifra(QStringLiteral("Uscite"), euro2(0), kPrimaNotaRosso, false, Qt::AlignRight);
    m_cifraUscite->setObjectName(QStringLiteral("primaNotaUscite"));
    m_cifraSaldo = new VtCifra(QStringLiteral("Saldo finale"), euro2(0), Qt::white, true, Qt::AlignRight);
    m_cifraSaldo->setObjectName(QStringLiteral("primaNotaSaldoFinale"));
    cl->addWidget(m_cifraEntrate, 0, Qt::AlignBottom);
    cl->addWidget(new VtDivisore(34, 14), 0, Qt::AlignBottom);
    cl->addWidget(m_cifraUscite, 0, Qt::AlignBottom);
    cl->addWidget(new VtDivisore(34, 14), 0, Qt::AlignBottom);
    cl->addWidget(m_cifraSaldo, 0, Qt::AlignBottom);

    auto *testata = new VtTestataPagina(QStringLiteral("Prima nota"), QString(), {cifre});
    testata->setObjectName(QStringLiteral("primaNotaTestata"));
    testata->header()->setOcchiello(QStringLiteral("Gestione"));
    m_header = testata->header();

    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("primaNotaCorpo"));
    m_lista = new QVBoxLayout(corpo);
    m_lista->setContentsMargins(0, 0, 0, 16);
    m_lista->setSpacing(12);
    vtCorniceSchermata(this, testata, corpo);

    // Has to come after the heading, the figures and m_lista exist, since _ridisegna writes to
    // them without testing for null.
    _ridisegna();
    // From the event loop: a load that fails at once still finds the page in
    // its window, with the window's messenger.
    QMetaObject::invokeMethod(
        this, [this] { spawn(_carica(), lcCassa(), kTagPrimaNota); }, Qt::QueuedConnection);
}

PrimaNotaScreen::~PrimaNotaScreen() = default;

void PrimaNotaScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}

// Filters afresh at each call. The table and the CSV both take their rows from here, so the file
// holds what the page shows.
QList<MovimentoPrimaNota> PrimaNotaScreen::mostrate() const
{
    return _righeMostrate(m_movimenti, m_filtroConto, m_filtroRighe);
}

// The opening balance belongs to the whole journal, so this decides whether it enters the running
// balance.
bool PrimaNotaScreen::vistaCompleta() const
{
    return m_filtroConto.isEmpty() && m_filtroRighe == QLatin1String("tutti");
}

// A saved opening wins over the proposal even when its total is 0; the test is on its presence,
// not on the amount.
double PrimaNotaScreen::totaleApertura() const
{
    return m_aperturaSalvata ? m_aperturaSalvata->totale() : m_aperturaProposta.totale();
}

// True while nothing is saved for the year and there is a proposal to accept; it selects the strip
// with Va bene and Correggi.
bool PrimaNotaScreen::aperturaDaConfermare() const
{
    return !m_aperturaSalvata && !m_aperturaProposta.isEmpty();
}

// With an opening of 1000 and a first income of 200 the full view shows 1200 after that row. Under
// a filter the balance starts from 0 and the same row shows 200, because the balance then sums
// only the rows in view.
double PrimaNotaScreen::inizioSaldo() const
{
    return vistaCompleta() ? totaleApertura() : 0.0;
}

// Choosing the year already shown does nothing when the page is idle. During a load it starts a
// new one, and the generation count in _carica makes the earlier one give up.
void PrimaNotaScreen::setAnno(int anno)
{
    if (anno == m_anno && !m_caricamento)
        return;
    m_anno = anno;
    spawn(_carica(), lcCassa(), kTagPrimaNota);
}

// The rows in memory cover the whole year, so a filter needs only a redraw.
void PrimaNotaScreen::setFiltroConto(const QString &conto)
{
    m_filtroConto = conto;
    _ridisegna();
}

void PrimaNotaScreen::setFiltroRighe(const QString &filtro)
{
    m_filtroRighe = filtro;
    _ridisegna();
}

// Reads accounts, movements and opening balance for m_anno into locals, and hands them to the page
// together at the end. The page is redrawn at the start, to show the wait, and again with the
// result or the error.
QCoro::Task<void> PrimaNotaScreen::_carica()
{
    QPointer<PrimaNotaScreen> self(this);
    // Each load takes a number and only the latest may touch the page. If 2024 is load 4 and the
    // user moves to 2023, load 5, then load 4 finds 4 != 5 when it finishes and leaves, even if it
    // ends after the other.
    const int generazione = ++m_generazione;
    const int anno = m_anno;
    m_caricamento = true;
    m_erroreCarica.clear();
    _ridisegna();
    QString errore;
    QList<ContoPagamento> conti;
    QList<MovimentoPrimaNota> movimenti;
    std::optional<SaldiConti> salvata;
    SaldiConti proposta;
    try {
        // The year's journal and the proposal, which loads the year before,
        // run side by side.
        QCoro::Task<QList<MovimentoPrimaNota>> dellAnno = PrimaNotaService::instance().carica(anno);
        conti = co_await withTimeout(AnagraficaService::instance().conti(), PrimaNotaService::kAttesaLetturaMs,
                                     QStringLiteral("conti"));
        if (!self)
            co_return;
        salvata = co_await PrimaNotaService::instance().saldiApertura(anno);
        if (!self)
            co_return;
        // The proposal is needed only when no opening is saved. The optional holds its task, so
        // that it is already running while the movements are awaited.
        std::optional<QCoro::Task<SaldiConti>> proposte;
        if (!salvata)
            proposte.emplace(PrimaNotaService::instance().aperturaProposta(anno));
        movimenti = co_await std::move(dellAnno);
        if (!self)
            co_return;
        if (proposte)
            proposta = co_await std::move(*proposte);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    // A newer load (another year, a reload) has taken over.
    if (!self || generazione != m_generazione)
        co_return;
    // Cleared only past the generation test: an overtaken load must not end the wait that belongs
    // to the newer one.
    m_caricamento = false;
    // The members change together or not at all. After a failure the old rows stay with the year
    // they came from: reloading the same year keeps them on screen, while a different year shows
    // the error panel.
    if (errore.isEmpty()) {
        m_conti = std::move(conti);
        m_movimenti = std::move(movimenti);
        m_aperturaSalvata = std::move(salvata);
        m_aperturaProposta = std::move(proposta);
        // Says which year m_movimenti belongs to; _ridisegna and _corpo compare it with m_anno
        // before showing anything from it.
        m_annoCaricato = anno;
        _ridisegna();
        co_return;
    }
    m_erroreCarica = errore;
    _ridisegna();
    // Taken now: the first load starts before the page is in its window.
    QPointer<VtMessenger> messaggi = VtMessenger::of(this);
    if (messaggi)
        messaggi->showSnackBar(QStringLiteral("Non riesco a leggere il registro: ") + errore, kPrimaNotaDurataRiprova,
                               QStringLiteral("Riprova"), [self] {
                                   if (self)
                                       self->_riprovaCarica();
                               });
}

void PrimaNotaScreen::_riprovaCarica()
{
    spawn(_carica(), lcCassa(), kTagPrimaNota);
}

// Opens the movement dialog, empty for a new row, and reloads if something was written. The reload
// is needed because a change in date or amount alters the order, the running balances and possibly
// the year of the row.
QCoro::Task<void> PrimaNotaScreen::_modifica(std::optional<MovimentoPrimaNota> movimento)
{
    QPointer<PrimaNotaScreen> self(this);
    auto *dialogo = new DialogoMovimento(this, std::move(movimento), m_conti);
    dialogo->avvia();
    const QVariant esito = co_await dialogo->run();
    if (!self)
        co_return;
    if (esito.toBool())
        spawn(_carica(), lcCassa(), kTagPrimaNota);
}

QCoro::Task<void> PrimaNotaScreen::_apriApertura()
{
    QPointer<PrimaNotaScreen> self(this);
    const SaldiConti campi = _campiApertura(m_aperturaSalvata, m_aperturaProposta, m_conti);
    // Copied because the dialog can outlive the current list: a load that ends while it is open
    // replaces m_conti.
    const QList<ContoPagamento> conti = m_conti;
    auto *dialogo = new DialogoApertura(this, m_anno, campi, m_aperturaProposta,
                                        [conti](const QString &k) { return _nomeConto(k, conti); });
    const QVariant esito = co_await dialogo->run();
    // An invalid result means the dialog was cancelled, and nothing is written.
    if (!self || !esito.isValid() || esito.isNull())
        co_return;
    SaldiConti saldi;
    for (const QVariant &v : esito.toList()) {
        const QVariantList coppia = v.toList();
        if (coppia.size() == 2)
            saldi.insert(coppia[0].toString(), coppia[1].toDouble());
    }
    co_await _salvaApertura(saldi);
}

// Writes the opening balance for the year, from the dialog or straight from Va bene, then reloads
// so the running balances start from it.
QCoro::Task<void> PrimaNotaScreen::_salvaApertura(SaldiConti saldi)
{
    QPointer<PrimaNotaScreen> self(this);
    QPointer<VtMessenger> messaggi = VtMessenger::of(this);
    const int anno = m_anno;
    QString errore;
    try {
        co_await PrimaNotaService::instance().salvaSaldiApertura(anno, saldi);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    // Handled before the test on self, because the messenger is held by its own pointer: the
    // failure is reported even if the page has been closed, and Riprova then does nothing.
    if (!errore.isEmpty()) {
        if (messaggi)
            messaggi->showSnackBar(QStringLiteral("Non riesco a salvare il saldo iniziale: ") + errore,
                                   kPrimaNotaDurataRiprova, QStringLiteral("Riprova"), [self, saldi] {
                                       if (self)
                                           spawn(self->_salvaApertura(saldi), lcCassa(), kTagPrimaNota);
                                   });
        co_return;
    }
    // If the year was changed during the save, setAnno has already started a load for the new one,
    // and a second is not needed.
    if (!self || anno != m_anno)
        co_return;
    co_await _carica();
}

// The CSV is built in memory before the file dialog opens, so what is written is the view as it
// was at the click, whatever loads or filters come in the meantime.
QCoro::Task<void> PrimaNotaScreen::_esporta()
{
    QPointer<PrimaNotaScreen> self(this);
    QPointer<VtMessenger> messaggi = VtMessenger::of(this);
    // The file's balance starts from 0, whatever the opening and the filters.
    const QList<RigaPrimaNota> righe = PrimaNotaService::conSaldo(mostrate());
    if (righe.isEmpty()) {
        if (messaggi)
            messaggi->showSnackBar(QStringLiteral("Non c'è niente da esportare con questi filtri."));
        co_return;
    }
    const QList<ContoPagamento> conti = m_conti;
    const QByteArray bytes = PrimaNotaService::byteCsv(
        PrimaNotaService::csv(righe, [&conti](const QString &k) { return _nomeConto(k, conti); }));
    const int n = int(righe.size());
    QString percorso;
    QString errore;
    const QString titolo = QStringLiteral("Salva la prima nota");
    const QString nome = PrimaNotaService::nomeFileCsv(m_anno);
    const QStringList estensioni{QStringLiteral("csv")};
    try {
        const std::optional<QString> scelto = co_await Platform::fileDialogs().saveFile(titolo, nome, estensioni);
        // No path means the user cancelled the file dialog, which ends the export without a
        // message.
        if (!scelto || scelto->isEmpty())
            co_return;
        percorso = *scelto;
        // "cassa" becomes "cassa.csv", while "Cassa.CSV" is left alone because the comparison
        // ignores case.
        if (!percorso.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
            percorso += QStringLiteral(".csv");
        primaNotaScriviFile(percorso, bytes);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    // From here on only the messenger is needed, not the page, so the outcome is shown even if the
    // user has moved elsewhere.
    if (!messaggi)
        co_return;
    if (errore.isEmpty()) {
        messaggi->showSnackBar(
            (n == 1 ? QStringLiteral("Esportata 1 riga.")
                    : (n == 1 ? QStringLiteral("Esportata 1 riga.") : QStringLiteral("Esportate %1 righe.").arg(n))));
        co_return;
    }
    // Riprova writes the same rows to the same place again.
    const std::function<void()> riprova = [messaggi, percorso, bytes, n]() {
        if (!messaggi)
            return;
        try {
            if (percorso.isEmpty())
                throw PlatformException(QStringLiteral("prima_nota"), QStringLiteral("write-failed"),
                                        QStringLiteral("nessun file scelto"));
            primaNotaScriviFile(percorso, bytes);
            messaggi->showSnackBar(QStringLiteral("Esportate %1 righe.").arg(n));
        } catch (const std::exception &e) {
            messaggi->showSnackBar(QStringLiteral("Non riesco a salvare il file: ") + userErrorText(e));
        }
    };
    messaggi->showSnackBar(QStringLiteral("Non riesco a salvare il file: ") + errore, kPrimaNotaDurataRiprova,
                           QStringLiteral("Riprova"), riprova);
}

// ---- drawing ------------------------------------------------------------------------

void PrimaNotaScreen::_ridisegna()
{
    // Rebuilds the body from the members alone, so it can be called after a change to any of them.
    // The list is filtered once and the same copy feeds the totals, the count and the table.
    const QList<MovimentoPrimaNota> mostrate = this->mostrate();
    const double inizio = inizioSaldo();
    const TotaliPrimaNota t = PrimaNotaService::totali(mostrate, inizio);
    const bool datiDellAnno = m_annoCaricato && *m_annoCaricato == m_anno;
    // The count and the figures only once the year is read: while it loads
    // (its view rebuilt, on a first start) they would say 0.
    const bool cifreVere = !m_caricamento && datiDellAnno;
    m_cifreAttesa->setVisible(m_caricamento);
    m_valoriCifre->setVisible(cifreVere);
    m_header->setSottotitolo(cifreVere ? NumeroItaliano::conteggio(mostrate.size(), QStringLiteral("movimento"),
                                                                   QStringLiteral("movimenti")) +
                                             QStringLiteral(" nel ") + QString::number(m_anno) +
                                             QStringLiteral(" · entrate, uscite e saldo progressivo")
                                       : QString());
    m_cifraEntrate->setValore(euro2(t.entrate));
    m_cifraUscite->setValore(euro2(t.uscite));
    // The margin of half a cent keeps a residue of adding doubles, such as -0.004, from painting a
    // zero balance red.
    m_cifraSaldo->setValore(euro2(t.saldoFinale()), t.saldoFinale() < -0.005 ? kPrimaNotaRosso : QColor(Qt::white));

    // Reset before the old widgets go, so righeDisegnate and righeDaDisegnare do not reach into a
    // view about to be deleted; _tabella sets it again if there are rows.
    m_vista = nullptr;
    // Deleting a layout item does not delete its widget, so both are dealt with. The widget goes
    // through deleteLater because a redraw is often started by one of these very controls, a
    // filter or the year list, which must survive its own callback. It is hidden at once so it
    // does not show next to its replacement.
    while (QLayoutItem *item = m_lista->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The filters are added in each state, loading and failed included, so the user can always
    // move to another year.
    m_lista->addWidget(_filtri());
    if (cifreVere)
        m_lista->addWidget(_fascia());
    m_lista->addWidget(_corpo(mostrate), 1);
    m_lista->addStretch(1);
}

// Rounds the furthest painted row up to a whole step of kPasso, then limits it to the rows there
// are. Were the step 50, with 61 rows painted out of 80, it would give 100 and then 80. Before the
// first paint it is 0.
int PrimaNotaScreen::righeDisegnate() const
{
    if (!m_vista)
        return 0;
    const int n = m_vista->modello()->rowCount();
    const int fine = m_vista->delegato()->fine();
    return fine == 0 ? 0 : std::min(n, (fine + kPasso - 1) / kPasso * kPasso);
}

int PrimaNotaScreen::righeDaDisegnare() const
{
    return m_vista ? m_vista->modello()->rowCount() : 0;
}

QWidget *PrimaNotaScreen::_filtri()
{
    auto *barra = new QWidget;
    barra->setObjectName(QStringLiteral("primaNotaFiltri"));
    auto *l = new VtFlowLayout(barra, 10);

    // The set drops duplicates and sorts from the newest. With 2025 as the current year and 2022
    // on show the list is 2025, 2024, 2022; with 2025 on show it is just 2025 and 2024. m_anno is
    // included so the selected year is in the list.
    std::set<int, std::greater<int>> anni{ore_locali::annoCorrente(), ore_locali::annoCorrente() - 1, m_anno};
    std::vector<std::pair<int, QString>> vociAnno;
    for (int a : anni)
        vociAnno.emplace_back(a, QString::number(a));
    auto *sceltaAnno = new VtScelta<int>(m_anno, vociAnno, [this](int a) { setAnno(a); });
    sceltaAnno->setObjectName(QStringLiteral("primaNotaAnno"));
    l->addWidget(sceltaAnno);

    // Here the empty key means all accounts, as in _righeMostrate, whereas in the movement dialog
    // it means a row with no account.
    std::vector<std::pair<QString, QString>> vociConto{{QString(), QStringLiteral("Tutti i conti")},
                                                       {QStringLiteral("cassa"), QStringLiteral("Cassa")}};
    for (const ContoPagamento &c : m_conti)
        vociConto.emplace_back(c.id, c.etichetta.isEmpty() ? QStringLiteral("Conto") : c.etichetta);
    auto *sceltaConto = new VtScelta<QString>(m_filtroConto, vociConto, [this](QString k) { setFiltroConto(k); });
    sceltaConto->setObjectName(QStringLiteral("primaNotaFiltroConto"));
    l->addWidget(sceltaConto);

    // The keys have to match the strings compared in _righeMostrate, and "tutti" the one in
    // vistaCompleta; the second text is only the label.
    const std::pair<const char *, const char *> chip[] = {
        {"tutti", "Tutti"}, {"entrate", "Entrate"}, {"uscite", "Uscite"}, {"manuali", "Inseriti a mano"}};
    for (const auto &[chiave, etichetta] : chip) {
        const QString filtro = QLatin1String(chiave);
        auto *c = new VtInterruttore(QString::fromUtf8(etichetta), m_filtroRighe == filtro,
                                     [this, filtro] { setFiltroRighe(filtro); });
        c->setObjectName(QStringLiteral("primaNotaFiltro_") + filtro);
        l->addWidget(c);
    }

    auto *nuovo = vtBottone(QStringLiteral("Nuovo movimento"));
    nuovo->setObjectName(QStringLiteral("primaNotaNuovo"));
    nuovo->setIcon(vtIcon(QStringLiteral("add"), Qt::black));
    connect(nuovo, &QPushButton::clicked, this, [this] { spawn(_modifica(), lcCassa(), kTagPrimaNota); });
    l->addWidget(nuovo);

    auto *esporta = new VtBottoneTenue(vtIcon(QStringLiteral("download")), QStringLiteral("Esporta CSV"),
                                       [this] { spawn(_esporta(), lcCassa(), kTagPrimaNota); });
    esporta->setObjectName(QStringLiteral("primaNotaEsporta"));
    // During a load the rows in memory may still be those of another year, while the file name
    // would take the new one.
    esporta->setEnabled(!m_caricamento);
    l->addWidget(esporta);

    QToolButton *ricarica =
        vtBottoneIcona(QStringLiteral("primaNotaRicarica"), QStringLiteral("refresh"), QStringLiteral("Ricarica"));
    ricarica->setEnabled(!m_caricamento);
    connect(ricarica, &QToolButton::clicked, this, [this] { spawn(_carica(), lcCassa(), kTagPrimaNota); });
    l->addWidget(ricarica);
    return barra;
}

// Builds the strip with the opening balance, in one of two forms: a proposal to accept or correct,
// or the figure in force with a way to edit it.
QWidget *PrimaNotaScreen::_fascia()
{
    const QString totale = euro2(totaleApertura());
    auto *azioni = new QWidget;
    auto *al = new QHBoxLayout(azioni);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(8);
    VtFascia *fascia = nullptr;
    if (aperturaDaConfermare()) {
        auto *vaBene = vtBottone(QStringLiteral("Va bene"), VtStileBottone::pieno);
        vaBene->setObjectName(QStringLiteral("primaNotaVaBene"));
        // The button keeps its own copy, so a click saves the proposal whose total the strip
        // displays.
        const SaldiConti proposta = m_aperturaProposta;
        connect(vaBene, &QPushButton::clicked, this,
                [this, proposta] { spawn(_salvaApertura(proposta), lcCassa(), kTagPrimaNota); });
        al->addWidget(vaBene);
        auto *correggi = new VtBottoneTenue(QIcon(), QStringLiteral("Correggi"),
                                            [this] { spawn(_apriApertura(), lcCassa(), kTagPrimaNota); });
        correggi->setObjectName(QStringLiteral("primaNotaCorreggi"));
        al->addWidget(correggi);
        fascia = new VtFascia(vtIcon(QStringLiteral("help_outline")),
                              QStringLiteral("Saldo iniziale ") + QString::number(m_anno) +
                                  QStringLiteral(" proposto: ") + totale + QStringLiteral(" — è la chiusura del ") +
                                  QString::number(m_anno - 1) + QStringLiteral(". Confermalo o correggilo."),
                              kPrimaNotaAmbra, azioni);
        fascia->setProperty("daConfermare", true);
    } else {
        auto *modifica = new VtBottoneTenue(QIcon(), QStringLiteral("Modifica"),
                                            [this] { spawn(_apriApertura(), lcCassa(), kTagPrimaNota); });
        modifica->setObjectName(QStringLiteral("primaNotaModificaApertura"));
        al->addWidget(modifica);
        QString testo = QStringLiteral("Saldo iniziale ") + QString::number(m_anno) + QStringLiteral(": ") + totale;
        // Explains why the balances in the table do not start from the figure in the strip:
        // inizioSaldo gives 0 under a filter.
        if (!vistaCompleta())
            testo += QStringLiteral(" (non applicato: stai guardando il registro filtrato)");
        fascia = new VtFascia(vtIcon(QStringLiteral("savings")), testo, kPrimaNotaViola, azioni);
        fascia->setProperty("daConfermare", false);
    }
    fascia->setObjectName(QStringLiteral("primaNotaFascia"));
    return fascia;
}

QWidget *PrimaNotaScreen::_corpo(const QList<MovimentoPrimaNota> &mostrate)
{
    // The order of the tests matters. Loading comes first, then a year that was not read, and only
    // then an empty list, since an empty m_movimenti means something only once the year has been
    // loaded.
    if (m_caricamento) {
        QWidget *attesa = vtVistaInAttesa(QStringLiteral("primaNotaAttesa"));
        attesa->setMinimumHeight(200);
        return attesa;
    }
    // Nothing read for this year: say so, never an empty journal.
    if (!m_annoCaricato || *m_annoCaricato != m_anno) {
        auto *errore = new ErroreCaricamento(QStringLiteral("Non riesco a leggere il registro"),
                                             QStringLiteral("Il registro del ") + QString::number(m_anno) +
                                                 QStringLiteral(" non è arrivato. Controlla la connessione e riprova."),
                                             m_erroreCarica, [this] { _riprovaCarica(); });
        errore->setObjectName(QStringLiteral("primaNotaErroreCarica"));
        return errore;
    }
    if (mostrate.isEmpty()) {
        auto *aggiungi = vtBottone(QStringLiteral("Aggiungi un movimento"));
        aggiungi->setObjectName(QStringLiteral("primaNotaAggiungi"));
        aggiungi->setIcon(vtIcon(QStringLiteral("add"), Qt::black));
        connect(aggiungi, &QPushButton::clicked, this, [this] { spawn(_modifica(), lcCassa(), kTagPrimaNota); });
        auto *vuoto = new VtVuoto(vtIcon(QStringLiteral("menu_book")),
                                  QStringLiteral("Nessun movimento nel ") + QString::number(m_anno),
                                  QStringLiteral("Il registro si riempie da solo con incassi, fatture pagate e F24 "
                                                 "versati. Aggiungi a mano solo quello che non risulta altrove: "
                                                 "contanti, piccole spese, giroconti."),
                                  aggiungi);
        vuoto->setObjectName(QStringLiteral("primaNotaVuoto"));
        return new GlassCard(vuoto);
    }
    return _tabella(mostrate);
}

// Builds the header and the list for rows that are already filtered. Model, delegate and view are
// made anew at each redraw, which also sets the count of painted rows back to zero.
QWidget *PrimaNotaScreen::_tabella(const QList<MovimentoPrimaNota> &mostrate)
{
    auto *tabella = new QWidget;
    tabella->setObjectName(QStringLiteral("primaNotaTabella"));
    auto *l = new QVBoxLayout(tabella);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The description takes the space left by the fixed columns. The Ignored policy sets its text
    // width aside, so it cannot push the other columns out of line.
    QLabel *descrizione = primaNotaCella(QStringLiteral("DESCRIZIONE"), 0);
    QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sp.setHorizontalStretch(1);
    descrizione->setSizePolicy(sp);
    // An empty column above the edit or lock icon of the rows; without it the amount headings
    // would sit too far right.
    auto *icona = new QWidget;
    icona->setFixedWidth(22);
    l->addWidget(new VtTestata({primaNotaCella(QStringLiteral("DATA"), 84), descrizione,
                                primaNotaCella(QStringLiteral("CONTO"), 120),
                                primaNotaCella(QStringLiteral("ENTRATA"), 104, Qt::AlignRight),
                                primaNotaCella(QStringLiteral("USCITA"), 104, Qt::AlignRight),
                                primaNotaCella(QStringLiteral("SALDO"), 110, Qt::AlignRight), icona}));
    l->addSpacing(8);
    // The icons are tinted once for this pixel ratio and handed to the delegate as pixmaps, so
    // painting a row does not have to tint them again.
    const qreal dpr = devicePixelRatioF();
    auto *delegato =
        new PrimaNotaDelegato(vtTinta(vtIcon(QStringLiteral("edit")), QSize(18, 18), VtColors::textMut(), dpr),
                              vtTinta(vtIcon(QStringLiteral("lock")), QSize(18, 18), VtColors::textMut(), dpr));
    // The accounts are copied into the function, so the model goes on naming them the same way
    // even after a load replaces m_conti.
    auto *modello = new PrimaNotaModello([conti = m_conti](const QString &k) { return _nomeConto(k, conti); });
    // Row i of the model takes balance i, so the two lists must come from the same filtered rows
    // in the same order.
    modello->setRighe(mostrate, PrimaNotaService::saldiProgressivi(mostrate, inizioSaldo()));
    auto *vista = new PrimaNotaVista(modello, delegato);
    // A hand-entered row opens its movement; derived rows are read-only here.
    connect(vista, &PrimaNotaVista::apri, this,
            [this, vista](int i) { spawn(_modifica(vista->modello()->movimento(i)), lcCassa(), kTagPrimaNota); });
    // Kept only to count painted rows; the next _ridisegna clears it before this table is deleted.
    m_vista = vista;
    l->addWidget(vista);
    return tabella;
}
