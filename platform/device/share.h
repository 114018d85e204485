#pragma once
// The share sheet. The desktop has none: a text goes to the clipboard, files
// go through the save dialog, one by one.
#include "../platform_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

struct SharedFile {
    QByteArray bytes;
    QString mimeType;
    QString name;
};

enum class ShareResult { Saved, Copied, Dismissed };

class VT_PLATFORM_EXPORT Share {
public:
    virtual ~Share();
    virtual QCoro::Task<ShareResult> shareText(QString text, QString subject) = 0;
    // Saved when at least one file was written; Dismissed when every save was cancelled.
    virtual QCoro::Task<ShareResult> shareFiles(QList<SharedFile> files, QString subject) = 0;
};
