#pragma once
// The "Bilancio" page: upload of a year's statement (read by the backend,
// year confirmed by the user) and one card per stored year.
#include "app_export.h"

#include "models/bilancio.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QVBoxLayout;

class VT_APP_EXPORT BilancioScreen : public QWidget {
    Q_OBJECT
public:
    explicit BilancioScreen(QWidget *parent = nullptr);

    // The year typed in the confirmation dialog as a plausible year, or none
    // ("2023" yes; "23", "2099", "abc" no).
    static std::optional<int> annoDigitato(const QString &testo, int annoCorrente);

private:
    QCoro::Task<void> _carica();
    QCoro::Task<std::optional<int>> _confermaAnno(std::optional<int> proposto);
    QCoro::Task<void> _elimina(QString anno);
    QWidget *_card(const Bilancio &b);
    QWidget *_r(const QString &etichetta, const std::optional<double> &importo, bool grassetto = false);
    void _ridisegna();

    QVBoxLayout *m_lista = nullptr;
    QList<Bilancio> m_bilanci;
    QString m_errore;
};
