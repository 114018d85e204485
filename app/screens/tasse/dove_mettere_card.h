#pragma once
// Where to keep the money set aside: a dedicated business account of the
// payment partner and, for a surplus, robo-advisor partners. The card only
// opens the partner's page; it moves no money.
#include "app_export.h"
#include "services/tasse/partner_service.h"

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

class VT_APP_EXPORT DoveMettereCard : public QWidget {
    Q_OBJECT
public:
    explicit DoveMettereCard(QWidget *parent = nullptr);

    // The partners shown (empty until loaded).
    QList<PartnerInvestimento> partner() const { return m_partner; }

    // The robo-advisor button's label, and whether it can be pressed, for
    // a number of partners and the robo-advisor link's switch.
    static QString etichettaRobo(int partner, bool roboAttivo);
    static bool roboAbilitato(int partner, bool roboAttivo);

    // Opens an https link with a host: the in-app view, else the external
    // browser, else the snack bar "Impossibile aprire il link, riprova.".
    // Anything else opens nothing (logged without its query text).
    QCoro::Task<void> _apri(QString link);
    // The partner sheet; a tapped partner closes it and opens its url.
    QCoro::Task<void> _scegliPartner(QList<PartnerInvestimento> partner);

private:
    QCoro::Task<void> _carica();
    void _aggiornaRobo();
    void _premiRobo();

    QList<PartnerInvestimento> m_partner;
    QPushButton *m_robo = nullptr;
};

// An option box: optional badge, icon and title, text and a full-width
// button (filled and pink-bordered when highlighted, outlined otherwise).
class VT_APP_EXPORT OpzioneBox : public QWidget {
    Q_OBJECT
public:
    OpzioneBox(const QString &badge, const QString &icona, const QString &titolo, const QString &testo,
               QPushButton *bottone, bool evidenziato, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_evidenziato;
};
