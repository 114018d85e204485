#pragma once
// The notice of new items to classify: once the shell is up, a dialog lists
// the costs and payments that arrived since the last check and still have no
// cost centre, proposes a centre for each and assigns the chosen ones in one
// step. Whichever way it closes, the check's clock then moves to now.
#include "app_export.h"

#include "models/centro_costo.h"
#include "platform/testable.h"
#include "services/cassa/centri_costo_service.h"
#include "widgets/vt_dialog.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

class QPushButton;
class QVBoxLayout;

// Shows the notice over contesto's window when there is anything new.
// Reading failures end it silently; a failure of the final clock write is
// not caught.
VT_APP_EXPORT QCoro::Task<void> mostraAvvisoVociNuove(QPointer<QWidget> contesto);

class VT_APP_EXPORT AvvisoVociNuove : public VtDialog {
    Q_OBJECT
public:
    AvvisoVociNuove(QWidget *contesto, QList<VoceDaClassificare> voci, QList<CentroCosto> centri);

    // The centre chosen for the item (by its VoceDaClassificare::chiave), or none.
    std::optional<QString> selezione(const QString &chiave) const;
    bool salvataggio() const { return m_salvataggio; }
    int _conProposta() const;

    // The user's choice on a row.
    void scegli(const QString &chiave, const QString &centroId);
    QCoro::Task<void> _assegna();
    QCoro::Task<void> _ricarica();

private:
    // One item named by its kind ("È arrivata una nuova fattura", "È arrivato
    // un nuovo incasso", "È arrivato un nuovo movimento"), else "Sono
    // arrivate <n> nuove voci".
    static QString _titolo(const QList<VoceDaClassificare> &voci);
    VT_TESTABLE(CentriAvvisoTest);
    VT_TESTABLE(CentriRegoleTest);
    // "Assegna <n> voce" for 1, else "Assegna <n> voci".
    static QString _testoAssegna(int n);
    const QList<VoceDaClassificare> &_voci() const { return m_voci; }
    bool toccata(const QString &chiave) const { return m_toccate.contains(chiave); }
    QPushButton *bottoneAssegna() const { return m_assegna; }
    QPushButton *bottonePiuTardi() const { return m_piuTardi; }
    void _ridisegna();
    void _aggiornaAzioni();
    QWidget *_riga(const VoceDaClassificare &voce);

    QList<CentroCosto> m_centri;
    CentriCostoService::Parole m_parole;
    QList<VoceDaClassificare> m_voci;
    QHash<QString, QString> m_selezione;
    QSet<QString> m_toccate;
    bool m_salvataggio = false;
    QVBoxLayout *m_righe = nullptr;
    QPushButton *m_piuTardi = nullptr;
    QPushButton *m_assegna = nullptr;
};
