#pragma once

#include <QWidget>

#include <functional>

class QDialog;

/// The "Host your own" offer: a tinted card with "Not now" (a cross) and "Tell me more".
class HostYourOwnCtaCard : public QWidget
{
    Q_OBJECT
public:
    HostYourOwnCtaCard(std::function<void()> onTellMeMore, std::function<void()> onDismiss, QWidget *parent = nullptr);
};

/// Opens (with `open()`) the dialog that explains hosting a mix; its `finished` tells when it
/// closed. It deletes itself.
QDialog *showHostYourOwnTellMeMoreDialog(QWidget *context);
