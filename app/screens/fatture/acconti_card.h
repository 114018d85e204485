#pragma once
// The card of partial payments of one invoice: collected (or paid) so far,
// what is left, a progress bar, the list with a delete button each, and the
// dialog that records a new one. Every change is stored at once.
#include "app_export.h"

#include "models/acconto.h"
#include "widgets/vt_dialog.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class VtBarraProgresso;
class VtSpinner;

class VT_APP_EXPORT AccontiCard : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(QList<Acconto>)>;

    AccontiCard(QString id, bool inArchivio, double totale, QList<Acconto> acconti, bool incasso, bool pagata,
                OnChanged onChanged, QWidget *parent = nullptr);

    const QList<Acconto> &acconti() const { return _acconti; }
    bool salvando() const { return _salvando; }
    QString verbo() const;
    double versato() const;
    double residuo() const;
    bool saldata() const;

    QCoro::Task<void> _nuovoAcconto();
    QCoro::Task<void> _elimina(int i);
    QCoro::Task<void> _salva(QList<Acconto> nuova);

signals:
    // A change was not stored: what the card shows may be behind the stored invoice.
    void nonSalvato();

private:
    void aggiorna();

    QString m_id;
    bool m_inArchivio;
    double m_totale;
    bool m_incasso;
    bool m_pagata;
    OnChanged m_onChanged;
    QList<Acconto> _acconti;
    bool _salvando = false;

    QPushButton *m_aggiungi = nullptr;
    VtSpinner *m_spinner = nullptr;
    VtBarraProgresso *m_barra = nullptr;
    QLabel *m_versato = nullptr;
    QLabel *m_residuo = nullptr;
    QWidget *m_lista = nullptr;
    QVBoxLayout *m_listaLayout = nullptr;
};

// The dialog of a new partial payment; closes with an Acconto (as a
// QVariant holding it) or with nothing.
class VT_APP_EXPORT DialogAcconto : public VtDialog {
    Q_OBJECT
public:
    DialogAcconto(QWidget *contesto, double residuo, bool incasso);

    // The amount typed, checked against the residual: the amount rounded to
    // cents, or the message shown under the fields.
    struct Lettura {
        std::optional<double> importo;
        QString errore;
    };
    static Lettura leggiImporto(const QString &testo, double residuo);

    // Opens it and waits; none when cancelled.
    static QCoro::Task<std::optional<Acconto>> chiedi(QWidget *contesto, double residuo, bool incasso);

    void _conferma();
    QCoro::Task<void> _scegliData();

    QLineEdit *importo() const { return m_importo; }
    QLineEdit *nota() const { return m_nota; }
    QLabel *errore() const { return m_errore; }
    QDateTime data() const { return _data; }
    void setData(const QDateTime &d);
    std::optional<Acconto> risultato() const { return m_risultato; }

private:
    double m_residuo;
    QDateTime _data;
    QLineEdit *m_importo = nullptr;
    QLineEdit *m_nota = nullptr;
    QPushButton *m_dataBottone = nullptr;
    QLabel *m_errore = nullptr;
    std::optional<Acconto> m_risultato;
};
