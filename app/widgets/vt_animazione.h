#pragma once
// A value animated over time on the injectable clock (Clock::instance()):
// the value is computed from the clock's time, so tests that advance a
// ManualClock see exactly where an animation stands; frames tick every
// 16 ms of that clock while it runs.
#include "app_export.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QObject>

class VT_APP_EXPORT VtAnimazione : public QObject {
    Q_OBJECT
public:
    explicit VtAnimazione(double valore = 0, QObject *parent = nullptr);
    ~VtAnimazione() override;

    // Animates from da to a in durataMs along curva; a running animation
    // is replaced.
    void avvia(double da, double a, qint64 durataMs, const QEasingCurve &curva = QEasingCurve::Linear);
    // Stops where it stands.
    void ferma();

    double valore() const;
    bool inCorso() const { return m_inCorso; }

signals:
    void tick(double valore);
    void finita();

private:
    void pianifica();
    void fotogramma();

    double m_da;
    double m_a;
    qint64 m_durata = 0;
    QEasingCurve m_curva;
    QDateTime m_inizio;
    bool m_inCorso = false;
    quint64 m_timer = 0;
};
