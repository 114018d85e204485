#pragma once
// Fakes of the device services for tests: no real keychain, browser,
// dialogs or clipboard. Each records what it was asked and answers what the
// test scripted. vt_test::installDeviceFakes() registers a fresh set.
#include "device/app_info.h"
#include "device/biometrics.h"
#include "device/clipboard.h"
#include "device/file_dialogs.h"
#include "device/keychain.h"
#include "device/preferences.h"
#include "device/share.h"
#include "device/url_opener.h"

#include <QList>
#include <QMap>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class FakePreferences : public Preferences {
public:
    QVariant value(const QString &key) const override { return values.value(key); }
    void setValue(const QString &key, const QVariant &v) override { values.insert(key, v); }
    void remove(const QString &key) override { values.remove(key); }
    QMap<QString, QVariant> values;
};

class FakeKeychain : public Keychain {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QMap<QString, QString> entries;
    // Every operation fails with this code of "secure_storage" ("unavailable" ...).
    QString failWith;
    // Only writes fail.
    QString failWritesWith;
};

class FakeBiometrics : public Biometrics {
public:
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<QList<BiometricKind>> availableBiometrics() override;
    QCoro::Task<bool> authenticate(QString reason, BiometricPromptOptions options) override;

    bool supported = true;
    bool canCheck = true;
    QList<BiometricKind> kinds{BiometricKind::Fingerprint};
    bool passes = true;
    // authenticate() throws "local_auth/<code>" when set ("NotEnrolled" ...).
    QString errorCode;
    QStringList reasons;
    QList<BiometricPromptOptions> prompts;
};

class FakeFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList extensions) override;
    QCoro::Task<std::optional<PickedFile>> pickImage(QString title) override;

    // Scripted answers, used in order; an empty queue answers "cancelled".
    std::deque<std::optional<PickedFile>> picks;
    std::deque<std::optional<QString>> saves;

    struct Call {
        QString kind; // "pick", "save", "image"
        QString title;
        QString suggestedName;
        QStringList extensions;
    };
    QList<Call> calls;
};

class FakeClipboard : public Clipboard {
public:
    void setText(const QString &t) override
    {
        m_text = t;
        ++writes;
    }
    QString text() const override { return m_text; }
    int writes = 0;

private:
    QString m_text;
};

class FakeUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url, LaunchMode mode = LaunchMode::PlatformDefault) override;

    struct Opened {
        QUrl url;
        LaunchMode mode;
    };
    QList<Opened> opened;
    // Answer for the in-app mode and for every other mode.
    bool inAppOpens = true;
    bool opens = true;
    // Called with each opened link (a test can follow it, e.g. a sign-in page).
    std::function<void(QUrl)> onOpen;
};

class FakeShare : public Share {
public:
    QCoro::Task<ShareResult> shareText(QString text, QString subject) override;
    QCoro::Task<ShareResult> shareFiles(QList<SharedFile> files, QString subject) override;

    QStringList texts;
    QList<QList<SharedFile>> fileSets;
    QStringList subjects;
    ShareResult answer = ShareResult::Saved;
};

class FakeAppInfo : public AppInfo {
public:
    QString version() const override { return packaged; }
    QString packaged = QStringLiteral("1.0.0");
};

namespace vt_test {

struct DeviceFakes {
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();
    std::shared_ptr<FakeFileDialogs> fileDialogs = std::make_shared<FakeFileDialogs>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<FakeShare> share = std::make_shared<FakeShare>();
    std::shared_ptr<FakeAppInfo> appInfo = std::make_shared<FakeAppInfo>();
};

// Registers a fresh set of fakes in Platform and returns them.
DeviceFakes installDeviceFakes();

} // namespace vt_test
