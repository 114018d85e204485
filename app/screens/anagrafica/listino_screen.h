#pragma once
// The user's price list: search, add, edit, delete and import from Fatture
// in Cloud. With scelta set it is the product picker of the invoice editor:
// pushed as a page, it closes returning the chosen ProdottoListino. From 840
// of width (not as a picker) the form of the selected product stands beside
// the list.
#include "app_export.h"
#include "models/prodotto_listino.h"
#include "platform/testable.h"
#include "screens/anagrafica/elenco_anagrafica.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AdaptiveTwoPane;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class VtAzioneFlottante;

class VT_APP_EXPORT ListinoScreen : public QWidget {
    Q_OBJECT
public:
    explicit ListinoScreen(bool scelta, QWidget *parent = nullptr);

    // Pushes the picker on the navigator of contesto and waits: the chosen
    // product, or none when the user went back.
    static QCoro::Task<std::optional<ProdottoListino>> scegli(QWidget *contesto);

    bool scelta() const { return m_scelta; }
    // Whether the list and the form stand side by side now.
    bool duePannelli() const;
    // The product whose form the right pane holds (two-pane layout only).
    std::optional<QString> selezionato() const { return m_selezionato; }
    // The products shown (after the search).
    QList<ProdottoListino> mostrati() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The products whose description, a blank and code, lower-cased, hold
    // the query (already lower-cased and trimmed; empty keeps them all).
    static QList<ProdottoListino> _filtra(const QList<ProdottoListino> &prodotti, const QString &query);
    VT_TESTABLE(RegoleTest);
    // "12,50 € · IVA 22%".
    static QString _dettaglio(const ProdottoListino &p);
    void _ridisegna();
    QWidget *_riga(const ProdottoListino &p, bool due);
    void _tocca(const ProdottoListino &p);
    void _seleziona(const ProdottoListino &p);
    QCoro::Task<void> _modifica(std::optional<ProdottoListino> p);
    QCoro::Task<void> _elimina(ProdottoListino p);
    QCoro::Task<void> _importaDaFic();
    void _msg(const QString &testo);

    bool m_scelta;
    bool m_pagina = false; // pushed on the navigator
    QString m_query;
    bool m_importInCorso = false;
    std::optional<QString> m_selezionato;
    std::optional<QList<ProdottoListino>> m_prodotti; // none until the first list

    AzioneConAttesa m_importa;
    QLineEdit *m_cerca = nullptr;
    QVBoxLayout *m_lista = nullptr;
    AdaptiveTwoPane *m_pannelli = nullptr;
    VtAzioneFlottante *m_nuovo = nullptr;
};
