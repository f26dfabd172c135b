#pragma once

#include <QObject>

// Tells the widgets that set a theme font of their own that the application font changed. Qt only sends
// ApplicationFontChange to windows and to the application object; a child whose font was set explicitly
// never hears of it.
class FontChangeNotifier : public QObject {
    Q_OBJECT
public:
    static FontChangeNotifier& instance();

signals:
    void fontChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FontChangeNotifier();
};
