#pragma once
// What a reader of invoice files made of one file: the payload of every
// invoice it read, in order, and each file of an archive it did not read,
// named with its reason. Nothing read and no file named: motivo says why
// the file itself gave nothing (empty when the reader cannot say).
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

struct CorpiFatturaPa {
    QList<QVariantMap> corpi;
    QStringList nonLetti; // "fattura_4.xml: il file è incompleto"
    QString motivo;
};
