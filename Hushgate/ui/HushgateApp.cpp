#include "HushgateApp.h"

#include "AddDomainView.h"
#include "AppDelegate.h"
#include "DataStoreManager.h"
#include "LinuxProtectionStateSource.h"
#include "MenuBarContentView.h"
#include "PopupPlacement.h"
#include "SingleInstance.h"
#include "StatusHeaderView.h"
#include "TrayClickRule.h"
#include "TrayIconArt.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace {

// How often a panel that comes up later is looked for (a session bus call where trays are D-Bus ones).
constexpr auto kTrayWatchInterval = std::chrono::seconds(30);

bool isWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

int HushgateApp::main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Hushgate"));
    QApplication application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Hushgate"));
    // Wayland's application id and X11's class hint: docks find the installed desktop file by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tarnwick.hushgate"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // A second launch only brings the running copy's window forward: one writer to the store.
    SingleInstance instance(SingleInstance::defaultServerName());
    if (instance.handOff(SingleInstance::launchToken())) return 0;
    instance.listen();

    AppDelegate delegate;
    // The store opens here at the latest; a store that cannot be opened ends the program.
    DataStoreManager& store = DataStoreManager::shared();
    HushgateApp app(delegate, store);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &HushgateApp::bringForward);
    return QApplication::exec();
}

HushgateApp::HushgateApp(AppDelegate& delegate, DataStoreManager& store,
                         std::unique_ptr<ProtectionStateSource> protection, QObject* parent)
    : QObject(parent),
      delegate_(delegate),
      trayMenu_(std::make_unique<QMenu>()),
      window_(std::make_unique<MenuBarContentView>(store.mainContext(), delegate.hostsFileService(),
                                                   delegate.dnsProfileService())),
      protection_(protection ? std::move(protection) : std::make_unique<LinuxProtectionStateSource>()),
      trayAvailable_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    QGuiApplication::setWindowIcon(TrayIconArt::applicationIcon());
    window_->setWindowTitle(QStringLiteral("Hushgate"));
    window_->setWindowIcon(TrayIconArt::applicationIcon());
    window_->installEventFilter(this);
    connect(window_.get(), &MenuBarContentView::quitRequested, this, &HushgateApp::terminate);

    openAction_ = trayMenu_->addAction(QStringLiteral("Open Hushgate"), this, &HushgateApp::openWindow);
    trayMenu_->addSeparator();
    quitAction_ = trayMenu_->addAction(QStringLiteral("Quit Hushgate"), this, &HushgateApp::terminate);
    tray_.setContextMenu(trayMenu_.get());

    updateTrayIcon();
    tray_.setToolTip(protectionToolTip(protection_->state()));
    connect(&tray_, &QSystemTrayIcon::activated, this, &HushgateApp::onTrayActivated);
    connect(protection_.get(), &ProtectionStateSource::stateChanged, this, &HushgateApp::showProtectionState);
    qApp->installEventFilter(this);
    tray_.show();

    // Without a tray the window is the only way in, so it opens at start.
    trayWasAvailable_ = trayAvailable_();
    if (!trayWasAvailable_) openWindow();
    trayWatch_.setInterval(kTrayWatchInterval);
    connect(&trayWatch_, &QTimer::timeout, this, &HushgateApp::watchForTray);
    trayWatch_.start();
    protection_->refresh();

    QTimer::singleShot(0, &delegate_, [this] { delegate_.applicationDidFinishLaunching(); });
}

HushgateApp::~HushgateApp() {
    qApp->removeEventFilter(this);
}

void HushgateApp::setTrayAvailability(std::function<bool()> available) {
    trayAvailable_ = std::move(available);
}

void HushgateApp::openWindow() {
    if (!window_->isVisible()) {
        // A panel that came up after the program started is used from now on, and one that went away
        // is no longer waited for.
        const bool popup = trayAvailable_() && !isWayland();
        if (popup != usesPopup_ || !flagsChosen_) {
            usesPopup_ = popup;
            flagsChosen_ = true;
            window_->setWindowFlags(usesPopup_ ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
        }
        if (usesPopup_) placePopup();
        window_->show();
    }
    raiseWindow();
    // Opening the window is for typing a domain.
    window_->addDomainView()->field()->setFocus(Qt::PopupFocusReason);
    protection_->refresh();
}

void HushgateApp::bringForward(const QByteArray& activationToken) {
    // Qt's Wayland back end takes the launcher's token from here when it activates a window; without it
    // the compositor may only flag the window instead of raising it.
    if (!activationToken.isEmpty() && isWayland()) qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    openWindow();
}

void HushgateApp::watchForTray() {
    const bool available = trayAvailable_();
    if (available && !trayWasAvailable_) {
        // A panel that started after the program: register the icon with it.
        tray_.hide();
        tray_.show();
    }
    trayWasAvailable_ = available;
}

void HushgateApp::raiseWindow() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void HushgateApp::terminate() {
    if (delegate_.applicationShouldTerminate() == AppDelegate::TerminateReply::terminateNow) {
        emit terminating();
        QCoreApplication::quit();
    }
}

bool HushgateApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::Hide) sinceHidden_.start();
        // A popup that grows (a message line appears) must still fit on the screen.
        if (event->type() == QEvent::Resize && usesPopup_ && window_->isVisible()) placePopup();
    } else if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        updateTrayIcon();
    }
    return QObject::eventFilter(watched, event);
}

void HushgateApp::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::MiddleClick) return;
    const std::optional<qint64> sinceHidden =
        sinceHidden_.isValid() ? std::optional<qint64>(sinceHidden_.elapsed()) : std::nullopt;
    switch (trayClickAction(window_->isVisible(), window_->isActiveWindow(), usesPopup_, sinceHidden)) {
        case TrayClickAction::open:
            openWindow();
            break;
        case TrayClickAction::raise:
            raiseWindow();
            break;
        case TrayClickAction::hide:
            window_->hide();
            break;
        case TrayClickAction::ignore:
            break;
    }
}

void HushgateApp::showProtectionState(const ProtectionState& state) {
    window_->statusHeader()->setProtectionState(state);
    tray_.setToolTip(protectionToolTip(state));
    updateTrayIcon();
}

void HushgateApp::updateTrayIcon() {
    showsWarning_ = !protection_->state().inForce();
    const bool dark =
        TrayIconArt::panelIsDark(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QGuiApplication::palette());
    tray_.setIcon(TrayIconArt::icon(dark, showsWarning_));
}

void HushgateApp::placePopup() {
    // Some trays (StatusNotifierItem) do not tell where the icon is: the pointer is then the best guess.
    QRect anchor = tray_.geometry();
    if (!anchor.isValid() || anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    window_->fitToContent();
    const QSize size(MenuBarContentView::fixedWidth, window_->height());
    window_->move(screen ? popupPosition(anchor, size, screen->availableGeometry()) : anchor.bottomLeft());
}
