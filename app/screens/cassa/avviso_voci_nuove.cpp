/*
 * Announces unclassified items in a modal dialog and, once it closes, moves the service's check
 * mark past them. The dialog fills m_selezione with the service's proposals; a pick goes through
 * scegli, which also notes the key in m_toccate, so a proposal and a decision stay distinct.
 * Saving works on copies of both, proposals first and decisions second, one service call per row.
 * Choices are keyed by chiave() and not by widget, so they survive _ridisegna and the refresh that
 * a row's name can start.
 */
#include "screens/cassa/avviso_voci_nuove.h"
#include "utils/data_italiana.h"

#include "screens/cassa/nome_voce_apribile.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "platform/error.h"
#include "platform/spawn.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor kAvvisoVociVerde(0x45, 0xD4, 0x83);
const QColor kAvvisoVociAmbra(0xFF, 0xB4, 0x50);

// The thin bar at the left of a row.
class AvvisoVociBarra : public QWidget {
public:
    explicit AvvisoVociBarra(QColor colore) : m_colore(colore)
    {
        setObjectName(QStringLiteral("avvisoRigaBarra"));
        setFixedWidth(4);
        setMinimumHeight(34);
    }
    QColor colore() const { return m_colore; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colore);
        p.drawRoundedRect(QRectF(rect()), 2, 2);
    }

private:
    QColor m_colore;
};

// There is no default case, so a compiler can warn when a new TipoVoce is left out; a manual
// movement leaves the switch and takes the last return.
QString avvisoVociTipo(TipoVoce tipo)
{
    switch (tipo) {
    case TipoVoce::fatturaPassiva:
        return QStringLiteral("Fattura ricevuta");
    case TipoVoce::incasso:
        return QStringLiteral("Incasso");
    case TipoVoce::movimentoManuale:
        break;
    }
    return QStringLiteral("Movimento");
}

// Being a free coroutine, it holds the guarded pointer in its own frame. The row's lambda only
// calls it, so nothing depends on that closure once the task is suspended.
QCoro::Task<void> avvisoVociRicarica(QPointer<AvvisoVociNuove> avviso)
{
    if (avviso)
        co_await avviso->_ricarica();
}

} // namespace

QCoro::Task<void> mostraAvvisoVociNuove(QPointer<QWidget> contesto)
{
    QList<VoceDaClassificare> voci;
    QList<CentroCosto> centri;
    try {
        // With nothing new, or when a read fails, the function ends before segnaVerificato, so the
        // check mark stays where it was.
        voci = co_await CentriCostoService::instance().nuoveDaSegnalare();
        if (voci.isEmpty())
            co_return;
        centri = co_await CentriCostoService::instance().catalogo();
    } catch (const std::exception &e) {
        // Nothing to say to the user: the items are announced at the next start.
        qCInfo(lcCassa).noquote() << QStringLiteral("[centri] avviso saltato: %1").arg(errorText(e));
        co_return;
    }
    // The reads above suspend, and contesto may have been destroyed or hidden meanwhile. Leaving
    // here also skips segnaVerificato, since the user has not seen the items.
    if (!contesto || !contesto->isVisible())
        co_return;
    auto *avviso = new AvvisoVociNuove(contesto, voci, centri);
    // Resumes when the dialog has closed; avviso is not used after this line.
    co_await avviso->run();
    // Shown once, assigned or not: the clock moves past these items.
    co_await CentriCostoService::instance().segnaVerificato();
}

