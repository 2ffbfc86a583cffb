#pragma once

#include <QWidget>

struct AppStores;

/// The client's top-level view, hosted by the desktop program's main window.
class RootWidget : public QWidget
{
    Q_OBJECT
public:
    explicit RootWidget(const AppStores &stores, QWidget *parent = nullptr);
};
