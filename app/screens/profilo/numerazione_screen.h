#pragma once
// "Numerazione": the number of the last document issued this year in each
// of the four numbered series, so that the next document continues from
// there. A field takes only a whole number from 0 up; a number below one
// already issued in that series and year is written only after the user
// confirms it; only the series that changed are written, each only while
// its counter still holds the value the page loaded (an invoice issued
// meanwhile is not rewound without asking).
#include "app_export.h"
#include "platform/testable.h"
#include "screens/profilo/profilo_pagina_comuni.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class VtBusyButton;

class VT_APP_EXPORT NumerazioneScreen : public QWidget {
    Q_OBJECT
public:
    struct Serie {
        QString chiave;
        QString etichetta;
    };
    // "fatture", "note_credito", "proforma", "preventivi", in this order.
    static const QList<Serie> &serieNumerazione();

    explicit NumerazioneScreen(QWidget *parent = nullptr);

    bool caricato() const { return m_caricato; }
    bool salvando() const { return m_salvando; }
    const std::optional<QString> &erroreCaricamento() const { return m_erroreCarica; }
    QLineEdit *campo(const QString &serie) const { return campi.value(serie); }

    QCoro::Task<void> _salva();

signals:
    // The page has redrawn itself (tests follow the flow through it).
    void cambiato();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    VT_TESTABLE(NumerazioneTest);
    QCoro::Task<void> _carica();
    // A field's value: a whole number from 0 up, none for anything else
    // (blank included).
    static std::optional<int> _leggiCampo(const QString &testo);
    void ricostruisci();
    void aggiornaRail();
    QWidget *_colonna();
    QWidget *_cardSerie(const Serie &s);
    void aggiornaSerie(const QString &serie);
    void mostra(QWidget *corpo);

    QMap<QString, QLineEdit *> campi;
    QMap<QString, QLabel *> m_prossimo;
    // The counters as read (or as last written) by this page.
    QMap<QString, int> m_caricati;
    bool m_caricato = false;
    bool m_salvando = false;
    std::optional<QString> m_erroreCarica;
    bool m_duo = false;

    profilo_ui::ContornoPagina m_contorno;
    VtBusyButton *m_salva = nullptr;
    QWidget *m_rail = nullptr;
};
