#pragma once
// Partner offers of a business account and card payments, each opening the
// partner's page. It takes no room while the list loads and when it is
// empty.
#include "app_export.h"

#include "services/cassa/partner_conti_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

class QVBoxLayout;

class VT_APP_EXPORT ContiIncassiCard : public QWidget {
    Q_OBJECT
public:
    explicit ContiIncassiCard(QWidget *parent = nullptr);

    // The offers shown (empty while loading).
    QList<PartnerConto> offerte() const { return m_offerte; }

    // Opens an https link with a host: the in-app view, else the external
    // browser, else the snack bar "Impossibile aprire il link, riprova.".
    // Anything else is not opened (logged).
    QCoro::Task<void> _apri(QString link);

private:
    QCoro::Task<void> _carica();
    void _mostra();

    QList<PartnerConto> m_offerte;
    QVBoxLayout *m_righe = nullptr;
};

// One offer: name and kind, description, highlight, an open-outside icon.
class VT_APP_EXPORT ContoRow : public QWidget {
    Q_OBJECT
public:
    ContoRow(const PartnerConto &conto, std::function<void()> onTap, QWidget *parent = nullptr);
};