AvvisoVociNuove::AvvisoVociNuove(QWidget *contesto, QList<VoceDaClassificare> voci, QList<CentroCosto> centri)
    : VtDialog(contesto, _titolo(voci)), m_centri(std::move(centri)), m_parole(m_centri), m_voci(std::move(voci))
{
    setObjectName(QStringLiteral("avvisoVociNuove"));
    setLarghezzaMax(620);
    // The proposals once, with the supplier memory nuoveDaSegnalare just read.
    const CentriCostoService &servizio = CentriCostoService::instance();
    // Proposals enter m_selezione but not m_toccate, which is how _assegna later tells them from
    // the user's picks. An item without a proposal gets no entry at all.
    for (const VoceDaClassificare &v : m_voci)
        if (const auto p = servizio.proponiPerVoce(v, m_parole, m_centri))
            m_selezione.insert(v.chiave(), p->centro.id);

    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    auto *testo =
        vtTesto(QStringLiteral("Conviene attribuirle subito a un centro di costo: a fine anno saprai dove sono "
                               "finiti i soldi senza dover ricostruire niente. Dove ho riconosciuto il "
                               "fornitore ho già proposto il centro. Tocca il nome per aprire la fattura, "
                               "vedere l'originale e segnare se è pagata."),
                vtFont(13.5), VtColors::textDim());
    testo->setObjectName(QStringLiteral("avvisoTesto"));
    l->addWidget(testo);
    auto *righe = new QWidget;
    righe->setObjectName(QStringLiteral("avvisoRighe"));
    m_righe = new QVBoxLayout(righe);
    m_righe->setContentsMargins(0, 0, 8, 0);
    m_righe->setSpacing(10);
    auto *scorri = vtScorrevole(righe);
    scorri->setObjectName(QStringLiteral("avvisoScorri"));
    // Each row counts for 62 pixels plus 8 of margin, up to 380: 3 items ask for 194, 6 for
    // exactly 380, and 7 or more stay at 380 and scroll.
    scorri->setMinimumHeight(std::min(380, int(m_voci.size()) * 62 + 8));
    l->addWidget(scorri, 1);
    setContenuto(corpo);

    m_piuTardi = aggiungiAzione(
        QStringLiteral("Più tardi"), [this] { done(QVariant(false)); }, VtStileBottone::testo,
        QStringLiteral("avvisoPiuTardi"));
    // A click handler cannot await, so the save runs as a spawned task whose failures are logged
    // under lcCassa.
    m_assegna = aggiungiAzione(
        _testoAssegna(0), [this] { spawn(_assegna(), lcCassa(), QStringLiteral("[centri]")); }, VtStileBottone::pieno,
        QStringLiteral("avvisoAssegna"));
    // Must come after both buttons and m_righe exist, because it ends in _aggiornaAzioni, which
    // dereferences the buttons.
    _ridisegna();
}

QString AvvisoVociNuove::_titolo(const QList<VoceDaClassificare> &voci)
{
    // Any count but 1 takes the plural, so first() below is reached only with exactly one item.
    if (voci.size() != 1)
        return QStringLiteral("Sono arrivate ") + QString::number(voci.size()) + QStringLiteral(" nuove voci");
    // A payment or a journal row (an F24 entered by hand) is no invoice.
    switch (voci.first().tipo) {
    case TipoVoce::incasso:
        return QStringLiteral("È arrivato un nuovo incasso");
    case TipoVoce::movimentoManuale:
        return QStringLiteral("È arrivato un nuovo movimento");
    case TipoVoce::fatturaPassiva:
        break;
    }
    return QStringLiteral("È arrivata una nuova fattura");
}

QString AvvisoVociNuove::_testoAssegna(int n)
{
    return QStringLiteral("Assegna ") + NumeroItaliano::conteggio(n, QStringLiteral("voce"), QStringLiteral("voci"));
}

std::optional<QString> AvvisoVociNuove::selezione(const QString &chiave) const
{
    const auto it = m_selezione.constFind(chiave);
    if (it == m_selezione.cend())
        return std::nullopt;
    return *it;
}

// Counts the items that have a centre, whether proposed or picked by hand: of 5 items with 2
// proposals, a pick on a third gives 3. This number labels and enables the assign button.
int AvvisoVociNuove::_conProposta() const
{
    int n = 0;
    for (const VoceDaClassificare &v : m_voci)
        n += m_selezione.contains(v.chiave()) ? 1 : 0;
    return n;
}

