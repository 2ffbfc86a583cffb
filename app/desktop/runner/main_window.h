#pragma once

#include <QMainWindow>

struct AppStores;

/// The desktop program's one window; it hosts the client's root widget.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const AppStores &stores, QWidget *parent = nullptr);

    static constexpr int kMinimumWidth = 912;
    static constexpr int kMinimumHeight = 600;
};
