#pragma once

#include <QWidget>

#include "ProtectionState.h"

class SymbolView;
class ThemedLabel;

// The top of the window: a shield, "Protected" and what it means, the safe-search line. While something
// keeps protection from being in force, the title and shield turn orange and a warning line under the
// texts says what is wrong.
class StatusHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit StatusHeaderView(QWidget* parent = nullptr);

    void setProtectionState(const ProtectionState& state);

    ThemedLabel* title() const { return title_; }
    ThemedLabel* warningLine() const { return warningLine_; }

private:
    SymbolView* shield_;
    ThemedLabel* title_;
    ThemedLabel* subtitle_;
    ThemedLabel* warningLine_;
};
