/*
 * Shows setup progress and setup failure in one window by switching the same widgets between two
 * states. `showProgress` shows the bar and the wait line and hides the buttons; `showFailure` does
 * the reverse and builds a new button row. `setStep` fills the step line and the bar but does not
 * show the window or change its state. The step line is shared: `showFailure` puts its message
 * there, and the next `setStep` replaces it.
 */
#include "ui/setup_window_controller.h"

#include "core/copy/morvant_copy.h"
#include "ui/window_placement.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString copy(const char *key)
{
    return QString::fromStdString(MorvantCopy::menuText(key));
}

} // namespace

SetupWindowController::SetupWindowController()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)
{
    setObjectName(QStringLiteral("setupWindow"));
    setWindowTitle(copy("setup_title"));
    setFixedWidth(440);
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->setContentsMargins(20, 18, 20, 18);

    m_title = new QLabel(copy("setup_title"), this);
    m_title->setObjectName(QStringLiteral("setupTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    m_title->setFont(bold);
    stack->addWidget(m_title);

    // The step line carries the driver's own texts: plain text only.
    m_step = new QLabel(this);
    m_step->setObjectName(QStringLiteral("setupStep"));
    m_step->setTextFormat(Qt::PlainText);
    m_step->setWordWrap(true);
    stack->addWidget(m_step);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("setupProgress"));
    // A thousand steps let the bar move by tenths of a percent; `setStep` multiplies by the same
    // number, so the two must change together.
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    stack->addWidget(m_bar);

    m_wait = new QLabel(copy("setup_wait"), this);
    m_wait->setObjectName(QStringLiteral("setupWait"));
    m_wait->setTextFormat(Qt::PlainText);
    m_wait->setWordWrap(true);
    stack->addWidget(m_wait);

    m_buttonRow = new QWidget(this);
    m_buttonRow->setObjectName(QStringLiteral("setupButtons"));
    m_buttonLayout = new QHBoxLayout(m_buttonRow);
    m_buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_buttonLayout->setSpacing(8);
    m_buttonRow->hide();
    stack->addWidget(m_buttonRow);
}

void SetupWindowController::setStep(const std::string &text, double fraction)
{
    m_step->setText(QString::fromStdString(text));
    const double clamped = std::isfinite(fraction) ? std::min(1.0, std::max(0.0, fraction)) : 0.0;
    m_bar->setValue(static_cast<int>(std::lround(clamped * 1000)));
}

// The bar and the step line keep their last contents until `setStep` is called.
void SetupWindowController::showProgress(const std::string &title)
{
    m_title->setText(QString::fromStdString(title));
    m_bar->show();
    m_wait->show();
    m_buttonRow->hide();
    bringUp();
}

void SetupWindowController::showFailure(const std::string &message, const std::optional<std::string> &log)
{
    // Stored in a member because Show Details reads it at the moment of the click. A failure
    // without a log clears the one from the failure before.
    m_detailsLog = log;
    m_title->setText(copy("setup_failed_title"));
    m_step->setText(QString::fromStdString(message));
    m_bar->hide();
    m_wait->hide();
    // `takeAt` hands over the layout item, which has to be deleted here, while the button in it is
    // a separate object. The stretch is an item without a widget. The loop ends when the row is
    // empty and `takeAt` returns null.
    while (QLayoutItem *item = m_buttonLayout->takeAt(0)) {
        // A button may be the one whose click led here: it leaves the row now and is freed later.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // The old button is now waiting for deletion, so the pointer is cleared until the new one
    // exists.
    m_tryAgain = nullptr;
    // Cancel hides the window and tells no callback. The stretch added after it keeps it on the
    // left, with the other two buttons on the right.
    addButton("button_cancel", "setupCancel", [this] { hide(); });
    m_buttonLayout->addStretch(1);
    addButton("button_show_details", "setupShowDetails", [this] {
        if (onShowDetails)
            onShowDetails(m_detailsLog);
    });
    m_tryAgain = addButton("button_try_again", "setupTryAgain", [this] {
        if (onTryAgain)
            onTryAgain();
    });
    m_tryAgain->setDefault(true);
    m_buttonRow->show();
    bringUp();
}

// The button is appended to the row, so the order of calls is the order on screen. The action is
// moved into the connection and goes away with the button.
QPushButton *SetupWindowController::addButton(const char *key, const char *name, std::function<void()> action)
{
    auto *button = new QPushButton(copy(key), m_buttonRow);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    m_buttonLayout->addWidget(button);
    return button;
}

void SetupWindowController::bringUp()
{
    // A window already on screen stays where the user put it.
    if (isVisible())
        return;
    presentWindow(this);
}

void SetupWindowController::keyPressEvent(QKeyEvent *event)
{
    // `m_tryAgain` stays set after `showProgress` hides the row, so the visibility test is what
    // keeps Return from starting another attempt while progress is shown.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_tryAgain && m_buttonRow->isVisible()) {
        m_tryAgain->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
