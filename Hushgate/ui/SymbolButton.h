#pragma once

#include "Theme.h"

#include <QAbstractButton>

// A button whose label is one symbol and nothing else. Plain: only the symbol is drawn, dimmed while
// pressed. Flat: a rounded highlight appears under the pointer, as on a flat push button.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { Plain, Flat };

    SymbolButton(QString name, int edge, Theme::Tint tint, Style style, QWidget* parent = nullptr);

    Theme::Tint tint() const { return tint_; }
    void setTint(Theme::Tint tint);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString name_;
    int edge_;
    Theme::Tint tint_;
    Style style_;
    bool hovered_ = false;
};