// Picking the centre that was already proposed still marks the row as touched, so it is saved in
// the second pass and never follows another row. An empty id is ignored and leaves the earlier
// choice standing.
void AvvisoVociNuove::scegli(const QString &chiave, const QString &centroId)
{
    if (centroId.isEmpty())
        return;
    m_selezione.insert(chiave, centroId);
    m_toccate.insert(chiave);
    _aggiornaAzioni();
}

// While saving, both buttons are off. Otherwise only the assign button depends on the count and is
// off at 0.
void AvvisoVociNuove::_aggiornaAzioni()
{
    const int n = _conProposta();
    m_piuTardi->setEnabled(!m_salvataggio);
    m_assegna->setText(m_salvataggio ? QStringLiteral("Salvo…") : _testoAssegna(n));
    m_assegna->setEnabled(!m_salvataggio && n > 0);
}

void AvvisoVociNuove::_ridisegna()
{
    vtSvuotaLista(m_righe);
    for (const VoceDaClassificare &v : m_voci)
        m_righe->addWidget(_riga(v));
    m_righe->addStretch(1);
    _aggiornaAzioni();
}

QWidget *AvvisoVociNuove::_riga(const VoceDaClassificare &voce)
{
    // The proposal is asked for again at each drawing. The bar's colour follows it and not the
    // choice, so picking a centre by hand does not turn an amber bar green.
    const std::optional<PropostaCentro> p = CentriCostoService::instance().proponiPerVoce(voce, m_parole, m_centri);
    auto *riga = new QWidget;
    riga->setObjectName(QStringLiteral("avvisoRiga"));
    riga->setProperty("chiave", voce.chiave());
    auto *l = new QHBoxLayout(riga);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(new AvvisoVociBarra(p ? kAvvisoVociVerde : kAvvisoVociAmbra));
    // The day is taken in local time: an instant of 23:30 UTC falls on the next day in Italy.
    auto *data = vtEtichetta(DataItaliana::testo(voce.data.toLocalTime().date()), vtFont(12.5), VtColors::textDim());
    data->setFixedWidth(76);
    l->addWidget(data);

    auto *col = new QWidget;
    auto *cl = new QVBoxLayout(col);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(2);
    QPointer<AvvisoVociNuove> self(this);
    cl->addWidget(new NomeVoceApribile(voce, voce.controparte.isEmpty() ? voce.descrizione : voce.controparte,
                                       vtFont(14, 700), Qt::white, [self] { return avvisoVociRicarica(self); }));
    QString sotto = avvisoVociTipo(voce.tipo) + QStringLiteral(" · ") + euro2(voce.importo);
    if (voce.tipo == TipoVoce::fatturaPassiva)
        sotto += QStringLiteral(" · ") + (voce.pagata ? QStringLiteral("Pagata") : QStringLiteral("Da pagare"));
    if (p)
        sotto += QStringLiteral(" · ho letto «") + p->motivo + QStringLiteral("»");
    auto *sottotitolo = new EtichettaElisa(sotto, vtFont(12), VtColors::textDim());
    sottotitolo->setObjectName(QStringLiteral("avvisoRigaSotto"));
    cl->addWidget(sottotitolo);
    l->addWidget(col, 1);

    std::vector<std::pair<QString, QString>> centri;
    for (const CentroCosto &c : m_centri)
        centri.emplace_back(c.id, c.nome);
    // Copied for the callback, since voce refers to an element of m_voci that _ricarica may
    // overwrite.
    const QString chiave = voce.chiave();
    auto *scelta = new VtScelta<QString>(m_selezione.value(chiave), std::move(centri),
                                         [this, chiave](QString id) { scegli(chiave, id); });
    scelta->setObjectName(QStringLiteral("avvisoCentro"));
    scelta->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    scelta->setFixedWidth(240);
    scelta->setPlaceholderText(QStringLiteral("Scegli un centro"));
    // Without an entry, value() above yields an empty id; index -1 makes the combo box show its
    // placeholder instead of a centre nobody chose.
    if (!m_selezione.contains(chiave))
        scelta->setCurrentIndex(-1);
    l->addWidget(scelta);
    return riga;
}

