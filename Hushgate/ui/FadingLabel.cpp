#include "FadingLabel.h"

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

}  // namespace

FadingLabel::FadingLabel(const QFont& font, Theme::Tint tint, QWidget* parent)
    : ThemedLabel(QString(), font, tint, parent),
      effect_(new QGraphicsOpacityEffect(this)),
      fade_(new QPropertyAnimation(effect_, "opacity", this)) {
    effect_->setOpacity(0.0);
    setGraphicsEffect(effect_);
    fade_->setDuration(kFadeMilliseconds);
    fade_->setEasingCurve(easeInOut());
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (!presented_) hide();
    });
    hide();
}

void FadingLabel::present(const QString& text) {
    setText(text);
    if (presented_) return;
    presented_ = true;
    show();
    fadeTo(1.0);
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
