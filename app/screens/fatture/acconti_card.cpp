/*
 * Shows the part payments of one invoice and lets the user add or delete them. The list in
 * _acconti is the source of the paid sum, the residue, the bar and the rows, and aggiorna()
 * redraws them from it. Adding and deleting both build a changed copy and pass it to _salva, which
 * replaces the list only once the service has returned. _salvando keeps a second save from
 * starting meanwhile. Since the widgets can be destroyed while a coroutine is suspended, each one
 * checks a QPointer after waiting. The dialog hands its result back as a QVariantMap, which chiedi
 * converts into an Acconto.
 */
#include "screens/fatture/acconti_card.h"
#include "utils/data_italiana.h"

#include "arrotondamento.h"
#include "platform/clock.h"
#include "services/fatture/scadenzario_service.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/glass.h"
#include "widgets/vt_barra_progresso.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kVerdeAccontiCard(0x45, 0xD4, 0x83);
const QColor kArancioAccontiCard(0xFF, 0xB4, 0x50);
const QColor kRosaAccontiCard(0xFF, 0x5E, 0x9C);
const QColor kRossoAccontiCard(0xFF, 0x6E, 0x6E);

// Plain text shows a note exactly as typed, even if it contains markup. The style sheet colour is
// written with its alpha (HexArgb), because the default name() would make translucent colours
// opaque.
QLabel *testoAccontiCard(const QString &t, const QFont &font, const QColor &colore)
{
    auto *l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colore);
    l->setPalette(p);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colore.name(QColor::HexArgb)));
    return l;
}

// The comparison uses date and time; the stable sort keeps the existing order for equal values.
QList<Acconto> perData(QList<Acconto> l)
{
    std::stable_sort(l.begin(), l.end(), [](const Acconto &a, const Acconto &b) { return a.data < b.data; });
    return l;
}

} // namespace

