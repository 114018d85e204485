/*
 * Decides reads and writes from the caller's uid, the path's segments and, for chat threads, the
 * stored thread fetched through the Lookup. dmTarget sorts the path: chat paths go to the
 * participant and message checks, the others to ownsPath and keepsBackendKeys. mayWrite judges the
 * path alone; allowsWrite then compares the document before and after. checkRead and checkWrite
 * turn a refusal into a raised permission-denied. Nothing is kept between calls but constant key
 * lists.
 */
#include "access_rules.h"

#include "store_error.h"
#include "store_values.h"

namespace {

// users/{uid} itself or below it.
bool ownsPath(const QString &uid, const QStringList &segments)
{
    // Whole segments are compared, so uid "ab" does not own users/abc. The empty uid is refused
    // first, since the path "users/" splits into "users" and an empty segment that would match it.
    return !uid.isEmpty() && segments.size() >= 2 && segments.at(0) == QLatin1String("users") && segments.at(1) == uid;
}

bool isUserDocument(const QStringList &segments)
{
    return segments.size() == 2 && segments.at(0) == QLatin1String("users");
}

[[noreturn]] void denied(const QString &what, const QString &path)
{
    store_error::raise(QStringLiteral("permission-denied"),
                       QStringLiteral("Permesso negato: %1 di «%2» non consentita.").arg(what, path));
}

// Equality is judged on the encoded form, not by QVariant's own comparison; each value is wrapped
// in a one-key map because encode works on a map.
bool sameStoredValue(const QVariant &a, const QVariant &b)
{
    const QString k = QStringLiteral("v");
    return store_values::encode({{k, a}}) == store_values::encode({{k, b}});
}

// Whether a and b hold the same value under key (absent on both counts as same).
bool sameStoredKey(const QVariantMap &a, const QVariantMap &b, const QString &key)
{
    const auto ai = a.constFind(key);
    const auto bi = b.constFind(key);
    // A key present on one side only is a difference, even when its value is null.
    if ((ai == a.cend()) != (bi == b.cend()))
        return false;
    return ai == a.cend() || sameStoredValue(ai.value(), bi.value());
}

// The type itself is tested, because toString would also turn a number into text and let it pass.
bool isDmText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

// ---- the chat threads ---------------------------------------------------

enum class DmPath { none, collection, thread, messages, message };

struct DmTarget {
    DmPath kind = DmPath::none;
    QString threadPath;
};

// "vantoro_dm/t1/messages/m1" gives kind message with threadPath "vantoro_dm/t1". Any other shape
// below a thread keeps kind none; its first segment is not "users", so ownsPath then refuses it.
DmTarget dmTarget(const QStringList &s)
{
    DmTarget t;
    if (s.isEmpty() || s.at(0) != dm_rules::kThreads)
        return t;
    if (s.size() == 1) {
        t.kind = DmPath::collection;
        return t;
    }
    t.threadPath = s.at(0) + QLatin1Char('/') + s.at(1);
    if (s.size() == 2)
        t.kind = DmPath::thread;
    else if (s.size() == 3 && s.at(2) == dm_rules::kMessages)
        t.kind = DmPath::messages;
    else if (s.size() == 4 && s.at(2) == dm_rules::kMessages)
        t.kind = DmPath::message;
    return t;
}

bool isParticipant(const QString &uid, const QVariantMap &thread)
{
    // Without this, an empty entry in the list would match a signed-out caller.
    if (uid.isEmpty())
        return false;
    const QVariant p = thread.value(dm_rules::kParticipants);
    if (p.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant &v : p.toList())
        if (isDmText(v) && v.toString() == uid)
            return true;
    return false;
}

bool isDmThreadActive(const QVariantMap &thread)
{
    const QVariant s = thread.value(dm_rules::kState);
    return isDmText(s) && s.toString() == dm_rules::kStateActive;
}

// Nothing comes back without a lookup, for a path outside the threads, or when the thread does not
// exist; callers take each case as a refusal.
std::optional<QVariantMap> threadOf(const DmTarget &t, const AccessRules::Lookup &lookup)
{
    if (!lookup || t.threadPath.isEmpty())
        return std::nullopt;
    return lookup(t.threadPath);
}

// Demands exact equality, so requestTime must return the very time already put in the document. A
// context without requestTime refuses the write.
bool isServerTime(const QVariant &v, const AccessRules::WriteContext &ctx)
{
    return v.typeId() == QMetaType::QDateTime && ctx.requestTime && v.toDateTime() == ctx.requestTime();
}

bool isNullOrAbsent(const QVariantMap &m, const QString &key)
{
    const auto it = m.constFind(key);
    return it == m.cend() || it.value().isNull();
}

// A message as the App may create it: its own, with a real text, no
// attachment, read by its sender only, stamped with the server time.
bool isNewMessage(const QString &uid, const QVariantMap &m, const AccessRules::WriteContext &ctx)
{
    // A key outside the list refuses the whole message, so a new message field must also be added
    // to messageKeys.
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        if (!dm_rules::messageKeys().contains(it.key()))
            return false;
    const QVariant sender = m.value(dm_rules::kSenderUid);
    if (!isDmText(sender) || sender.toString() != uid)
        return false;
    const QVariant text = m.value(dm_rules::kText);
    // Blankness is tested on the trimmed text, the cap on the text as sent: 4000 characters pass
    // and 4001 do not, surrounding spaces included.
    if (!isDmText(text) || text.toString().trimmed().isEmpty() || text.toString().size() > dm_rules::kTextMax)
        return false;
    const QVariant name = m.value(dm_rules::kSenderName);
    // The sender's name is optional: absent or null passes, anything else must be text within the
    // cap.
    if (!name.isNull() && (!isDmText(name) || name.toString().size() > dm_rules::kSenderNameMax))
        return false;
    if (!isNullOrAbsent(m, dm_rules::kAttachmentUrl) || !isNullOrAbsent(m, dm_rules::kAttachmentName))
        return false;
    const QVariant readBy = m.value(dm_rules::kReadBy);
    // The list must hold the sender's uid and nothing else: nobody can be marked as a reader in
    // advance.
    if (readBy.typeId() != QMetaType::QVariantList || !sameStoredValue(readBy, QVariantList{uid}))
        return false;
    return isServerTime(m.value(dm_rules::kCreatedAt), ctx);
}

// The only change of a stored message: the caller's uid added to readBy.
bool isReadMark(const QString &uid, const QVariantMap &before, const QVariantMap &after)
{
    // The keys of both sides are joined so that a removed field is compared as well as an added
    // one.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    for (const QString &k : std::as_const(keys))
        if (k != dm_rules::kReadBy && !sameStoredKey(before, after, k))
            return false;
    // With every other key already found equal, an equal readBy means the write changes nothing,
    // and it passes.
    if (sameStoredKey(before, after, dm_rules::kReadBy))
        return true;
    const QVariant b = before.value(dm_rules::kReadBy);
    QVariantList expected;
    // A missing or null readBy counts as an empty list; a value of another type cannot be extended
    // and is refused.
    if (b.isValid() && !b.isNull()) {
        if (b.typeId() != QMetaType::QVariantList)
            return false;
        expected = b.toList();
    }
    for (const QVariant &v : std::as_const(expected))
        if (isDmText(v) && v.toString() == uid)
            return false; // already there: nothing may change
    // The new list must be the old one with the uid at its end: when "c" reads a message holding
    // ["a", "b"], only ["a", "b", "c"] passes.
    expected.append(uid);
    return sameStoredValue(after.value(dm_rules::kReadBy), expected);
}

// A message of this thread that the commit creates, by the caller, whose
// text the preview shows.
bool previewsNewMessage(const QString &uid, const QString &threadPath, const QString &preview,
                        const AccessRules::WriteContext &ctx)
{
    const QString messages = threadPath + QStringLiteral("/messages/");
    for (auto it = ctx.created.cbegin(); it != ctx.created.cend(); ++it) {
        // Only direct children of messages count: a path with a further slash after the message id
        // is skipped.
        if (!it.key().startsWith(messages) || it.key().indexOf(QLatin1Char('/'), messages.size()) >= 0)
            continue;
        const QVariant sender = it.value().value(dm_rules::kSenderUid);
        const QVariant text = it.value().value(dm_rules::kText);
        if (isDmText(sender) && sender.toString() == uid && isDmText(text) &&
            dm_rules::isPreviewOf(preview, text.toString()))
            return true;
    }
    return false;
}

// A merge into an active thread touching only the last-message fields,
// written with the message they show.
bool isThreadMerge(const QString &uid, const QString &threadPath, const QVariantMap &before, const QVariantMap &after,
                   const AccessRules::WriteContext &ctx)
{
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    bool touched = false;
    for (const QString &k : std::as_const(keys)) {
        if (sameStoredKey(before, after, k))
            continue;
        if (!dm_rules::appThreadKeys().contains(k))
            return false;
        touched = true;
    }
    // A merge that changes no value passes even in a closed thread, as the state is looked at only
    // below.
    if (!touched)
        return true;
    if (!isDmThreadActive(before))
        return false;
    // All three fields are checked as they stand after the merge, not only the changed ones.
    // Updating the preview alone therefore fails unless lastMessageAt also equals this commit's
    // time.
    const QVariant sender = after.value(dm_rules::kLastSenderUid);
    const QVariant preview = after.value(dm_rules::kLastMessagePreview);
    return isDmText(sender) && sender.toString() == uid && isDmText(preview) &&
           preview.toString().size() <= dm_rules::kPreviewMax &&
           isServerTime(after.value(dm_rules::kLastMessageAt), ctx) &&
           previewsNewMessage(uid, threadPath, preview.toString(), ctx);
}

bool allowsDmWrite(const QString &uid, const DmTarget &t, const std::optional<QVariantMap> &before,
                   const std::optional<QVariantMap> &after, const AccessRules::WriteContext &ctx)
{
    // Order matters from here on: once both missing and deleted documents are dealt with, after
    // can be dereferenced without another test.
    if (!before && !after)
        return true; // a delete of nothing changes nothing
    if (!after)
        return false; // no deletes
    if (t.kind == DmPath::thread) {
        // Threads are created by the backend only.
        return before && isParticipant(uid, *before) && isThreadMerge(uid, t.threadPath, *before, *after, ctx);
    }
    // Only message paths get here, since mayWrite lets through no other chat kind. The message
    // itself does not name the participants, so they are read from the parent thread.
    const auto thread = threadOf(t, ctx.lookup);
    if (!thread || !isParticipant(uid, *thread))
        return false;
    // The active state is required only for a new message: in a closed thread participants can
    // still mark messages as read.
    if (!before)
        return isDmThreadActive(*thread) && isNewMessage(uid, *after, ctx);
    return isReadMark(uid, *before, *after);
}

} // namespace

