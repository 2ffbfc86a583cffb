/*
 * Builds the invitation window: a title, a short text, a QR code of the payload and the address in
 * a fixed-width font. show replaces any earlier panel, draws the code through qrImage and keeps
 * the new panel in m_panel, which window, the next show and the destructor rely on.
 */
#include "ui/invite_window_controller.h"

#include "common/qr_modules.h"
#include "core/copy/morvant_copy.h"
#include "ui/window_placement.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

QString menuCopy(const char *key)
{
    return QString::fromStdString(MorvantCopy::menuText(key));
}

} // namespace

InviteWindowController::~InviteWindowController()
{
    // The QPointer is null if the panel is already gone, and deleting null does nothing.
    delete m_panel.data();
}

std::optional<QImage> InviteWindowController::qrImage(const std::string &text, int scale)
{
    const auto modules = QrModules::encode(text);
    if (!modules || scale <= 0)
        return std::nullopt;
    QImage image(modules->size * scale, modules->size * scale, QImage::Format_Grayscale8);
    // A new QImage has undefined pixels, so the white ground must be laid before the dark modules.
    image.fill(255);
    for (int y = 0; y < modules->size; ++y) {
        for (int x = 0; x < modules->size; ++x) {
            if (!modules->at(x, y))
                continue;
            // Each dark module becomes a black square: at scale 8, module (3, 2) covers columns 24
            // to 31 of rows 16 to 23. scanLine is asked for every row because image rows may be
            // padded.
            for (int dy = 0; dy < scale; ++dy) {
                uchar *line = image.scanLine(y * scale + dy);
                std::fill(line + x * scale, line + (x + 1) * scale, uchar(0));
            }
        }
    }
    return image;
}

void InviteWindowController::show(const std::string &payload, const std::string &address)
{
    // The old panel must be dealt with before m_panel is reassigned. deleteLater puts the deletion
    // off to the event loop, so events still being handled for it can finish.
    if (m_panel) {
        m_panel->close();
        m_panel->deleteLater();
    }
    auto *panel = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel->setObjectName(QStringLiteral("inviteWindow"));
    panel->setWindowTitle(menuCopy("invite_title"));
    panel->setFixedSize(360, 420);
    auto *stack = new QVBoxLayout(panel);
    stack->setSpacing(10);
    stack->setContentsMargins(20, 18, 20, 18);
    stack->setAlignment(Qt::AlignHCenter);

    auto *title = new QLabel(menuCopy("invite_title"), panel);
    title->setObjectName(QStringLiteral("inviteTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    title->setFont(bold);
    stack->addWidget(title, 0, Qt::AlignHCenter);

    auto *body = new QLabel(menuCopy("invite_body"), panel);
    body->setObjectName(QStringLiteral("inviteBody"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignHCenter);
    stack->addWidget(body);

    auto *code = new QLabel(panel);
    code->setObjectName(QStringLiteral("inviteCode"));
    code->setFixedSize(260, 260);
    code->setAlignment(Qt::AlignCenter);
    // At 8 px a module, a size of 29 gives 232 px and is enlarged with hard edges, while 33 gives
    // 264 px and is shrunk smoothly. If encoding fails the label stays blank, and the address
    // below is still shown.
    if (const auto image = qrImage(payload, 8)) {
        // Fitted whole into the view; a long link gives more modules, each drawn smaller.
        code->setPixmap(QPixmap::fromImage(image->scaled(
            260, 260, Qt::KeepAspectRatio, image->width() > 260 ? Qt::SmoothTransformation : Qt::FastTransformation)));
    }
    stack->addWidget(code, 0, Qt::AlignHCenter);

    // Plain text keeps Qt from reading the address as markup.
    auto *where = new QLabel(QString::fromStdString(address), panel);
    where->setObjectName(QStringLiteral("inviteAddress"));
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    where->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    stack->addWidget(where, 0, Qt::AlignHCenter);

    // The panel has no parent widget to delete it, so this pointer is the handle for its cleanup.
    m_panel = panel;
    presentWindow(panel, true);
}
