#pragma once

#include <QString>

#include <optional>

// The application's login item as an XDG autostart entry, com.tarnwick.hushgate.desktop. The entry in
// effect is the first found in $XDG_CONFIG_HOME/autostart, then $XDG_CONFIG_DIRS/*/autostart; it is
// enabled when found and not marked Hidden=true.
class LoginItem {
public:
    enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    inline static const QString entryName = QStringLiteral("com.tarnwick.hushgate.desktop");

    // The running program, started at login.
    static LoginItem mainApp();
    explicit LoginItem(QString executablePath) : executablePath_(std::move(executablePath)) {}

    Status status() const;
    // Writes the user's entry. On failure returns the reason.
    std::optional<QString> registerItem() const;
    // Removes the user's entry, or hides a system-wide one. On failure returns the reason.
    std::optional<QString> unregisterItem() const;

    static QString userEntryPath();
    const QString& executablePath() const { return executablePath_; }

private:
    QString executablePath_;
};

// Pure text rules of desktop entries.
namespace DesktopEntry {
// The autostart entry that starts the program at executablePath.
QByteArray autostartEntry(const QString& executablePath, bool hidden = false);
// The Exec= value for one program path: quoted and escaped as desktop entries require.
QString execValue(const QString& executablePath);
// True when the entry's [Desktop Entry] group says Hidden=true.
bool isHidden(const QByteArray& entryText);
}  // namespace DesktopEntry
