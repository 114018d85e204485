#pragma once
// The desktop engines of the device services. Only the host (and tests of
// these engines) include this header; App reaches them through Platform.
#include "app_info.h"
#include "biometrics.h"
#include "clipboard.h"
#include "file_dialogs.h"
#include "keychain.h"
#include "preferences.h"
#include "share.h"
#include "url_opener.h"

#include <memory>

class QSettings;

// QSettings in the user's configuration folder.
class VT_PLATFORM_EXPORT SettingsPreferences : public Preferences {
public:
    // Empty file: the application's default settings file.
    explicit SettingsPreferences(const QString &file = {});
    ~SettingsPreferences() override;
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

// The system keychain through qtkeychain, with its plain-text fallback off.
class VT_PLATFORM_EXPORT SystemKeychain : public Keychain {
public:
    explicit SystemKeychain(QString service = QStringLiteral("Vantoro"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};

// No biometric hardware is reachable on a Linux desktop.
class VT_PLATFORM_EXPORT UnavailableBiometrics : public Biometrics {
public:
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<QList<BiometricKind>> availableBiometrics() override;
    QCoro::Task<bool> authenticate(QString reason, BiometricPromptOptions options) override;
};

// QFileDialog, opened window-modal over the active window and awaited.
class VT_PLATFORM_EXPORT DesktopFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList extensions) override;
    QCoro::Task<std::optional<PickedFile>> pickImage(QString title) override;
};

class VT_PLATFORM_EXPORT DesktopClipboard : public Clipboard {
public:
    void setText(const QString &text) override;
    QString text() const override;
};

// QDesktopServices; the in-app mode opens the external browser.
class VT_PLATFORM_EXPORT DesktopUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url, LaunchMode mode = LaunchMode::PlatformDefault) override;
};

// Text to the clipboard, files through the registered save dialog.
class VT_PLATFORM_EXPORT DesktopShare : public Share {
public:
    QCoro::Task<ShareResult> shareText(QString text, QString subject) override;
    QCoro::Task<ShareResult> shareFiles(QList<SharedFile> files, QString subject) override;
};

// The version the build was packaged with.
class VT_PLATFORM_EXPORT PackagedAppInfo : public AppInfo {
public:
    QString version() const override;
};
