#pragma once

#include <QToolButton>

/// The settings gear of the shell's navigation: a button labelled "Settings" whose click the shell
/// turns into opening or closing the panel.
class ShellSettingsGear : public QToolButton
{
    Q_OBJECT
public:
    explicit ShellSettingsGear(bool compact, QWidget *parent = nullptr);
};