namespace dm_rules {

const QStringList &appThreadKeys()
{
    static const QStringList keys{kLastMessageAt, kLastMessagePreview, kLastSenderUid};
    return keys;
}

const QStringList &messageKeys()
{
    static const QStringList keys{kSenderUid, kSenderName, kText, kAttachmentUrl, kAttachmentName, kCreatedAt, kReadBy};
    return keys;
}

// For the text "Buongiorno", "Buon…" is a preview, while "Buongiorno…" is not: the part before the
// ellipsis must be shorter than the text. A lone "…" passes only when the text is exactly that.
bool isPreviewOf(const QString &preview, const QString &text)
{
    if (preview == text)
        return true;
    const QChar ellissi(0x2026);
    if (!preview.endsWith(ellissi))
        return false;
    const QStringView inizio = QStringView(preview).chopped(1);
    return !inizio.isEmpty() && text.size() > inizio.size() && QStringView(text).startsWith(inizio);
}

} // namespace dm_rules

const QStringList &AccessRules::backendOnlyUserKeys()
{
    static const QStringList keys{
        QStringLiteral("codiceCliente"),
        QStringLiteral("openapiSandbox"),
        QStringLiteral("fic"),
        QStringLiteral("dmIdCommercialista"),
        QStringLiteral("commercialistaUid"),
        QStringLiteral("commercialistaName"),
        QStringLiteral("clienti"),
        QStringLiteral("commercialistiPassati"),
    };
    return keys;
}

