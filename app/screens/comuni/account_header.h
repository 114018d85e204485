#pragma once
// Who is signed in, and the two codes the user hands out: the SDI recipient
// code of the e-invoicing intermediary and the user's own customer code.
// Each value copies to the clipboard with one click. It reads the user
// document once when created; when the document has no customer code yet,
// it asks the backend to assign one ("assegnaCodiceCliente"). Every failure
// is silent: an unknown value is simply not shown, and nothing at all is
// shown while neither the name nor the code is known.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QVBoxLayout;

class VT_APP_EXPORT AccountHeader : public QWidget {
    Q_OBJECT
public:
    // The intermediary's SDI recipient code.
    static inline const QString kCodiceSdi = QStringLiteral("RGF2LLP");

    explicit AccountHeader(QWidget *parent = nullptr);

    QString nome() const { return m_nome; }
    QString codiceCliente() const { return m_codiceCliente; }
    bool caricato() const { return m_caricato; }

signals:
    // The load has ended (also when it found nothing).
    void caricamentoFinito();

private:
    QCoro::Task<void> _carica();
    QWidget *_riga(const QString &etichetta, const QString &valore);
    void _copia(const QString &valore, const QString &etichetta);
    void ricostruisci();

    QVBoxLayout *m_layout = nullptr;
    QString m_nome;
    QString m_codiceCliente;
    bool m_caricato = false;
};
