/*
 * Implements the scripted device services as coroutines that never suspend, so each call has
 * finished its work by the time its task is returned. Calls read the public fields a test has set,
 * and most log their arguments before answering. Errors thrown in a body are kept in the task and
 * reach the caller when it awaits.
 */
#include "device_fakes.h"

#include "error.h"
#include "platform.h"

namespace {
// An empty code means no failure.
void maybeFail(const QString &code)
{
    if (!code.isEmpty())
        throw PlatformException(QStringLiteral("secure_storage"), code, QStringLiteral("portachiavi finto"));
}
} // namespace

QCoro::Task<std::optional<QString>> FakeKeychain::read(QString key)
{
    maybeFail(failWith);
    // Tells a missing key from one stored with an empty string, which value() alone would not.
    if (!entries.contains(key))
        co_return std::nullopt;
    co_return entries.value(key);
}

QCoro::Task<void> FakeKeychain::write(QString key, QString value)
{
    maybeFail(failWith);
    // Checked after failWith, whose code wins when both are set. remove() ignores this one.
    maybeFail(failWritesWith);
    entries.insert(key, value);
    co_return;
}

QCoro::Task<void> FakeKeychain::remove(QString key)
{
    maybeFail(failWith);
    entries.remove(key);
    co_return;
}

QCoro::Task<bool> FakeBiometrics::isDeviceSupported()
{
    co_return supported;
}

QCoro::Task<bool> FakeBiometrics::canCheckBiometrics()
{
    co_return canCheck;
}

QCoro::Task<QList<BiometricKind>> FakeBiometrics::availableBiometrics()
{
    co_return kinds;
}

QCoro::Task<bool> FakeBiometrics::authenticate(QString reason, BiometricPromptOptions options)
{
    // Logged before the throw, so failed prompts count too.
    reasons << reason;
    prompts << options;
    if (!errorCode.isEmpty())
        throw PlatformException(QStringLiteral("local_auth"), errorCode);
    co_return passes;
}

namespace {
// An empty queue and a queued nullopt both read as cancelled, but the second uses up its entry.
// With picks holding nullopt then a file, three calls give cancelled, the file, cancelled.
template <typename T>
std::optional<T> next(std::deque<std::optional<T>> &q)
{
    if (q.empty())
        return std::nullopt;
    std::optional<T> v = std::move(q.front());
    q.pop_front();
    return v;
}
} // namespace

QCoro::Task<std::optional<PickedFile>> FakeFileDialogs::pickFile(QString title, QStringList extensions)
{
    calls << Call{QStringLiteral("pick"), title, {}, extensions};
    co_return next(picks);
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveFile(QString title, QString suggestedName,
                                                              QStringList extensions)
{
    calls << Call{QStringLiteral("save"), title, suggestedName, extensions};
    co_return next(saves);
}

QCoro::Task<std::optional<PickedFile>> FakeFileDialogs::pickImage(QString title)
{
    calls << Call{QStringLiteral("image"), title, {}, imageExtensions()};
    // Takes from the same queue as pickFile(), so script both in call order.
    co_return next(picks);
}

QCoro::Task<bool> FakeUrlOpener::open(QUrl url, LaunchMode mode)
{
    opened << Opened{url, mode};
    // With inAppOpens false and opens true, an in-app attempt answers false and a retry in another
    // mode answers true; onOpen then runs once, though opened holds both.
    const bool answer = mode == LaunchMode::InAppBrowserView ? inAppOpens : opens;
    if (answer && onOpen)
        onOpen(url);
    co_return answer;
}

QCoro::Task<ShareResult> FakeShare::shareText(QString text, QString subject)
{
    texts << text;
    subjects << subject;
    co_return answer;
}

QCoro::Task<ShareResult> FakeShare::shareFiles(QList<SharedFile> files, QString subject)
{
    fileSets << files;
    // Shared with shareText(), so its indexes match fileSets only if no text was shared.
    subjects << subject;
    co_return answer;
}

namespace vt_test {

DeviceFakes installDeviceFakes()
{
    DeviceFakes f;
    Platform::setPreferences(f.preferences);
    Platform::setKeychain(f.keychain);
    Platform::setBiometrics(f.biometrics);
    Platform::setFileDialogs(f.fileDialogs);
    Platform::setClipboard(f.clipboard);
    Platform::setUrlOpener(f.urlOpener);
    Platform::setShare(f.share);
    Platform::setAppInfo(f.appInfo);
    // The copy points to the same fakes given to Platform, so a test can script them afterwards.
    return f;
}

} // namespace vt_test
