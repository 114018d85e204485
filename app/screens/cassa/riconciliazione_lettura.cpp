/*
 * Builds the dialog that shows how a bank statement was read and lets the user correct it. The
 * constructor lays out the question, the column table and the first movements, then keeps the role
 * selectors and the sign switch as the only editable state. Each change there runs aggiorna, which
 * gathers the choice through scelta, tests it with problema, and shows the message or enables the
 * confirm button. Confirming closes the dialog with the same scelta turned into text. Without a
 * table of columns there is nothing to edit, and the dialog only informs.
 */
#include "screens/cassa/riconciliazione_lettura.h"

#include "theme/vantoro_theme.h"
#include "utils/data_italiana.h"
#include "utils/numero_italiano.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_ui.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Columns shown for choosing: a statement needs a handful.
constexpr int kLetturaColonneMostrate = 24;

// The order of this list is the order of the entries handed to each column's selector.
std::vector<std::pair<RuoloColonna, QString>> letturaVociRuolo()
{
    std::vector<std::pair<RuoloColonna, QString>> out;
    for (const RuoloColonna r : {RuoloColonna::data, RuoloColonna::importo, RuoloColonna::entrate, RuoloColonna::uscite,
                                 RuoloColonna::descrizione, RuoloColonna::ignora})
        out.emplace_back(r, LetturaEstratto::nomeRuolo(r));
    return out;
}
} // namespace

// The roles are copied into m_base and the callbacks capture only this, so neither lettura nor
// primi is used once the constructor returns.
RiconciliazioneDialogLettura::RiconciliazioneDialogLettura(QWidget *contesto, const LetturaEstratto &lettura,
                                                           const QList<MovimentoBancario> &primi)
    : VtDialog(contesto, QStringLiteral("Come ho letto il file")), m_base(lettura.ruoli)
{
    setObjectName(QStringLiteral("dialogLettura"));
    // Wide enough for a statement's usual five or six columns side by side.
    setLarghezzaMax(900);
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    if (!lettura.daChiedere.isEmpty()) {
        auto *domanda = vtTesto(lettura.daChiedere + QStringLiteral(" Indica il ruolo di ogni colonna: non abbino "
                                                                    "nessuna fattura finché non rispondi."),
                                vtFont(13.5, 700), QColor(0xFF, 0xB4, 0x50));
        domanda->setObjectName(QStringLiteral("letturaDomanda"));
        l->addWidget(domanda);
    }
    auto *come = vtTesto(lettura.descrizione(), vtFont(13), VtColors::textDim());
    come->setObjectName(QStringLiteral("letturaCome"));
    l->addWidget(come);

    // When this is false, m_ruoli stays empty and m_senzaSegno and m_leggi stay null; scelta and
    // aggiorna both rely on that.
    const bool tabella = !lettura.qif() && !lettura.colonne.isEmpty();
    if (tabella) {
        // The columns with their role above the first rows as they are.
        auto *griglia = new QWidget;
        auto *g = new QGridLayout(griglia);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(12);
        g->setVerticalSpacing(6);
        // With 30 columns only 0 to 23 get a selector; scelta takes the roles of 24 to 29 from
        // m_base.
        const int n = std::min<int>(int(lettura.colonne.size()), kLetturaColonneMostrate);
        for (int j = 0; j < n; ++j) {
            auto *nome = vtEtichetta(lettura.colonne[j], vtFont(12, 700), VtColors::textMut());
            g->addWidget(nome, 0, j);
            // A role list shorter than the columns falls back to ignora here instead of reading
            // past its end.
            auto *ruolo = new VtScelta<RuoloColonna>(lettura.ruoli.value(j, RuoloColonna::ignora), letturaVociRuolo(),
                                                     [this](RuoloColonna) { aggiorna(); });
            ruolo->setObjectName(QStringLiteral("letturaRuolo%1").arg(j));
            g->addWidget(ruolo, 1, j);
            m_ruoli << ruolo;
            // Names sit in grid row 0 and selectors in row 1, so sample row r lands in row 2 + r.
            // A sample row with fewer cells gives empty text, and eliding at 180 pixels keeps one
            // long cell from stretching its column.
            for (int r = 0; r < lettura.prime.size(); ++r) {
                QFontMetrics fm(vtFont(12.5));
                auto *cella =
                    vtEtichetta(fm.elidedText(lettura.prime[r].value(j), Qt::ElideRight, 180), vtFont(12.5), Qt::white);
                g->addWidget(cella, 2 + r, j);
            }
        }
        auto *scorri = vtScorrevole(griglia);
        scorri->setObjectName(QStringLiteral("letturaColonne"));
        // Grows with the sample rows up to a ceiling: 5 rows give 90 + 120 = 210, while 8 would
        // give 282 and stop at 260.
        scorri->setMinimumHeight(std::min(90 + int(lettura.prime.size()) * 24, 260));
        l->addWidget(scorri);

        auto *riga = new QHBoxLayout;
        riga->setSpacing(10);
        riga->addWidget(vtEtichetta(QStringLiteral("Gli importi senza segno sono:"), vtFont(13.5, 600), Qt::white));
        // The position matters: index 0 is entrate and 1 is uscite, and scelta reads the answer
        // back by that index.
        m_senzaSegno = new VtSegmenti({QStringLiteral("entrate"), QStringLiteral("uscite")}, {},
                                      lettura.senzaSegnoUscite ? 1 : 0, [this](int) { aggiorna(); });
        m_senzaSegno->setObjectName(QStringLiteral("letturaSenzaSegno"));
        riga->addWidget(m_senzaSegno);
        riga->addStretch(1);
        l->addLayout(riga);
    }

    if (!primi.isEmpty()) {
        l->addWidget(
            vtEtichetta(QStringLiteral("I primi movimenti come li ho letti"), vtFont(12, 700), VtColors::textMut()));
        for (const MovimentoBancario &m : primi) {
            auto *r = new QHBoxLayout;
            r->setSpacing(12);
            r->addWidget(vtEtichetta(DataItaliana::testo(m.data), vtFont(13), VtColors::textDim()));
            // An amount of exactly zero takes the same colour as an outgoing one.
            auto *importo = vtEtichetta(euro2(m.importo), vtFont(13, 700),
                                        m.importo > 0 ? QColor(0x45, 0xD4, 0x83) : QColor(0xFF, 0xB4, 0x50));
            importo->setMinimumWidth(110);
            importo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            r->addWidget(importo);
            auto *d = vtEtichetta(m.descrizione, vtFont(13), Qt::white);
            // Ignoring the text's own width lets a long description take just the space left in
            // the row rather than widen the dialog.
            d->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            r->addWidget(d, 1);
            l->addLayout(r);
        }
    }
    // Must exist before m_leggi is set, since aggiorna takes a non-null m_leggi as the sign that
    // both can be used.
    m_problema = vtEtichetta(QString(), vtFont(12.5, 600), QColor(0xFF, 0xB4, 0x50));
    m_problema->setObjectName(QStringLiteral("letturaProblema"));
    l->addWidget(m_problema);
    setContenuto(corpo);

    if (tabella) {
        aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo, QStringLiteral("letturaAnnulla"));
        // Closes with the choice, as its text: the dialog goes once closed.
        m_leggi = aggiungiAzione(
            QStringLiteral("Leggi così"), [this] { done(QVariant(scelta().json())); }, VtStileBottone::pieno,
            QStringLiteral("letturaLeggi"));
    } else {
        aggiungiAzione(QStringLiteral("Chiudi"), QVariant(), VtStileBottone::testo, QStringLiteral("letturaAnnulla"));
    }
    // Sets the starting state, as the roles proposed by the reading may already be incomplete.
    aggiorna();
}

