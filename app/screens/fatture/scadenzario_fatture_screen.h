#pragma once
// The receivables schedule: what is still to collect from customers ("Da
// incassare", the live receivables) and to pay to suppliers ("Da pagare",
// the live payables). Each tab shows the open residual with how many items
// are open and overdue, the open items by due date and a collapsible
// section of the settled ones. An item is marked paid or reopened with one
// tap, opened in the invoice detail (beside the list from 840 of width, else
// as a pushed page) and, while a receivable is open, sent a reminder.
#include "app_export.h"

#include "models/scadenza_fattura.h"
#include "platform/stream.h"
#include "platform/testable.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class AdaptiveTwoPane;
class DuoActionRail;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class VtSegmenti;

class VT_APP_EXPORT ScadenzarioFattureScreen : public QWidget {
    Q_OBJECT
public:
    // Cards drawn at a time: the rest follow as the list scrolls, so a long
    // archive shows its first rows at once.
    static constexpr int kPasso = 40;

    explicit ScadenzarioFattureScreen(int tabIniziale = 0, QWidget *parent = nullptr);

    // ---- rules, callable without a window ---------------------------------
    // One tab's list as drawn: the items matching the search, open ones by
    // due date ascending, settled ones by due date descending; the open
    // residual and how many open items are overdue.
    // The rows shown, as places in the list they were picked from (shared,
    // not copied: a long archive has hundreds of thousands).
    struct Elenco {
        QList<ScadenzaFattura> voci;
        QList<qsizetype> aperte;
        QList<qsizetype> saldate; // left empty when not asked for
        int quanteSaldate = 0;
        double totale = 0;
        int scadute = 0;
        bool vuoto() const { return aperte.isEmpty() && quanteSaldate == 0; }
        const ScadenzaFattura &aperta(qsizetype i) const { return voci.at(aperte.at(i)); }
        const ScadenzaFattura &saldata(qsizetype i) const { return voci.at(saldate.at(i)); }
    };
    // cerca: already trimmed; matched without regard to case against the
    // counterpart and the number.
    // conSaldate false: the settled ones only counted (thousands, behind
    // the toggle, on a long archive).
    static Elenco _elenca(const QList<ScadenzaFattura> &voci, const QString &cerca, bool conSaldate = true);

    struct StatoInfo {
        QColor colore;
        QString testo;
        QString icona;
    };
    // "1 fattura aperta", "<k> fatture aperte".
    static QString _testoAperte(int k);
    // "1 scaduta", "<m> scadute".
    static QString _testoScadute(int m);
    static QVariantMap _dettaglioMap(const ScadenzaFattura &s);

    // ---- what the screen shows (for tests) --------------------------------
    int tab() const { return m_tab; }
    QString cerca() const { return m_cerca; }
    bool mostraSaldate() const { return m_mostraSaldate; }
    std::optional<ScadenzaFattura> selezionata() const { return m_selezionata; }
    bool duePannelli() const;
    // The tab's list with the search applied; none until its stream
    // answered. The receivables' settled ones are only counted (saldate
    // empty) until they are shown or searched; none while they are read.
    std::optional<Elenco> elenco() const;
    // The error of the tab's stream, when it failed.
    std::optional<QString> errore() const { return m_fonti[m_tab].errore; }
    // Cards of items on screen now (open and settled).
    int cardMostrate() const;

    void setTab(int tab);
    void setMostraSaldate(bool mostra);
    // The paid toggle of an item: at once, without a question; a failed
    // write is shown.
    QCoro::Task<void> _segnaPagata(ScadenzaFattura s);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    VT_TESTABLE(ScadenzarioScreenTest);
    static StatoInfo _statoInfo(const ScadenzaFattura &s);
    int nSaldate() const { return m_nSaldate; }
    void setCerca(const QString &testo);
    struct Fonte {
        std::optional<QList<ScadenzaFattura>> voci;
        std::optional<QString> errore;
        StreamSubscription iscrizione;
        // The receivables' open ones and how many are settled, read apart:
        // the settled ones (most of a long archive) are read with the whole
        // list only once shown or searched.
        StreamSubscription anteprima;
        StreamSubscription conteggio;
        std::optional<int> saldate; // counted, while voci holds the open ones alone
        bool soloAperte = false;    // voci holds the open ones alone
        bool intera = false;        // the whole list is asked for
        bool ascolto = false;
    };

    void _ascolta(int tab);
    void _ascoltaIntera(int tab);
    // The whole list read, when the settled ones are shown or searched.
    void _serveIntera();
    void _riprova();
    void _ridisegna();
    void _mostraAltre();
    void _aggiornaRail();
    QWidget *_riepilogo(const Elenco &e);
    QWidget *_vuoto();
    QWidget *_card(const ScadenzaFattura &s, bool due);
    QWidget *_bottonePagata(const ScadenzaFattura &s);
    QWidget *_bottoneSollecita(const ScadenzaFattura &s);
    QWidget *_interruttoreSaldate(int n);
    void _tocca(const ScadenzaFattura &s);
    QCoro::Task<void> _apriDettaglio(ScadenzaFattura s);

    int m_tab;
    bool m_mostraSaldate = false;
    QString m_cerca;
    std::optional<ScadenzaFattura> m_selezionata;
    int m_nSaldate = 0;
    Fonte m_fonti[2];
    QSet<QString> m_inScrittura;
    bool m_pagina = false;
    bool m_duo = false;

    // What the list shows after its summary, in order, drawn a step at a
    // time: the open cards, the all-done note when none is open, the
    // settled ones' toggle and, when shown, their cards. Told by place, not
    // held one by one: a long archive would keep something per card.
    struct Coda {
        qsizetype aperte = 0;
        bool tuttoFatto = false;
        bool interruttore = false;
        qsizetype saldate = 0;
        bool attesa = false; // the settled ones shown, still being read
        bool due = false;    // cards for two panes
        qsizetype size() const
        {
            return aperte + (tuttoFatto ? 1 : 0) + (interruttore ? 1 : 0) + saldate + (attesa ? 1 : 0);
        }
    };
    QWidget *_daCoda(qsizetype k);
    Coda m_coda;
    Elenco m_elenco;
    int m_disegnate = 0;

    VtSegmenti *m_segmenti = nullptr;
    QLineEdit *m_campoCerca = nullptr;
    QScrollArea *m_scorri = nullptr;
    QVBoxLayout *m_lista = nullptr;
    AdaptiveTwoPane *m_pannelli = nullptr;
    QPointer<DuoActionRail> m_rail;
};
