#pragma once

#include "Theme.h"

#include <QAbstractButton>

// A button whose label is one symbol and nothing else. Plain: only the symbol is drawn, dimmed while
// pressed. Flat: a rounded highlight appears under the pointer, as on a flat push button.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { Plain, Flat };

    // The symbol is as large as a symbol in line with text of `sizedLike`, and follows font changes.
    SymbolButton(QString name, Theme::TextStyle sizedLike, Theme::Tint tint, Style style,
                 QWidget* parent = nullptr);

    Theme::Tint tint() const { return tint_; }
    void setTint(Theme::Tint tint);

    QSize sizeHint() const override;

    // Room around the symbol that the flat style's highlight takes.
    static constexpr int flatInset = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString name_;
    Theme::TextStyle sizedLike_;
    int edge_;
    Theme::Tint tint_;
    Style style_;
    bool hovered_ = false;
};
