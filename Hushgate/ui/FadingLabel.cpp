#include "FadingLabel.h"

#include "Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace {

constexpr int kFadeMilliseconds = 200;

// The usual ease-in-out timing curve: cubic Bézier (0.42, 0) (0.58, 1).
QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Qt 6.4 has no announcement event, and its AT-SPI bridge drops Alert events; screen readers do speak
// an alert that shows, so the line takes the alert role and is shown (again) for each message.
class MessageLineAccessible : public QAccessibleWidget {
public:
    explicit MessageLineAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* messageLineFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("FadingLabel") && object && object->isWidgetType()) {
        return new MessageLineAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(messageLineFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

FadingLabel::FadingLabel(Theme::TextStyle style, Theme::Tint tint, QWidget* parent)
    : ThemedLabel(QString(), style, tint, parent),
      effect_(new QGraphicsOpacityEffect(this)),
      fade_(new QPropertyAnimation(effect_, "opacity", this)) {
    effect_->setOpacity(0.0);
    setGraphicsEffect(effect_);
    fade_->setDuration(kFadeMilliseconds);
    fade_->setEasingCurve(easeInOut());
    installAccessibleFactory();
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (!presented_) hide();
    });
    hide();
}

void FadingLabel::present(const QString& text) {
    setText(text);
    // A hidden line gets its ObjectShow from show() below; one already on screen is shown again here, so
    // that a screen reader speaks the alert once more.
    Accessibility::notify(this, QAccessible::NameChanged);
    if (!isHidden()) Accessibility::notify(this, QAccessible::ObjectShow);
    if (presented_) return;
    presented_ = true;
    show();
    fadeTo(1.0);
}

void FadingLabel::clear() {
    presented_ = false;
    fade_->stop();
    effect_->setOpacity(0.0);
    hide();
}

void FadingLabel::dismiss() {
    if (!presented_) return;
    presented_ = false;
    fadeTo(0.0);
}

void FadingLabel::fadeTo(qreal opacity) {
    fade_->stop();
    fade_->setStartValue(effect_->opacity());
    fade_->setEndValue(opacity);
    fade_->start();
}