// Saves every row that has a centre, then closes the dialog and reports the count. A row that
// fails is logged and left out of the count, and the others go on.
QCoro::Task<void> AvvisoVociNuove::_assegna()
{
    if (m_salvataggio)
        co_return;
    QPointer<AvvisoVociNuove> self(this);
    // Looked up now, because the message is shown after done(), when the dialog can no longer be
    // relied on to find it.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Not put back to false: the save ends by closing the dialog.
    m_salvataggio = true;
    setChiudibileFuori(false);
    _aggiornaAzioni();

    // The loop works on copies only, so it can finish writing even if the dialog is destroyed
    // during an await.
    const QList<VoceDaClassificare> voci = m_voci;
    const QHash<QString, QString> selezione = m_selezione;
    const QSet<QString> toccate = m_toccate;
    // Rows the user left as proposed first, then the ones they chose: when
    // one supplier's rows end in different centres, the memory keeps a
    // chosen one.
    QList<VoceDaClassificare> ordine;
    // Pass 0 takes the untouched rows and pass 1 the touched ones; within a pass the order of the
    // list is kept.
    for (int giro = 0; giro < 2; ++giro)
        for (const VoceDaClassificare &v : voci)
            if (selezione.contains(v.chiave()) && toccate.contains(v.chiave()) == (giro == 1))
                ordine << v;

    QSet<QString> scritte;
    int n = 0;
    for (const VoceDaClassificare &v : ordine) {
        const QString chiave = v.chiave();
        // Written already with an earlier row of its supplier: not again.
        if (scritte.contains(chiave)) {
            ++n;
            continue;
        }
        // A row the user chose never follows another row's choice.
        QList<VoceDaClassificare> altre;
        // The rows that may follow v to the same centre: neither decided by the user nor already
        // written.
        for (const VoceDaClassificare &a : voci)
            if (!toccate.contains(a.chiave()) && !scritte.contains(a.chiave()))
                altre << a;
        try {
            const QStringList insieme =
                co_await CentriCostoService::instance().assegnaEImparaVoci(v, selezione.value(chiave), altre);
            scritte.insert(chiave);
            for (const QString &k : insieme)
                scritte.insert(k);
            ++n;
        } catch (const std::exception &e) {
            qCWarning(lcCassa).noquote()
                << QStringLiteral("[centri] voce %1 non attribuita: %2").arg(v.id, errorText(e));
        }
    }
    if (!self)
        co_return;
    done(QVariant(true));
    if (msg)
        msg->showSnackBar((n == 1 ? QStringLiteral("Attribuita ") : QStringLiteral("Attribuite ")) +
                          NumeroItaliano::conteggio(n, QStringLiteral("voce"), QStringLiteral("voci")) +
                          QStringLiteral(" a un centro di costo."));
}

// Reads the items again after one was opened from its row. Rows are replaced in place, so their
// order and number do not change.
QCoro::Task<void> AvvisoVociNuove::_ricarica()
{
    QPointer<AvvisoVociNuove> self(this);
    QList<VoceDaClassificare> fresche;
    try {
        fresche = co_await CentriCostoService::instance().voci();
    } catch (const std::exception &e) {
        qCInfo(lcCassa).noquote() << QStringLiteral("[centri] voci non rilette: %1").arg(errorText(e));
        co_return;
    }
    if (!self || chiuso())
        co_return;
    QHash<QString, VoceDaClassificare> perChiave;
    for (const VoceDaClassificare &v : fresche)
        perChiave.insert(v.chiave(), v);
    for (VoceDaClassificare &v : m_voci) {
        const auto it = perChiave.constFind(v.chiave());
        if (it == perChiave.cend())
            continue; // gone: the row keeps what it showed
        v = *it;
        // A centre stored meanwhile replaces a proposal, but not a pick the user made in this
        // dialog.
        if (v.assegnata() && !m_toccate.contains(v.chiave()))
            m_selezione.insert(v.chiave(), *v.centroCostoId);
    }
    _ridisegna();
}
