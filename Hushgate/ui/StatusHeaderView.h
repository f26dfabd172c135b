#pragma once

#include <QWidget>

// The top of the window: a green shield and fixed texts saying that protection and safe search are on.
// It reads no service: it always shows the protected state.
class StatusHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit StatusHeaderView(QWidget* parent = nullptr);
};
