/*
 * Shows revenue against a limit as two figures, a progress bar and a message. cifreSogliaLimite
 * works out the numbers, state and text without touching a widget, coloreSoglia maps the state to
 * a theme colour, and the card displays both. The constructor lays out empty widgets and ends in
 * setValori, which also serves for later refreshes.
 */
#include "screens/tasse/soglia_limite_card.h"

#include "arrotondamento.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_barra_progresso.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

SogliaLimiteCifre cifreSogliaLimite(double ricavi, double limite)
{
    SogliaLimiteCifre c;
    // A limit of zero or less gives 0 instead of a division by zero. The clamp keeps the bar full
    // past the limit: 1200 of 1000 gives 1.0, and only oltre tells it from exactly 1000.
    c.progresso = limite > 0 ? std::clamp(ricavi / limite, 0.0, 1.0) : 0.0;
    c.oltre = ricavi > limite;
    // Over is tested first, since revenue past a positive limit also exceeds 85 % of it. With a
    // limit of 1000, 800 is green, 900 and exactly 1000 are amber, 1001 is red.
    if (c.oltre)
        c.stato = StatoSoglia::rosso;
    else if (ricavi > 0.85 * limite)
        c.stato = StatoSoglia::ambra;
    else
        c.stato = StatoSoglia::verde;
    if (c.oltre)
        c.messaggio = QStringLiteral("Hai superato il limite di ") + euro(limite) +
                      QStringLiteral(": oltre questa soglia esci dal forfettario e il conto cambia.");
    else
        c.messaggio = QStringLiteral("Ti restano ") + euro(arrotondaCentesimi(limite - ricavi)) +
                      QStringLiteral(" prima del limite.");
    return c;
}

QColor coloreSoglia(StatoSoglia stato)
{
    switch (stato) {
    case StatoSoglia::rosso:
        return VtColors::error();
    case StatoSoglia::ambra:
        return VtColors::amber();
    case StatoSoglia::verde:
        break;
    }
    return VtColors::accent();
}

SogliaLimiteCard::SogliaLimiteCard(double ricavi, double limite, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sogliaLimiteCard"));
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    m_layout = l;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addWidget(new VtOcchiello(QStringLiteral("Limite forfettario")));
    auto *cifre = new QHBoxLayout;
    cifre->setSpacing(8);
    m_ricavi = vtEtichetta(QString(), vtFont(24, 800), Qt::white);
    m_ricavi->setObjectName(QStringLiteral("sogliaRicavi"));
    cifre->addWidget(m_ricavi, 0, Qt::AlignBottom);
    m_limite = vtEtichetta(QString(), vtFont(13.5, 500), VtColors::textMut());
    m_limite->setObjectName(QStringLiteral("sogliaLimite"));
    cifre->addWidget(m_limite, 0, Qt::AlignBottom);
    cifre->addStretch(1);
    l->addLayout(cifre);
    // Holds the place in the layout until setValori, called last, swaps in a bar of the right
    // colour.
    m_barra = new VtBarraProgresso(8, VtColors::white(0.10), VtColors::accent());
    m_barra->setObjectName(QStringLiteral("sogliaBarra"));
    l->addWidget(m_barra);
    m_messaggio = vtTesto(QString(), vtFont(12.5), VtColors::textDim());
    m_messaggio->setObjectName(QStringLiteral("sogliaMessaggio"));
    l->addWidget(m_messaggio);

    auto *esterno = new QVBoxLayout(this);
    esterno->setContentsMargins(0, 0, 0, 0);
    esterno->addWidget(new GlassCard(contenuto));
    setValori(ricavi, limite);
}

void SogliaLimiteCard::setValori(double ricavi, double limite)
{
    m_cifre = cifreSogliaLimite(ricavi, limite);
    const QColor colore = coloreSoglia(m_cifre.stato);
    m_ricavi->setText(euro(ricavi));
    m_limite->setText(QStringLiteral("/ ") + euro(limite));
    // The bar takes its colour from the state; the figure turns red only over.
    auto *vecchia = m_barra;
    // The colour is a constructor argument, so a new state needs a new bar.
    m_barra = new VtBarraProgresso(8, VtColors::white(0.10), colore);
    m_barra->setObjectName(QStringLiteral("sogliaBarra"));
    m_barra->setValore(m_cifre.progresso);
    m_layout->replaceWidget(vecchia, m_barra);
    delete vecchia;
    m_messaggio->setText(m_cifre.messaggio);
    // Both branches set a colour, so a red card returns to normal once revenue is within the limit
    // again.
    vtColoreTesto(m_messaggio, m_cifre.oltre ? VtColors::error() : VtColors::textDim());
    vtColoreTesto(m_ricavi, m_cifre.oltre ? VtColors::error() : QColor(Qt::white));
}
