#pragma once

#include "Theme.h"

#include <QLabel>

// A text in one of the theme's fonts and colours; the colour follows the application palette.
class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const QString& text, const QFont& font, Theme::Tint tint, QWidget* parent = nullptr);

    Theme::Tint tint() const { return tint_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    Theme::Tint tint_;
};
