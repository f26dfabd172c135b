#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class AppDelegate;
class DataStoreManager;
class MenuBarContentView;

// The application: a tray icon whose activation opens the window under it. Where no tray is available
// (or a popup cannot be placed, as under Wayland) the window is an ordinary one, so the program stays
// usable. Closing the window never quits; the quit button ends the program at once.
class HushgateApp : public QObject {
    Q_OBJECT
public:
    // The program: application set-up, delegate, store, tray icon and window; returns the exit status.
    static int main(int argc, char** argv);

    // Needs a QApplication. The delegate's launch sequence runs once the event loop runs.
    HushgateApp(AppDelegate& delegate, DataStoreManager& store, QObject* parent = nullptr);
    ~HushgateApp() override;

    MenuBarContentView& window() { return *window_; }
    QSystemTrayIcon& trayIcon() { return tray_; }
    // True when the window hangs from the tray icon as a popup.
    bool usesPopup() const { return usesPopup_; }

    void openWindow();
    // Asks the delegate, then ends the event loop when it agrees.
    void terminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void placePopup();

    AppDelegate& delegate_;
    QSystemTrayIcon tray_;
    std::unique_ptr<MenuBarContentView> window_;
    bool usesPopup_;
    QElapsedTimer sinceHidden_;
};
