#include "HushgateApp.h"

#include "AddDomainView.h"
#include "AppDelegate.h"
#include "DataStoreManager.h"
#include "MenuBarContentView.h"
#include "PopupPlacement.h"
#include "SymbolImage.h"
#include "Theme.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

namespace {

// A click on the tray icon while the popup is open first closes the popup (a press outside it); the
// activation that follows within this time must not open it again.
constexpr qint64 kReopenGuardMilliseconds = 300;

QIcon shieldIcon() {
    QIcon icon;
    const QColor green = Theme::color(Theme::Tint::Green, QPalette());
    for (const int edge : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(SymbolImage::pixmap(QStringLiteral("staroflife.shield.fill"), edge, green, 1.0));
    }
    return icon;
}

}  // namespace

int HushgateApp::main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Hushgate"));
    QApplication application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Hushgate"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    // The store opens here at the latest; a store that cannot be opened ends the program.
    DataStoreManager& store = DataStoreManager::shared();
    HushgateApp app(delegate, store);
    return QApplication::exec();
}

HushgateApp::HushgateApp(AppDelegate& delegate, DataStoreManager& store, QObject* parent)
    : QObject(parent),
      delegate_(delegate),
      window_(std::make_unique<MenuBarContentView>(store.mainContext(), delegate.hostsFileService(),
                                                   delegate.dnsProfileService())),
      usesPopup_(QSystemTrayIcon::isSystemTrayAvailable() &&
                 !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    QGuiApplication::setWindowIcon(shieldIcon());
    window_->setWindowTitle(QStringLiteral("Hushgate"));
    window_->setWindowFlags(usesPopup_ ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
    window_->installEventFilter(this);
    connect(window_.get(), &MenuBarContentView::quitRequested, this, &HushgateApp::terminate);

    tray_.setIcon(shieldIcon());
    tray_.setToolTip(QStringLiteral("Hushgate"));
    connect(&tray_, &QSystemTrayIcon::activated, this, &HushgateApp::onTrayActivated);
    tray_.show();

    if (!QSystemTrayIcon::isSystemTrayAvailable()) openWindow();

    QTimer::singleShot(0, &delegate_, [this] { delegate_.applicationDidFinishLaunching(); });
}

HushgateApp::~HushgateApp() = default;

void HushgateApp::openWindow() {
    if (usesPopup_) placePopup();
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Opening the window is for typing a domain.
    window_->addDomainView()->field()->setFocus(Qt::PopupFocusReason);
}

void HushgateApp::terminate() {
    if (delegate_.applicationShouldTerminate() == AppDelegate::TerminateReply::terminateNow) {
        QCoreApplication::quit();
    }
}

bool HushgateApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::Hide) sinceHidden_.start();
        // A popup that grows (a message line appears) must still fit on the screen.
        if (event->type() == QEvent::Resize && usesPopup_ && window_->isVisible()) placePopup();
    }
    return QObject::eventFilter(watched, event);
}

void HushgateApp::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::MiddleClick) return;
    if (window_->isVisible()) {
        window_->hide();
        return;
    }
    if (usesPopup_ && sinceHidden_.isValid() && sinceHidden_.elapsed() < kReopenGuardMilliseconds) return;
    openWindow();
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
