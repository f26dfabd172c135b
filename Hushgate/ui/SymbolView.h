#pragma once

#include "Theme.h"

#include <QWidget>

// A symbol shown at a fixed size, coloured from the palette each time it is painted.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString name, int edge, Theme::Tint tint, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {edge_, edge_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    int edge_;
    Theme::Tint tint_;
};
