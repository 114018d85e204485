#pragma once
// While a screen waits for a view the store is rebuilding (the first start
// after an update), the window shows the kit's progress dialog with how far
// the rebuild is ("Aggiorno i tuoi dati… n di N") instead of a figure from
// a view not complete yet; it closes once nothing waits any longer.
#include "app_export.h"
#include "widgets/import_progress.h"

#include <QObject>
#include <QPointer>

class QWidget;

class VT_APP_EXPORT AggiornamentoDati : public QObject {
    Q_OBJECT
public:
    // finestra: any widget of the window to cover; the object lives as long as it.
    explicit AggiornamentoDati(QWidget *finestra);

    // The text of the dialog's progress: "Aggiorno i tuoi dati… 1.200 di 20.000".
    static QString testo(qint64 fatti, qint64 totale);
    ProgressDialog *dialogo() const { return m_dialogo; }

private:
    void aggiorna();

    QWidget *m_finestra;
    QPointer<ProgressDialog> m_dialogo;
};
