#pragma once
// The objects and account-callable migrations (004_*) loaded into a test
// database of PgTestCluster, unless the cluster loaded them already.
#include "pg_test_cluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

inline QString pgSrvSqlDir()
{
    // This header sits in tests/platform/pg_store/; a compiler cache may have
    // made its path relative to the build folder, which holds tests/<program>.
    QString here = QStringLiteral(__FILE__);
    if (QFileInfo(here).isRelative())
        here = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).filePath(here);
    return QDir(QFileInfo(here).absolutePath() + QStringLiteral("/../../../platform/store/pg/sql")).absolutePath();
}

inline void pgSrvLoadSchema(const QString &db)
{
    PgTestCluster &cluster = PgTestCluster::instance();
    if (cluster.superuser(db, QStringLiteral("SELECT to_regclass('vt.objects') IS NOT NULL")) == QStringList{QStringLiteral("t")})
        return;
    const QDir dir(pgSrvSqlDir());
    const QStringList files = dir.entryList({QStringLiteral("004_*.sql")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        throw std::runtime_error("migrazioni 004 non trovate in " + dir.absolutePath().toStdString());
    for (const QString &file : files) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("migrazione non leggibile: " + f.fileName().toStdString());
        cluster.superuser(db, QString::fromUtf8(f.readAll()));
    }
}
