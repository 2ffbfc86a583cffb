/*
 * Builds the dialog for filling a playlist by theme and wraps it in a coroutine that yields the
 * request. submit() reads both fields, shows what is wrong with them, and stores the request and
 * accepts when both pass. askThemeFill() copies that request while the dialog reports its end, so
 * the result does not depend on how long the dialog lives.
 */
#include "widgets/library/theme_fill_dialog.h"

#include "generated/product_copy.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"
#include "widgets/kit/dialog_wait.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


#include <memory>

namespace {

// Starts hidden, so a layout gives it no room until submit() shows it. The key is the object name
// by which the line can be found.
QLabel *errorLine(const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(QString(), parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #F44336;"));
    label->hide();
    return label;
}

} // namespace

ThemeFillDialog::ThemeFillDialog(const QString &playlistName, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("open_playlist_theme_dialog"));
    const QString title = ProductCopy::openPlaylistThemeDialogTitle(playlistName);
    setWindowTitle(title);
    auto *column = new QVBoxLayout(this);
    QLabel *heading = makePlainLabel(title, this);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setWordWrap(true);
    column->addWidget(heading);

    auto *fields = new QHBoxLayout;
    auto *themeColumn = new QVBoxLayout;
    themeColumn->addWidget(makePlainLabel(QStringLiteral("Theme"), this));
    m_theme = new QLineEdit(this);
    m_theme->setObjectName(QStringLiteral("open_playlist_theme_field"));
    m_theme->setAccessibleName(QStringLiteral("Theme"));
    m_theme->setPlaceholderText(QStringLiteral("Describe a theme, such as heartbreak or neon city…"));
    themeColumn->addWidget(m_theme);
    m_themeError = errorLine(QStringLiteral("open_playlist_theme_error"), this);
    themeColumn->addWidget(m_themeError);
    fields->addLayout(themeColumn, 1);

    // The count sits in a widget of its own so that submit() can hang the error on it as an
    // accessible description.
    m_countWrapper = new QWidget(this);
    m_countWrapper->setObjectName(QStringLiteral("open_playlist_theme_count"));
    auto *countColumn = new QVBoxLayout(m_countWrapper);
    countColumn->setContentsMargins(0, 0, 0, 0);
    countColumn->addWidget(makePlainLabel(QStringLiteral("Songs"), m_countWrapper));
    // Starts with a count, so a theme alone can be enough to submit.
    m_count = new QLineEdit(QStringLiteral("25"), m_countWrapper);
    m_count->setObjectName(QStringLiteral("open_playlist_theme_count_field"));
    m_count->setAccessibleName(QStringLiteral("Songs"));
    m_count->setFixedWidth(76);
    countColumn->addWidget(m_count);
    countColumn->addStretch(1);
    fields->addWidget(m_countWrapper, 0, Qt::AlignTop);
    column->addLayout(fields);
    m_countError = errorLine(QStringLiteral("open_playlist_theme_count_error"), this);
    column->addWidget(m_countError);

    auto *mode = new QWidget(this);
    mode->setObjectName(QStringLiteral("open_playlist_theme_mode"));
    auto *modeRow = new QHBoxLayout(mode);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    auto *group = new QButtonGroup(mode);
    // Exclusive buttons keep one mode chosen: a click on the checked one does not clear it.
    // submit() can therefore ask about Vocals alone and take Main otherwise.
    group->setExclusive(true);
    m_main = new QPushButton(QStringLiteral("Main songs"), mode);
    m_main->setObjectName(QStringLiteral("open_playlist_theme_mode_main"));
    m_vocals = new QPushButton(QStringLiteral("Vocals"), mode);
    m_vocals->setObjectName(QStringLiteral("open_playlist_theme_mode_vocals"));
    for (QPushButton *segment : {m_main, m_vocals}) {
        segment->setCheckable(true);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field
        // would then click one of them. It is turned off for all four buttons, because Enter in
        // the theme field already calls submit() through returnPressed.
        segment->setAutoDefault(false);
        group->addButton(segment);
        modeRow->addWidget(segment);
    }
    m_main->setChecked(true);
    modeRow->addStretch(1);
    column->addWidget(mode);

    QLabel *note = makePlainLabel(QStringLiteral("Main matches songs by their lyrics or overall sound. Vocals matches "
                                                 "only songs with lyrics. Songs already in the playlist are skipped."),
                                  this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::muted.name()));
    column->addWidget(note);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("open_playlist_theme_cancel"));
    cancel->setAutoDefault(false);
    auto *add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("open_playlist_theme_confirm"));
    add->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, &ThemeFillDialog::submit);
    connect(m_theme, &QLineEdit::returnPressed, this, &ThemeFillDialog::submit);
}

void ThemeFillDialog::submit()
{
    // Trimming makes a theme of spaces count as empty.
    const QString theme = m_theme->text().trimmed();
    const std::optional<int> count = themeFillCountOf(m_count->text());
    // Both errors are worked out before the return, so one press shows both, and a field that has
    // been put right loses its message. With an empty theme and a valid count, the theme line
    // shows and the count line hides.
    m_themeError->setText(QStringLiteral("Enter a theme."));
    m_themeError->setVisible(theme.isEmpty());
    const QString countError = count ? QString() : ProductCopy::openPlaylistThemeCountError();
    m_countError->setText(countError);
    m_countError->setVisible(!count);
    // An empty text clears the description left by an earlier failed try.
    m_countWrapper->setAccessibleDescription(countError);
    if (theme.isEmpty() || !count)
        return;
    // Must be set before accept(), which emits finished() at once; the handler in askThemeFill()
    // reads request() there.
    m_request = ThemeFillRequest{theme, m_vocals->isChecked() ? ThemedMode::Vocals : ThemedMode::Main, *count};
    accept();
}

QCoro::Task<std::optional<ThemeFillRequest>> askThemeFill(QWidget *context, QString playlistName)
{
    // The dialog belongs to the window of the context, or to nothing when there is no context.
    QPointer<ThemeFillDialog> dialog = new ThemeFillDialog(playlistName, context ? context->window() : nullptr);
    // Read as the dialog closes: it may be gone before this resumes.
    auto answer = std::make_shared<std::optional<ThemeFillRequest>>();
    // The answer is shared by this handler and the coroutine, so either may go first. On Cancel or
    // dismissal it stays empty, which is the "none" result.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog = dialog.data(), answer](int result) {
        if (result == QDialog::Accepted)
            *answer = dialog->request();
    });
    auto closing = openAndWait(dialog);
    // The name must match the one set in the constructor, since the field found is used without a
    // check.
    dialog->findChild<QLineEdit *>(QStringLiteral("open_playlist_theme_field"))->setFocus();
    co_await std::move(closing);
    co_return *answer;
}
