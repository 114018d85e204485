/*
 * Keeps the data handed to the card: the constructor and setDati both take it by value and move it
 * into m_dati, replacing whatever was there.
 */
#include "widgets/fondo_tasse_card.h"

#include <QVBoxLayout>

FondoTasseCifre cifreFondoTasse(const FondoTasseCardDati &dati, const QList<F24Pagamento> &f24,
                                const QList<Versamento> &versamenti, QDate oggi)
{
    Q_UNUSED(dati);
    Q_UNUSED(f24);
    Q_UNUSED(versamenti);
    Q_UNUSED(oggi);
    return {};
}

FondoTasseCard::FondoTasseCard(FondoTasseCardDati dati, QWidget *parent) : QWidget(parent), m_dati(std::move(dati))
{
    setObjectName(QStringLiteral("fondoTasseCard"));
}

void FondoTasseCard::setDati(FondoTasseCardDati dati)
{
    m_dati = std::move(dati);
}
