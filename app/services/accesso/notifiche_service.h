#pragma once
// The backend's short messages to the user (users/{uid}/notifiche, one
// document per message, created by the backend; on the desktop the
// overdue invoices and close deadlines by avvisi_service): listed newest
// first, counted while unread and marked read. Here only letta = true is
// written.
#include "app_export.h"
#include "stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class CollectionReference;
class DocumentSnapshot;

struct VT_APP_EXPORT NotificaItem {
    QString id;
    QString titolo; // "Notifica" when missing
    QString corpo;
    QString tipo;
    bool letta = false; // only a stored true counts as read
    std::optional<QDateTime> createdAt;

    static NotificaItem fromDoc(const DocumentSnapshot &doc);
    static NotificaItem fromMap(const QString &id, const QVariantMap &m);
    bool operator==(const NotificaItem &) const = default;
};

class VT_APP_EXPORT NotificheService {
public:
    static constexpr int kLimite = 100;

    static NotificheService &instance();

    // Newest first, at most kLimite; with nobody signed in a stream that
    // ends at once without values.
    Stream<QList<NotificaItem>> watch() const;
    // The documents whose letta is false (no limit).
    Stream<int> countNonLette() const;
    QCoro::Task<void> segnaLetta(QString id) const;
    // One batch over what is unread now; writes nothing when nothing is.
    QCoro::Task<void> segnaTutteLette() const;

private:
    NotificheService() = default;
    std::optional<CollectionReference> _col() const;
};
