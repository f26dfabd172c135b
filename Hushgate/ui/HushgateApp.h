#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

#include "ProtectionState.h"

class AppDelegate;
class DataStoreManager;
class MenuBarContentView;
class ProtectionStateSource;
class QAction;
class QMenu;

// The application: a tray icon whose activation opens the window under it, with a menu to open the
// window or quit. Where no tray is available (or a popup cannot be placed, as under Wayland) the window is
// an ordinary one; which of the two is decided each time the window opens. Closing the window never
// quits; launching the program again brings the window back.
class HushgateApp : public QObject {
    Q_OBJECT
public:
    // The program: single-instance check, application set-up, delegate, store, tray icon and window;
    // returns the exit status.
    static int main(int argc, char** argv);

    // Needs a QApplication. The delegate's launch sequence runs once the event loop runs. Without a
    // protection source, the proxy and its redirect are probed as installed.
    HushgateApp(AppDelegate& delegate, DataStoreManager& store,
                std::unique_ptr<ProtectionStateSource> protection = nullptr, QObject* parent = nullptr);
    ~HushgateApp() override;

    MenuBarContentView& window() { return *window_; }
    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& trayMenu() { return *trayMenu_; }
    QAction& openAction() { return *openAction_; }
    QAction& quitAction() { return *quitAction_; }
    ProtectionStateSource& protection() { return *protection_; }
    // True when the window hangs from the tray icon as a popup (as decided when it last opened).
    bool usesPopup() const { return usesPopup_; }
    // The tray icon shows the warning variant.
    bool showsWarning() const { return showsWarning_; }

    // Replaces the question "is there a tray now?" (tests).
    void setTrayAvailability(std::function<bool()> available);

    void openWindow();
    // For a later launch of the program: the window comes forward, opened if need be.
    void bringForward(const QByteArray& activationToken);
    // Asks the delegate, then ends the event loop when it agrees.
    void terminate();

signals:
    // The delegate agreed to quit; the event loop ends next.
    void terminating();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void raiseWindow();
    void placePopup();
    void showProtectionState(const ProtectionState& state);
    void updateTrayIcon();
    void watchForTray();

    AppDelegate& delegate_;
    QSystemTrayIcon tray_;
    std::unique_ptr<QMenu> trayMenu_;
    QAction* openAction_;
    QAction* quitAction_;
    std::unique_ptr<MenuBarContentView> window_;
    std::unique_ptr<ProtectionStateSource> protection_;
    std::function<bool()> trayAvailable_;
    bool usesPopup_ = false;
    bool flagsChosen_ = false;
    bool showsWarning_ = false;
    bool trayWasAvailable_ = false;
    QElapsedTimer sinceHidden_;
    QTimer trayWatch_;
};
