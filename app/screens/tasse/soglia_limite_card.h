#pragma once
// The year's revenue against the flat-rate regime's revenue limit (the
// active tax parameters' limiteRicavi, passed in by the dashboard).
#include "app_export.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class VtBarraProgresso;

enum class StatoSoglia { verde, ambra, rosso };

struct SogliaLimiteCifre {
    double progresso = 0; // 0..1
    bool oltre = false;
    StatoSoglia stato = StatoSoglia::verde;
    QString messaggio; // the line under the bar
};

// Over when ricavi > limite (red); amber above 85 % of limite; else green.
VT_APP_EXPORT SogliaLimiteCifre cifreSogliaLimite(double ricavi, double limite);
VT_APP_EXPORT QColor coloreSoglia(StatoSoglia stato);

class VT_APP_EXPORT SogliaLimiteCard : public QWidget {
    Q_OBJECT
public:
    SogliaLimiteCard(double ricavi, double limite, QWidget *parent = nullptr);
    void setValori(double ricavi, double limite);
    const SogliaLimiteCifre &cifre() const { return m_cifre; }

private:
    SogliaLimiteCifre m_cifre;
    QLabel *m_ricavi = nullptr;
    QLabel *m_limite = nullptr;
    QLabel *m_messaggio = nullptr;
    VtBarraProgresso *m_barra = nullptr;
    QVBoxLayout *m_layout = nullptr;
};