// Starts from the roles as read and overwrites those with a selector, so the columns beyond the
// shown ones keep theirs. The double bound covers a role list shorter than the selectors, and a
// selector with no value counts as ignora.
SceltaLettura RiconciliazioneDialogLettura::scelta() const
{
    SceltaLettura s;
    s.ruoli = m_base;
    for (int j = 0; j < m_ruoli.size() && j < s.ruoli.size(); ++j)
        s.ruoli[j] = m_ruoli[j]->valore().value_or(RuoloColonna::ignora);
    s.senzaSegnoUscite = m_senzaSegno && m_senzaSegno->selezionato() == 1;
    return s;
}

// Checks run in order and the first failure is the one reported. One Data column is required, each
// amount role may appear once at most, and at least one of them must be present: Data with Entrate
// alone passes, two Importo columns do not. Roles of columns not shown are counted too.
// Descrizione is neither required nor limited.
QString RiconciliazioneDialogLettura::problema(const SceltaLettura &s)
{
    const auto quante = [&s](RuoloColonna r) { return s.ruoli.count(r); };
    if (quante(RuoloColonna::data) != 1)
        return QStringLiteral("Scegli una colonna Data.");
    if (quante(RuoloColonna::importo) > 1 || quante(RuoloColonna::entrate) > 1 || quante(RuoloColonna::uscite) > 1)
        return QStringLiteral("Una sola colonna per Importo, Entrate e Uscite.");
    if (quante(RuoloColonna::importo) + quante(RuoloColonna::entrate) + quante(RuoloColonna::uscite) == 0)
        return QStringLiteral("Scegli la colonna Importo, o le colonne Entrate e Uscite.");
    return {};
}

// Recomputes everything from the widgets, so it can run after any change in any order. It returns
// early while the confirm button is not there yet, or when the dialog has none.
void RiconciliazioneDialogLettura::aggiorna()
{
    if (!m_leggi)
        return;
    const QString p = problema(scelta());
    m_problema->setText(p);
    m_problema->setVisible(!p.isEmpty());
    m_leggi->setEnabled(p.isEmpty());
}