AccontiCard::AccontiCard(QString id, bool inArchivio, double totale, QList<Acconto> acconti, bool incasso, bool pagata,
                         OnChanged onChanged, QWidget *parent)
    : QWidget(parent), m_id(std::move(id)), m_inArchivio(inArchivio), m_totale(totale), m_incasso(incasso),
      m_pagata(pagata), m_onChanged(std::move(onChanged)), _acconti(std::move(acconti))
{
    // Builds the fixed frame once and leaves all variable content to aggiorna(), which must come
    // last because it uses the spinner, button, bar, labels and list created here. The initial
    // payments are shown in the order received; sorting happens after a save.
    setObjectName(QStringLiteral("accontiCard"));
    auto *corpo = new QWidget;
    auto *col = new QVBoxLayout(corpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    auto *testa = new QHBoxLayout;
    auto *icona = new QLabel;
    icona->setPixmap(vtIcon(QStringLiteral("savings"), Qt::white).pixmap(18, 18));
    testa->addWidget(icona);
    testa->addWidget(testoAccontiCard(QStringLiteral("Acconti"), vtFont(15, 700), Qt::white), 1);
    m_spinner = new VtSpinner(16, kRosaAccontiCard);
    m_spinner->setObjectName(QStringLiteral("accontiSpinner"));
    testa->addWidget(m_spinner);
    m_aggiungi = vtBottone(QStringLiteral("Aggiungi"), VtStileBottone::testo);
    m_aggiungi->setObjectName(QStringLiteral("accontiAggiungi"));
    m_aggiungi->setIcon(vtIcon(QStringLiteral("add"), kRosaAccontiCard));
    m_aggiungi->setStyleSheet(QStringLiteral("color: %1;").arg(kRosaAccontiCard.name()));
    connect(m_aggiungi, &QPushButton::clicked, this,
            [this] { spawn(_nuovoAcconto(), lcFatture(), QStringLiteral("[acconti]")); });
    testa->addWidget(m_aggiungi);
    col->addLayout(testa);

    // This first bar mainly holds the place in the layout: aggiorna() swaps it for a new one on
    // each call, the first time at the end of this constructor.
    m_barra = new VtBarraProgresso(8, VtColors::white(0.08), kRosaAccontiCard);
    m_barra->setObjectName(QStringLiteral("accontiBarra"));
    col->addWidget(m_barra);

    auto *riga = new QHBoxLayout;
    m_versato = testoAccontiCard({}, vtFont(13, 600), Qt::white);
    m_versato->setObjectName(QStringLiteral("accontiVersato"));
    m_residuo = testoAccontiCard({}, vtFont(13, 600), kArancioAccontiCard);
    m_residuo->setObjectName(QStringLiteral("accontiResiduo"));
    riga->addWidget(m_versato, 1);
    riga->addWidget(m_residuo);
    col->addLayout(riga);

    m_lista = new QWidget;
    m_listaLayout = new QVBoxLayout(m_lista);
    m_listaLayout->setContentsMargins(0, 0, 0, 0);
    m_listaLayout->setSpacing(6);
    col->addWidget(m_lista);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(new GlassCard(corpo));
    aggiorna();
}

QString AccontiCard::verbo() const
{
    return m_incasso ? QStringLiteral("incassato") : QStringLiteral("pagato");
}

// An invoice marked as paid counts as paid in full even if its payments add up to less: with a
// total of 1000 and payments of 300 the result is 1000. If the payments exceed the total, their
// sum is returned, so the result can be above m_totale.
double AccontiCard::versato() const
{
    double somma = 0;
    for (const Acconto &a : _acconti)
        somma += a.importo;
    if (m_pagata && m_totale > somma)
        return m_totale;
    return somma;
}

double AccontiCard::residuo() const
{
    // Anything below half a cent becomes exactly 0, including negative values from overpayment and
    // tiny leftovers of floating-point sums. That is what lets saldata() compare with 0. A residue
    // of 0.01 stays open.
    const double r = m_totale - versato();
    return r < 0.005 ? 0 : r;
}

bool AccontiCard::saldata() const
{
    // The second condition keeps an invoice with a total of 0 from showing as settled, although
    // its residue is 0.
    return residuo() == 0 && m_totale > 0;
}

// Redraws everything that depends on _acconti or _salvando, so it must be called after either
// changes.
void AccontiCard::aggiorna()
{
    const bool saldo = saldata();
    m_spinner->setVisible(_salvando);
    m_aggiungi->setVisible(!_salvando);
    m_aggiungi->setEnabled(!saldo);
    // Colour by state: green once settled.
    auto *nuova = new VtBarraProgresso(8, VtColors::white(0.08), saldo ? kVerdeAccontiCard : kRosaAccontiCard);
    nuova->setObjectName(QStringLiteral("accontiBarra"));
    // Payments of 300 on 1200 fill a quarter. The clamp holds overpayment at a full bar, and a
    // total of 0 or less gives an empty one without dividing.
    nuova->setValore(m_totale > 0 ? std::clamp(versato() / m_totale, 0.0, 1.0) : 0.0);
    nuova->setProperty("saldata", saldo);
    m_barra->parentWidget()->layout()->replaceWidget(m_barra, nuova);
    delete m_barra;
    m_barra = nuova;

    QString v = verbo();
    v[0] = v[0].toUpper();
    m_versato->setText(QStringLiteral("%1: %2").arg(v, euro2(versato())));
    if (saldo) {
        m_residuo->setText(QStringLiteral("Saldata"));
        m_residuo->setStyleSheet(QStringLiteral("color: %1;").arg(kVerdeAccontiCard.name()));
    } else {
        m_residuo->setText(QStringLiteral("Residuo %1").arg(euro2(residuo())));
        m_residuo->setStyleSheet(QStringLiteral("color: %1;").arg(kArancioAccontiCard.name()));
    }

    // takeAt only detaches the layout item; the widget would stay visible as a child of m_lista,
    // so both are deleted.
    while (QLayoutItem *it = m_listaLayout->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    m_lista->setVisible(!_acconti.isEmpty());
    if (!_acconti.isEmpty()) {
        auto *div = new QFrame;
        div->setFixedHeight(1);
        div->setStyleSheet(QStringLiteral("background: rgba(255,255,255,40);"));
        m_listaLayout->addWidget(div);
    }
    for (int i = 0; i < _acconti.size(); ++i) {
        const Acconto &a = _acconti.at(i);
        auto *r = new QWidget;
        r->setObjectName(QStringLiteral("acconto_%1").arg(i));
        auto *h = new QHBoxLayout(r);
        h->setContentsMargins(0, 0, 0, 0);
        auto *ok = new QLabel;
        ok->setPixmap(vtIcon(QStringLiteral("check_circle"), kVerdeAccontiCard).pixmap(18, 18));
        h->addWidget(ok);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(0);
        testi->addWidget(testoAccontiCard(DataItaliana::testoGiorno(a.data), vtFont(13, 600), Qt::white));
        // A missing note and one made only of spaces both leave out the second line.
        if (a.nota && !a.nota->trimmed().isEmpty())
            testi->addWidget(testoAccontiCard(a.nota->trimmed(), vtFont(12), VtColors::textDim()));
        h->addLayout(testi, 1);
        h->addWidget(testoAccontiCard(euro2(a.importo), vtFont(13, 600), Qt::white));
        auto *elimina = new QToolButton;
        elimina->setObjectName(QStringLiteral("accontoElimina_%1").arg(i));
        elimina->setIcon(vtIcon(QStringLiteral("close"), VtColors::textDim()));
        elimina->setToolTip(QStringLiteral("Elimina acconto"));
        elimina->setAutoRaise(true);
        elimina->setEnabled(!_salvando);
        // The captured index matches the list because the rows are rebuilt whenever it changes.
        // _elimina checks its range again all the same.
        connect(elimina, &QToolButton::clicked, this,
                [this, i] { spawn(_elimina(i), lcFatture(), QStringLiteral("[acconti]")); });
        h->addWidget(elimina);
        m_listaLayout->addWidget(r);
    }
}

// The residue at the moment of opening becomes the dialog's upper limit.
QCoro::Task<void> AccontiCard::_nuovoAcconto()
{
    if (_salvando || saldata())
        co_return;
    QPointer<AccontiCard> self(this);
    const std::optional<Acconto> nuovo = co_await DialogAcconto::chiedi(this, residuo(), m_incasso);
    // The self test comes first, since no member may be touched once the card is gone.
    if (!self || !nuovo)
        co_return;
    // Copied after the dialog closes, so the new payment is added to the list as it is now and not
    // as it was on opening.
    QList<Acconto> lista = _acconti;
    lista.append(*nuovo);
    co_await _salva(lista);
}

QCoro::Task<void> AccontiCard::_elimina(int i)
{
    if (_salvando || i < 0 || i >= _acconti.size())
        co_return;
    QPointer<AccontiCard> self(this);
    // A copy and not a reference: the list can be replaced while the question is open, and the
    // entry is needed afterwards to find its new position.
    const Acconto a = _acconti.at(i);
    const bool si =
        co_await vtConferma(this, QStringLiteral("Eliminare l'acconto?"),
                            QStringLiteral("%1 del %2").arg(euro2(a.importo), DataItaliana::testoGiorno(a.data)),
                            QStringLiteral("Elimina"), true);
    if (!self || !si)
        co_return;
    // The list may have changed while the question was open.
    const int pos = [&] {
        // Takes the first entry that stessoDi accepts, so of two equal payments only one is
        // removed. The result is -1 if the payment is no longer there, and then nothing is saved.
        for (int k = 0; k < _acconti.size(); ++k)
            if (_acconti.at(k).stessoDi(a))
                return k;
        return -1;
    }();
    if (pos < 0)
        co_return;
    QList<Acconto> lista = _acconti;
    lista.removeAt(pos);
    co_await _salva(lista);
}

// Sends the new list together with the previous one and shows the outcome. The card keeps
// displaying the old list until the service returns, so a failure has nothing to undo.
QCoro::Task<void> AccontiCard::_salva(QList<Acconto> nuova)
{
    if (_salvando)
        co_return;
    QPointer<AccontiCard> self(this);
    // Looked up before waiting, while the card is still there to search from, and guarded
    // separately because it has its own lifetime.
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    const QList<Acconto> precedenti = _acconti;
    // Set before aggiorna() so that the redraw shows the spinner, hides the add button and
    // disables the delete buttons.
    _salvando = true;
    aggiorna();
    try {
        const QList<Acconto> salvati = co_await ScadenzarioService::instance().salvaAccontiById(
            nuova, m_id, m_inArchivio, m_totale, precedenti, m_pagata);
        if (!self)
            co_return;
        // The list returned by the service is adopted, not the one that was sent. The flag is
        // reset before the redraw so the buttons come back, and the callback runs last, when the
        // card is already up to date.
        _acconti = perData(salvati);
        _salvando = false;
        aggiorna();
        if (m_onChanged)
            m_onChanged(_acconti);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // _acconti has not been assigned at this point, so the redraw brings back the controls
        // over the previous payments.
        _salvando = false;
        aggiorna();
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Non salvato: %1").arg(userErrorText(e)));
        emit nonSalvato();
    }
}

// ---- dialog ---------------------------------------------------------------

DialogAcconto::DialogAcconto(QWidget *contesto, double residuo, bool incasso)
    : VtDialog(contesto, incasso ? QStringLiteral("Acconto incassato") : QStringLiteral("Acconto pagato")),
      m_residuo(residuo), _data(Clock::instance().now())
{
    setObjectName(QStringLiteral("dialogAcconto"));
    auto *corpo = new QWidget;
    auto *col = new QVBoxLayout(corpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(
        testoAccontiCard(QStringLiteral("Residuo attuale: %1").arg(euro2(residuo)), vtFont(13), VtColors::textMut()));

    m_importo = new QLineEdit;
    m_importo->setObjectName(QStringLiteral("accontoImporto"));
    m_importo->setPlaceholderText(QStringLiteral("100,00"));
    auto *prefisso = new QHBoxLayout;
    auto *campoImporto = new QWidget;
    prefisso->setContentsMargins(0, 0, 0, 0);
    campoImporto->setLayout(prefisso);
    prefisso->addWidget(testoAccontiCard(QStringLiteral("€ "), vtFont(14), Qt::white));
    prefisso->addWidget(m_importo, 1);
    col->addWidget(new VtCampo(QStringLiteral("Importo"), campoImporto));
    connect(m_importo, &QLineEdit::returnPressed, this, &DialogAcconto::_conferma);

    m_dataBottone = vtBottone({}, VtStileBottone::contorno);
    m_dataBottone->setObjectName(QStringLiteral("accontoData"));
    m_dataBottone->setIcon(vtIcon(QStringLiteral("event"), Qt::white));
    connect(m_dataBottone, &QPushButton::clicked, this,
            [this] { spawn(_scegliData(), lcFatture(), QStringLiteral("[acconti]")); });
    col->addWidget(new VtCampo(QStringLiteral("Data"), m_dataBottone));

    m_nota = new QLineEdit;
    m_nota->setObjectName(QStringLiteral("accontoNota"));
    m_nota->setPlaceholderText(QStringLiteral("Es. bonifico, contanti…"));
    col->addWidget(new VtCampo(QStringLiteral("Nota (facoltativa)"), m_nota));

    m_errore = testoAccontiCard({}, vtFont(12.5), kRossoAccontiCard);
    m_errore->setObjectName(QStringLiteral("accontoErrore"));
    m_errore->setWordWrap(true);
    m_errore->hide();
    col->addWidget(m_errore);
    setContenuto(corpo);

    // Annulla carries an empty QVariant, which chiedi reads as no payment. Registra runs _conferma
    // instead, the same path as Return in the amount field, and that reaches done only with a
    // valid amount.
    aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo, QStringLiteral("accontoAnnulla"));
    aggiungiAzione(
        QStringLiteral("Registra"), [this] { _conferma(); }, VtStileBottone::pieno, QStringLiteral("accontoRegistra"));
    // Writes the initial date on the button, which was created without text.
    setData(_data);
    m_importo->setFocus();
}

// The only place that changes the date after construction, so the stored value and the button's
// text stay in step.
void DialogAcconto::setData(const QDateTime &d)
{
    _data = d;
    m_dataBottone->setText(DataItaliana::testoGiorno(d));
}

DialogAcconto::Lettura DialogAcconto::leggiImporto(const QString &testoImporto, double residuo)
{
    // The app's one number reader: "12.5" is twelve and a half, "1.234,50"
    // is 1234.50; ambiguous text is no number.
    const std::optional<double> v = NumeroItaliano::leggi(testoImporto.trimmed());
    // The rounded value is tested, so 0.004 is refused because it would be recorded as zero.
    if (!v || !std::isfinite(*v) || arrotondaCentesimi(*v) <= 0)
        return {std::nullopt, QStringLiteral("Inserisci un importo valido.")};
    // Half a cent of tolerance absorbs floating-point noise: with a residue of 250, a value of
    // 250.004 passes and is recorded as 250.00, while 250.01 is refused.
    if (*v > residuo + 0.005)
        return {std::nullopt, QStringLiteral("L'importo supera il residuo di %1.").arg(euro2(residuo))};
    return {arrotondaCentesimi(*v), {}};
}

void DialogAcconto::_conferma()
{
    const Lettura l = leggiImporto(m_importo->text(), m_residuo);
    // On error the dialog stays open with the reason shown, and what was typed remains.
    if (!l.importo) {
        m_errore->setText(l.errore);
        m_errore->show();
        return;
    }
    // These keys must match the ones chiedi reads; a mismatch would yield empty values without an
    // error.
    QVariantMap esito{{QStringLiteral("data"), _data},
                      {QStringLiteral("importo"), *l.importo},
                      {QStringLiteral("nota"), m_nota->text()}};
    done(esito);
}

QCoro::Task<void> DialogAcconto::_scegliData()
{
    QPointer<DialogAcconto> self(this);
    const QDate oggi = QDate::currentDate();
    const std::optional<QDate> scelta = co_await vtScegliData(this, _data.date(), QDate(2015, 1, 1), oggi.addDays(365));
    if (!self || !scelta)
        co_return;
    // A picked day is stored at midnight, while the untouched default keeps the time at which the
    // dialog was opened. Two payments on the same day can therefore sort by that difference in
    // perData.
    setData(QDateTime(*scelta, QTime(0, 0)));
}

QCoro::Task<std::optional<Acconto>> DialogAcconto::chiedi(QWidget *contesto, double residuo, bool incasso)
{
    auto *dialogo = new DialogAcconto(contesto, residuo, incasso);
    const QVariant v = co_await dialogo->run();
    // Anything other than a map means the dialog was closed without registering, so the caller
    // gets none.
    if (v.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    const QVariantMap m = v.toMap();
    Acconto a;
    a.data = m.value(QStringLiteral("data")).toDateTime();
    a.importo = m.value(QStringLiteral("importo")).toDouble();
    // The note is set even when left blank; the card trims it and shows no line for it.
    a.nota = m.value(QStringLiteral("nota")).toString();
    co_return a;
}
