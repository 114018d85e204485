#pragma once
// "Come ho letto il file": how a bank statement was read (the columns, how
// the sign was told, the first rows), and what the user changes of it: the
// role of each column and what the amounts without a sign are. When the
// file is silent it says why and waits for the answer before anything is
// paired.
#include "app_export.h"

#include "services/cassa/estratto_conto_import_service.h"
#include "widgets/vt_dialog.h"

#include <QList>

class QLabel;
class QPushButton;
class VtSegmenti;
template <typename T>
class VtScelta;

class VT_APP_EXPORT RiconciliazioneDialogLettura : public VtDialog {
    Q_OBJECT
public:
    // primi: the first movements as read now. It closes with the choice's
    // text (SceltaLettura::json) or with nothing.
    RiconciliazioneDialogLettura(QWidget *contesto, const LetturaEstratto &lettura,
                                 const QList<MovimentoBancario> &primi);

    // The roles and the choice as they stand in the dialog.
    SceltaLettura scelta() const;
    // Why the choice cannot be read yet; empty when it can.
    static QString problema(const SceltaLettura &s);

private:
    void aggiorna();

    QList<VtScelta<RuoloColonna> *> m_ruoli;
    VtSegmenti *m_senzaSegno = nullptr;
    QLabel *m_problema = nullptr;
    QPushButton *m_leggi = nullptr;
    QList<RuoloColonna> m_base; // the roles of the columns not shown
};
