#pragma once
// The native file dialogs: open one file (its bytes read), choose where to
// save, and the image picker (on the desktop a file dialog of images; there
// is no camera). Cancelling answers nothing. A file that cannot be read
// throws PlatformException with plugin "file_picker" and code "read-failed".
#include "../platform_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

struct PickedFile {
    QString name; // file name with extension, no folder
    QString path;
    QByteArray bytes;
};

class VT_PLATFORM_EXPORT FileDialogs {
public:
    virtual ~FileDialogs();
    // extensions: lower case without the dot; empty means any file.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) = 0;
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                         QStringList extensions) = 0;
    virtual QCoro::Task<std::optional<PickedFile>> pickImage(QString title) = 0;

    // The extensions the image picker accepts.
    static QStringList imageExtensions();
};