// app_config is answered before the uid is looked at, which is what makes it readable while signed
// out. Chat paths follow, and ownsPath settles the rest.
bool AccessRules::mayRead(const QString &uid, const QString &path, const Lookup &lookup)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.first() == QLatin1String("app_config"))
        return true;
    const DmTarget dm = dmTarget(segments);
    if (dm.kind == DmPath::thread || dm.kind == DmPath::messages || dm.kind == DmPath::message) {
        const auto thread = threadOf(dm, lookup);
        return thread && isParticipant(uid, *thread);
    }
    if (dm.kind != DmPath::none)
        return false;
    return ownsPath(uid, segments);
}

// For chat paths this asks only for a signed-in caller: membership needs stored data, so a true
// here is not yet a permission.
bool AccessRules::mayWrite(const QString &uid, const QString &documentPath)
{
    const QStringList segments = documentPath.split(QLatin1Char('/'));
    const DmTarget dm = dmTarget(segments);
    if (dm.kind == DmPath::thread || dm.kind == DmPath::message)
        return !uid.isEmpty();
    return ownsPath(uid, segments);
}

bool AccessRules::allowsWrite(const QString &uid, const QString &documentPath, const std::optional<QVariantMap> &before,
                              const std::optional<QVariantMap> &after, const WriteContext &context)
{
    if (!mayWrite(uid, documentPath))
        return false;
    const DmTarget dm = dmTarget(documentPath.split(QLatin1Char('/')));
    if (dm.kind != DmPath::none)
        return allowsDmWrite(uid, dm, before, after, context);
    return keepsBackendKeys(documentPath, before, after);
}

