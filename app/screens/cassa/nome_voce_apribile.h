#pragma once
// The name of a cost-centre item. For a received invoice the name is a link
// (dotted underline, a small open icon): a tap opens that invoice's detail,
// where it can be fetched from the exchange system and marked paid, and
// once the detail is closed the caller's onChanged runs (its reload). Any
// other item shows its name and does nothing on tap.
#include "app_export.h"

#include "services/cassa/centri_costo_service.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>

class EtichettaElisa;

// Opens the invoice behind voce from the screen of contesto: true once an
// invoice detail was opened and closed again; false at once for an item
// that is not a received invoice, and false with the snack bar "Non riesco
// a leggere questa fattura in archivio." (4 s) when the record cannot be
// read or no longer exists.
VT_APP_EXPORT QCoro::Task<bool> apriFatturaDiVoce(QPointer<QWidget> contesto, VoceDaClassificare voce);

class VT_APP_EXPORT NomeVoceApribile : public QWidget {
    Q_OBJECT
public:
    NomeVoceApribile(VoceDaClassificare voce, const QString &testo, const QFont &stile, const QColor &colore,
                     std::function<QCoro::Task<void>()> onChanged, QWidget *parent = nullptr);

    const VoceDaClassificare &voce() const { return m_voce; }
    bool apribile() const { return m_voce.tipo == TipoVoce::fatturaPassiva; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> _apri();

    VoceDaClassificare m_voce;
    std::function<QCoro::Task<void>()> m_onChanged;
    EtichettaElisa *m_nome = nullptr;
    bool m_aperta = false;
};
