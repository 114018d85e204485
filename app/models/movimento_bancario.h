#pragma once
// One movement of a bank statement as the bank lists it: read from the file
// the user picked, never stored.
#include "app_export.h"

#include <QDate>
#include <QString>

struct VT_APP_EXPORT MovimentoBancario {
    QDate data;          // local calendar date
    double importo = 0;  // positive for money in, negative for money out; never 0
    QString descrizione; // on one line, may be empty

    bool operator==(const MovimentoBancario &) const = default;
};
// Moved in memory as it is: a list of a million movements grows without
// copying each one.
Q_DECLARE_TYPEINFO(MovimentoBancario, Q_RELOCATABLE_TYPE);
