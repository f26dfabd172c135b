#pragma once

#include "Theme.h"

#include <QWidget>

// A symbol shown at a fixed size, coloured from the palette each time it is painted.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    // At a fixed edge in pixels.
    SymbolView(QString name, int edge, Theme::Tint tint, QWidget* parent = nullptr);
    // As large as a symbol in line with text of `sizedLike`, following font changes.
    SymbolView(QString name, Theme::TextStyle sizedLike, Theme::Tint tint, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {edge_, edge_}; }
    const QString& name() const { return name_; }
    void setName(const QString& name);
    Theme::Tint tint() const { return tint_; }
    void setTint(Theme::Tint tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    int edge_;
    Theme::Tint tint_;
};
