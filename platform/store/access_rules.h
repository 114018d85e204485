#pragma once
// Who may read and write what, for every caller of the App's store (the
// local backend's elevated store skips them):
// - a signed-in user reads and writes only users/{own uid} and what lies
//   under it;
// - app_config/** is read-only (also before sign-in: the tax parameters
//   load at start-up);
// - a write must leave the keys of users/{uid} that only the backend writes
//   as they were (a merge that does not mention them passes);
// - vantoro_dm/{thread}: the chat between a client and the linked
//   accountant. The backend creates each thread and alone writes its
//   participants and state; only participants read the thread and its
//   messages; the App may add a message (its own, with the fields below),
//   add its own uid to a message's readBy, and merge the three last-message
//   fields into an active thread. Nothing is deleted. The collection itself
//   is never listed;
// - everything else, and everything while signed out, "permission-denied".
//
// The rules that depend on stored data (a thread's participants) read it
// through a Lookup; without one those paths are refused. The lists and caps
// below are the whole contract a server engine must carry over.
#include "../platform_export.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace dm_rules {
// Collection of the threads and sub-collection of their messages.
inline const QString kThreads = QStringLiteral("vantoro_dm");
inline const QString kMessages = QStringLiteral("messages");

// Thread fields only the backend writes.
inline const QString kParticipants = QStringLiteral("participants"); // list of uids who may read
inline const QString kState = QStringLiteral("stato");               // kStateActive or kStateClosed
inline const QString kStateActive = QStringLiteral("attivo");
inline const QString kStateClosed = QStringLiteral("chiuso");
inline const QString kClientUid = QStringLiteral("clienteUid");
inline const QString kAccountantUid = QStringLiteral("commercialistaUid");

// Thread fields the App may merge (lastSenderUid must be the caller,
// lastMessageAt the commit's server time).
inline const QString kLastMessageAt = QStringLiteral("lastMessageAt");
inline const QString kLastMessagePreview = QStringLiteral("lastMessagePreview");
inline const QString kLastSenderUid = QStringLiteral("lastSenderUid");

// Message fields.
inline const QString kSenderUid = QStringLiteral("senderUid");
inline const QString kSenderName = QStringLiteral("senderName");
inline const QString kText = QStringLiteral("text");
inline const QString kAttachmentUrl = QStringLiteral("attachmentUrl");
inline const QString kAttachmentName = QStringLiteral("attachmentName");
inline const QString kCreatedAt = QStringLiteral("createdAt");
inline const QString kReadBy = QStringLiteral("readBy");

// Caps, in characters.
constexpr int kTextMax = 4000;
constexpr int kPreviewMax = 160;
constexpr int kSenderNameMax = 200;

VT_PLATFORM_EXPORT const QStringList &appThreadKeys();
VT_PLATFORM_EXPORT const QStringList &messageKeys();

// Whether preview is what a thread may show of the message text: the text
// itself, or a non-empty beginning of it followed by "…".
VT_PLATFORM_EXPORT bool isPreviewOf(const QString &preview, const QString &text);
} // namespace dm_rules

class VT_PLATFORM_EXPORT AccessRules {
public:
    // A stored document's data now; nothing when it does not exist.
    using Lookup = std::function<std::optional<QVariantMap>(const QString &documentPath)>;

    // What a write is checked against besides its own before and after.
    struct WriteContext {
        Lookup lookup;
        // The commit's server time (what a server-timestamp sentinel becomes).
        std::function<QDateTime()> requestTime;
        // The documents the commit creates, by path: a thread's last-message
        // fields are checked against the message written with them.
        QHash<QString, QVariantMap> created;
    };

    // The keys of users/{uid} written only by the backend: the customer
    // code, the e-invoicing sandbox flag, the external invoicing-service
    // link and the accountant-link fields.
    static const QStringList &backendOnlyUserKeys();

    // path: a document or a collection; uid empty when signed out.
    static bool mayRead(const QString &uid, const QString &path, const Lookup &lookup = {});
    // Whether the document's path may be written at all; what the write
    // does is checked by allowsWrite.
    static bool mayWrite(const QString &uid, const QString &documentPath);
    // The whole write rule: turning before into after (nullopt: no document).
    static bool allowsWrite(const QString &uid, const QString &documentPath, const std::optional<QVariantMap> &before,
                            const std::optional<QVariantMap> &after, const WriteContext &context = {});
    // Whether a write turning before into after (nullopt: no document)
    // leaves the backend-only keys as they were; true off users/{uid}.
    static bool keepsBackendKeys(const QString &documentPath, const std::optional<QVariantMap> &before,
                                 const std::optional<QVariantMap> &after);
    // Whether a change of this document can change who may read the paths
    // under it (a thread's participants): live listeners below it are
    // checked again.
    static bool governsAccessBelow(const QString &documentPath);

    // The same, throwing "permission-denied".
    static void checkRead(const QString &uid, const QString &path, const Lookup &lookup = {});
    static void checkWrite(const QString &uid, const QString &documentPath, const std::optional<QVariantMap> &before,
                           const std::optional<QVariantMap> &after, const WriteContext &context = {});
};
