#pragma once
// What a page shows when the data it needs could not be read: a cloud-off
// icon, a title, a short text, the error's detail in small type and a
// "Riprova" button (plus, when given, one more way out). A page never stays
// on a progress indicator that will not end.
#include "app_export.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

class QPushButton;

class VT_APP_EXPORT ErroreCaricamento : public QWidget {
    Q_OBJECT
public:
    ErroreCaricamento(const QString &titolo, const QString &testo, const QString &dettaglio,
                      std::function<void()> onRiprova, QWidget *parent = nullptr);

    // What the detail line says: the error as the user reads it (its
    // Italian message, or the sentence of its code), never an internal mark.
    static QString dettaglio(const std::exception &e);

    // A text button under "Riprova" ("erroreCaricamentoAltro").
    QPushButton *aggiungiAzione(const QString &etichetta, std::function<void()> onTap);
};