bool AccessRules::keepsBackendKeys(const QString &documentPath, const std::optional<QVariantMap> &before,
                                   const std::optional<QVariantMap> &after)
{
    // Documents below users/{uid} may use the same key names freely; only the user document itself
    // is compared.
    if (!isUserDocument(documentPath.split(QLatin1Char('/'))))
        return true;
    // A missing document is compared as an empty one. Creating a user document with a reserved key
    // is thus refused, and so is deleting one that holds such a key.
    const QVariantMap none;
    const QVariantMap &b = before ? *before : none;
    const QVariantMap &a = after ? *after : none;
    for (const QString &key : backendOnlyUserKeys()) {
        if (!sameStoredKey(b, a, key))
            return false;
    }
    return true;
}

bool AccessRules::governsAccessBelow(const QString &documentPath)
{
    return dmTarget(documentPath.split(QLatin1Char('/'))).kind == DmPath::thread;
}

void AccessRules::checkRead(const QString &uid, const QString &path, const Lookup &lookup)
{
    if (!mayRead(uid, path, lookup))
        denied(QStringLiteral("lettura"), path);
}

void AccessRules::checkWrite(const QString &uid, const QString &documentPath, const std::optional<QVariantMap> &before,
                             const std::optional<QVariantMap> &after, const WriteContext &context)
{
    // The order picks the message: path first, then reserved fields. allowsWrite repeats both
    // tests, so the last refusal is reached only by chat writes that break the thread or message
    // rules.
    if (!mayWrite(uid, documentPath))
        denied(QStringLiteral("scrittura"), documentPath);
    if (!keepsBackendKeys(documentPath, before, after))
        denied(QStringLiteral("modifica dei campi riservati al servizio"), documentPath);
    if (!allowsWrite(uid, documentPath, before, after, context))
        denied(QStringLiteral("scrittura"), documentPath);
}
