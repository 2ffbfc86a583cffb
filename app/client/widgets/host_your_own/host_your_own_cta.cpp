/*
 * Builds a small card that invites a guest to host, and the dialog with the details. The card only
 * reports its two clicks through callbacks: it neither hides itself nor opens the dialog, so its
 * owner has to do both.
 */
#include "widgets/host_your_own/host_your_own_cta.h"

#include "kit/fatal_handler.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

HostYourOwnCtaCard::HostYourOwnCtaCard(std::function<void()> onTellMeMore, std::function<void()> onDismiss,
                                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("host_your_own_cta"));
    // A plain QWidget subclass paints no style sheet background without this attribute. The rule
    // below selects by object name, which keeps border and fill off the child widgets, so the name
    // and the selector must change together.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#host_your_own_cta { background: rgba(103, 29, 231, 40); border: 1px solid "
                                 "rgba(103, 29, 231, 160); border-radius: 10px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 10, 12);
    auto *top = new QHBoxLayout;
    QLabel *title = makePlainLabel(QStringLiteral("Host your own"), this);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: 600; background: transparent;"));
    top->addWidget(title, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("host_your_own_cta_dismiss"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Not now"));
    close->setAutoRaise(true);
    top->addWidget(close);
    column->addLayout(top);
    QLabel *text = makePlainLabel(
        QStringLiteral("If you ever want to host a mix like this, you can. Tavolune plays your own music library, and "
                       "your friends join from their phones over Wi-Fi."),
        this);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; background: transparent;").arg(Palette::muted.name()));
    column->addWidget(text);
    auto *more = new QPushButton(QStringLiteral("Tell me more"), this);
    more->setObjectName(QStringLiteral("host_your_own_cta_tell_me_more"));
    column->addWidget(more, 0, Qt::AlignLeft);
    // The callback moves into the lambda and lives as long as the connection, which ends with the
    // card. An empty callback makes the click do nothing.
    connect(close, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss)
            runGuarded(onDismiss, "host-your-own dismiss");
    });
    connect(more, &QPushButton::clicked, this, [onTellMeMore = std::move(onTellMeMore)] {
        if (onTellMeMore)
            runGuarded(onTellMeMore, "host-your-own tell me more");
    });
}

QDialog *showHostYourOwnTellMeMoreDialog(QWidget *context)
{
    QDialog *dialog = makeTextDialog(
        QStringLiteral("Hosting your own mix"),
        QStringLiteral("You can host your own mix.\n\nYou need a laptop or desktop with your music on it. Friends scan "
                       "a QR code to join over Wi-Fi.\n\nInstalling takes about 15 minutes. Getting your music ready "
                       "takes longer and runs in the background."),
        context ? context->window() : nullptr, QStringLiteral("host_your_own_dialog"),
        QStringLiteral("host_your_own_dialog_close"));
    // open() shows the dialog modal to its parent window and returns at once, so the caller gets a
    // dialog that is still showing. With a null context it has no parent window to block.
    dialog->open();
    return dialog;
}
