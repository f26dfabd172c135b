#pragma once

#include "ThemedLabel.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// A one-message line that fades in when shown and fades out before it leaves the layout
// (0.2 s, ease-in-out). Screen readers see it as an alert, told of each message it presents.
class FadingLabel : public ThemedLabel {
    Q_OBJECT
public:
    FadingLabel(Theme::TextStyle style, Theme::Tint tint, QWidget* parent = nullptr);

    // Shows `text` and announces it; a line already on screen takes the new text without fading again.
    void present(const QString& text);
    // Fades the line out; it leaves the layout when the fade ends.
    void dismiss();
    // Takes the line away at once, without a fade.
    void clear();
    // True from present() until dismiss(), whatever the fade's progress.
    bool isPresented() const { return presented_; }

private:
    void fadeTo(qreal opacity);

    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation* fade_;
    bool presented_ = false;
};
