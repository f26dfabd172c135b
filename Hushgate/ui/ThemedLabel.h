#pragma once

#include "Theme.h"

#include <QLabel>

// A text in one of the theme's type styles and colours; the colour follows the application palette and
// the size follows the platform's font, also when either changes while the program runs.
class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const QString& text, Theme::TextStyle style, Theme::Tint tint, QWidget* parent = nullptr);

    Theme::Tint tint() const { return tint_; }
    void setTint(Theme::Tint tint);
    Theme::TextStyle textStyle() const { return style_; }

protected:
    bool event(QEvent* event) override;

private:
    void applyTint();

    Theme::TextStyle style_;
    Theme::Tint tint_;
};
