/*
 * Builds a vertically centred column that tells the user a load failed and lets them try again.
 * The constructor puts the icon, the text lines and the retry button between two stretches.
 * aggiungiAzione inserts its button just before the closing stretch, so it relies on that stretch
 * staying the last item of the layout.
 */
#include "widgets/errore_caricamento.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "platform/error.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ErroreCaricamento::ErroreCaricamento(const QString &titolo, const QString &testo, const QString &dettaglio,
                                     std::function<void()> onRiprova, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("erroreCaricamento"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(24, 32, 24, 32);
    l->setSpacing(12);
    l->addStretch(1);
    l->addWidget(vtEtichettaIcona(QStringLiteral("cloud_off"), 56, VtColors::textDim(), this), 0, Qt::AlignHCenter);
    // Captures by reference, which is fine only because it is called within the constructor; it
    // returns the label so the detail row can be made selectable.
    const auto riga = [&](const QString &t, const QFont &f, const QColor &c, const QString &nome) {
        auto *e = vtTesto(t, f, c, this);
        e->setObjectName(nome);
        e->setAlignment(Qt::AlignCenter);
        l->addWidget(e);
        return e;
    };
    riga(titolo, vtFont(19, 800), Qt::white, QStringLiteral("erroreCaricamentoTitolo"));
    riga(testo, vtFont(13.5), VtColors::textDim(), QStringLiteral("erroreCaricamentoTesto"));
    if (!dettaglio.isEmpty())
        riga(QStringLiteral("Dettaglio: ") + dettaglio, vtFont(11.5), VtColors::textMut(),
             QStringLiteral("erroreCaricamentoDettaglio"))
            ->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addSpacing(6);
    auto *riprova = vtBottone(QStringLiteral("Riprova"), VtStileBottone::principale, this);
    riprova->setObjectName(QStringLiteral("erroreCaricamentoRiprova"));
    // The click connection owns the callback. The test matters because calling an empty
    // std::function throws.
    connect(riprova, &QPushButton::clicked, this, [onRiprova = std::move(onRiprova)] {
        if (onRiprova)
            onRiprova();
    });
    l->addWidget(riprova, 0, Qt::AlignHCenter);
    l->addStretch(1);
}

QPushButton *ErroreCaricamento::aggiungiAzione(const QString &etichetta, std::function<void()> onTap)
{
    auto *b = vtBottone(etichetta, VtStileBottone::testo, this);
    b->setObjectName(QStringLiteral("erroreCaricamentoAltro"));
    connect(b, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
    auto *l = static_cast<QVBoxLayout *>(layout());
    // The last item is the closing stretch. Without a detail row the layout holds 7 items, so the
    // first button goes in at index 6 and the stretch moves to 7; a second button lands below the
    // first.
    l->insertWidget(l->count() - 1, b, 0, Qt::AlignHCenter);
    return b;
}

QString ErroreCaricamento::dettaglio(const std::exception &e)
{
    return userErrorText(e);
}
