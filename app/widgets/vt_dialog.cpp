/*
 * Builds the themed card shown by a modal, plus ready-made question and message dialogs on top of
 * it. The constructor lays out title, body and action row once; later calls change the title, swap
 * the body or append buttons. A button either ends the dialog through done(), whose value the
 * awaited run() hands back, or runs a callback that decides for itself. The coroutines at the end
 * turn that value into an optional, a bool or nothing.
 */
#include "widgets/vt_dialog.h"

#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_ombre.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
class PannelloDialog : public QWidget {
public:
    explicit PannelloDialog(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("vtDialogPannello"));
        VtOmbre::applica(this, {VtOmbra{VtColors::alpha(Qt::black, 0.45), QPointF(0, 12), 36, 0}}, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // The half-pixel inset centres the 1 px border on pixel rows inside the widget; on the
        // bare rect half of the stroke would be clipped away.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
        p.fillPath(forma, VtColors::dialog());
        p.setPen(QPen(VtColors::glassBorder(), 1));
        p.drawPath(forma);
    }
};
} // namespace

VtDialog::VtDialog(QWidget *contesto, const QString &titolo, QWidget *contenuto) : VtModal(contesto)
{
    setObjectName(QStringLiteral("vtDialog"));
    auto *pannello = new PannelloDialog;
    auto *l = new QVBoxLayout(pannello);
    l->setContentsMargins(24, 22, 24, 16);
    l->setSpacing(14);
    m_titolo = vtTesto(titolo, vtFont(18, 800), Qt::white, pannello);
    m_titolo->setObjectName(QStringLiteral("vtDialogTitolo"));
    // A hidden label takes no room in the layout, so an untitled dialog starts directly with its
    // body.
    m_titolo->setVisible(!titolo.isEmpty());
    l->addWidget(m_titolo);
    m_corpo = new QVBoxLayout;
    m_corpo->setContentsMargins(0, 0, 0, 0);
    l->addLayout(m_corpo, 1);
    m_azioni = new QWidget(pannello);
    m_azioniLayout = new QHBoxLayout(m_azioni);
    m_azioniLayout->setContentsMargins(0, 6, 0, 0);
    m_azioniLayout->setSpacing(8);
    // The stretch pushes the buttons to the right. It also counts as the layout's first item,
    // which nuovaAzione() relies on when it numbers buttons.
    m_azioniLayout->addStretch(1);
    // Stays hidden until the first action arrives, so that a dialog without buttons has no empty
    // strip at the bottom.
    m_azioni->hide();
    l->addWidget(m_azioni);
    setPannello(pannello);
    setContenuto(contenuto);
}

void VtDialog::setTitolo(const QString &titolo)
{
    m_titolo->setText(titolo);
    m_titolo->setVisible(!titolo.isEmpty());
}

void VtDialog::setTesto(const QString &testo)
{
    // Poppins' own line height is about 1.5 times its size: near enough to
    // the 1.45 of the design without rich text.
    auto *l = vtTesto(testo, vtFont(13.5), VtColors::textDim());
    l->setObjectName(QStringLiteral("vtDialogTesto"));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setContenuto(l);
}

void VtDialog::setContenuto(QWidget *contenuto)
{
    // Without this check, setting the current content again would delete the very widget about to
    // be shown.
    if (m_contenuto == contenuto)
        return;
    // Deleted at once, which also takes it out of m_corpo. Code running inside a signal of the old
    // content must therefore not replace it directly.
    delete m_contenuto;
    m_contenuto = contenuto;
    if (contenuto)
        m_corpo->addWidget(contenuto);
}

QPushButton *VtDialog::nuovaAzione(const QString &etichetta, VtStileBottone stile, const QString &nome)
{
    auto *b = vtBottone(etichetta, stile, m_azioni);
    // The leading stretch is item 0, so count() - 1 is the number of buttons already present: the
    // first unnamed one becomes vtDialogAzione0. Named buttons use up a number too.
    b->setObjectName(nome.isEmpty() ? QStringLiteral("vtDialogAzione%1").arg(m_azioniLayout->count() - 1) : nome);
    m_azioniLayout->addWidget(b);
    m_azioni->show();
    return b;
}

QPushButton *VtDialog::aggiungiAzione(const QString &etichetta, const QVariant &valore, VtStileBottone stile,
                                      const QString &nome)
{
    auto *b = nuovaAzione(etichetta, stile, nome);
    connect(b, &QPushButton::clicked, this, [this, valore] { done(valore); });
    return b;
}

QPushButton *VtDialog::aggiungiAzione(const QString &etichetta, std::function<void()> azione, VtStileBottone stile,
                                      const QString &nome)
{
    auto *b = nuovaAzione(etichetta, stile, nome);
    connect(b, &QPushButton::clicked, this, [azione = std::move(azione)] {
        // An empty function is accepted: the button then does nothing and the dialog stays open.
        if (azione)
            azione();
    });
    return b;
}

// Only builds the dialog; the caller still has to run() it.
VtDialog *vtDialogConferma(QWidget *contesto, const QString &titolo, const QString &testo, const QString &verbo,
                           bool distruttivo)
{
    auto *d = new VtDialog(contesto, titolo);
    d->setObjectName(QStringLiteral("vtConferma"));
    if (!testo.isEmpty())
        d->setTesto(testo);
    d->aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                      QStringLiteral("vtConfermaAnnulla"));
    d->aggiungiAzione(verbo, QVariant(true), distruttivo ? VtStileBottone::pericolo : VtStileBottone::pieno,
                      QStringLiteral("vtConfermaAzione"));
    return d;
}

// The strings are taken by value because a coroutine can outlive the caller's temporaries once it
// suspends.
QCoro::Task<std::optional<bool>> vtChiediConferma(QWidget *contesto, QString titolo, QString testo, QString verbo,
                                                  bool distruttivo)
{
    auto *d = vtDialogConferma(contesto, titolo, testo, verbo, distruttivo);
    const QVariant v = co_await d->run();
    // "Annulla" gives a valid QVariant holding false, while a dismissal gives an invalid one.
    // Testing validity before toBool() keeps the two apart.
    if (!v.isValid())
        co_return std::nullopt;
    co_return v.toBool();
}

QCoro::Task<bool> vtConferma(QWidget *contesto, QString titolo, QString testo, QString verbo, bool distruttivo)
{
    const std::optional<bool> v = co_await vtChiediConferma(contesto, titolo, testo, verbo, distruttivo);
    // Refusal and dismissal both end up as false here.
    co_return v.value_or(false);
}

QCoro::Task<void> vtMessaggio(QWidget *contesto, QString titolo, QString testo, QString bottone)
{
    auto *d = new VtDialog(contesto, titolo);
    d->setObjectName(QStringLiteral("vtMessaggio"));
    d->setTesto(testo);
    d->aggiungiAzione(bottone, QVariant(true), VtStileBottone::testo, QStringLiteral("vtMessaggioOk"));
    // The answer is dropped: the button and a dismissal resume the caller alike.
    co_await d->run();
}
