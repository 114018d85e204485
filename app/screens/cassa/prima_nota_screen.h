#pragma once
// The cash journal page: one calendar year of movements with filters by
// account and direction, totals, a running balance per row, the year's
// opening balances to confirm or correct, hand-entered movements to add,
// edit and delete, and the shown rows saved as a CSV file. Derived rows are
// read-only here: they change in the document they come from.
#include "app_export.h"

#include "models/conto_pagamento.h"
#include "models/movimento_prima_nota.h"
#include "platform/testable.h"
#include "screens/cassa/prima_nota_righe.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;
class VtCifra;
class VtHeader;

class VT_APP_EXPORT PrimaNotaScreen : public QWidget {
    Q_OBJECT
public:
    explicit PrimaNotaScreen(QWidget *parent = nullptr);
    ~PrimaNotaScreen() override;

    // The rows the list has painted are counted by pages of kPasso (see
    // righeDisegnate).
    static constexpr int kPasso = 30;

    // ---- rules, callable without a window ---------------------------------
    // A typed amount through the Italian number reader; none when unreadable.
    static std::optional<double> _leggiImporto(const QString &testo);
    // 12.5 -> "12,50"
    static QString _testoImporto(double valore);

    // ---- state, for tests -------------------------------------------------
    int anno() const { return m_anno; }
    bool caricamento() const { return m_caricamento; }
    QString filtroConto() const { return m_filtroConto; }
    QString filtroRighe() const { return m_filtroRighe; }
    const QList<MovimentoPrimaNota> &movimenti() const { return m_movimenti; }
    const SaldiConti &aperturaProposta() const { return m_aperturaProposta; }
    QList<MovimentoPrimaNota> mostrate() const;
    bool vistaCompleta() const;
    double totaleApertura() const;
    bool aperturaDaConfermare() const;
    double inizioSaldo() const;
    QString nomeConto(const QString &chiave) const { return _nomeConto(chiave, m_conti); }
    // The rows reached on screen, by whole pages of kPasso: the first page
    // once the first rows are painted, every row once the last is.
    int righeDisegnate() const;
    // The rows of the table, painted as they come on screen.
    int righeDaDisegnare() const;

    // ---- actions ------------------------------------------------------------
    QCoro::Task<void> _carica();
    void setAnno(int anno);
    void setFiltroConto(const QString &conto);
    void setFiltroRighe(const QString &filtro);
    QCoro::Task<void> _modifica(std::optional<MovimentoPrimaNota> movimento = std::nullopt);
    QCoro::Task<void> _apriApertura();
    QCoro::Task<void> _salvaApertura(SaldiConti saldi);
    QCoro::Task<void> _esporta();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VT_TESTABLE(RegolePrimaNotaTest);
    VT_TESTABLE(SchermoPrimaNotaTest);
    friend class DialogoMovimento;
    // "Cassa", "Non attribuito", the account's label, or "Conto".
    static QString _nomeConto(const QString &chiave, const QList<ContoPagamento> &conti);
    // The movements of the account (all when empty) that pass the row filter
    // ("tutti", "entrate", "uscite", "manuali").
    static QList<MovimentoPrimaNota> _righeMostrate(const QList<MovimentoPrimaNota> &movimenti,
                                                    const QString &filtroConto, const QString &filtroRighe);
    // The fields of the opening dialog: the saved opening, else the proposal,
    // then every account not there yet and "cassa", at 0.
    static SaldiConti _campiApertura(const std::optional<SaldiConti> &salvata, const SaldiConti &proposta,
                                     const QList<ContoPagamento> &conti);
    const std::optional<SaldiConti> &aperturaSalvata() const { return m_aperturaSalvata; }
    // The table's list, none while it is not shown.
    PrimaNotaVista *vistaRighe() const { return m_vista; }
    void _ridisegna();
    QWidget *_filtri();
    QWidget *_fascia();
    QWidget *_corpo(const QList<MovimentoPrimaNota> &mostrate);
    QWidget *_tabella(const QList<MovimentoPrimaNota> &mostrate);
    void _riprovaCarica();

    int m_anno;
    QString m_filtroConto;
    QString m_filtroRighe = QStringLiteral("tutti");
    QList<ContoPagamento> m_conti;
    QList<MovimentoPrimaNota> m_movimenti;
    std::optional<SaldiConti> m_aperturaSalvata;
    SaldiConti m_aperturaProposta;
    bool m_caricamento = true;
    // The year the data on screen belong to; none before the first load.
    std::optional<int> m_annoCaricato;
    QString m_erroreCarica;
    int m_generazione = 0;

    VtHeader *m_header = nullptr;
    // The figures, or the spinner while the year loads.
    QWidget *m_cifreAttesa = nullptr;
    QWidget *m_valoriCifre = nullptr;
    VtCifra *m_cifraEntrate = nullptr;
    VtCifra *m_cifraUscite = nullptr;
    VtCifra *m_cifraSaldo = nullptr;
    QVBoxLayout *m_lista = nullptr;
    // The table's rows with their running balance, painted as they come
    // on screen.
    QPointer<PrimaNotaVista> m_vista;
};
