/*
 * Lists the saved mixes with actions to create, open, rename, duplicate and delete, and wraps that
 * list in a bottom sheet for switching mixes. The panel changes no mix itself: each action calls a
 * callback from its inputs, and setInputs brings the new state back. Every rebuild throws away the
 * rows and makes new ones, while the header and name field persist. Rename and delete first go
 * through a dialog, of which one is open at a time. The sheet wraps the new-mix and open callbacks
 * so that it closes before they run.
 */
#include "widgets/saved_mixes/mix_library_panel.h"

#include "generated/product_copy.h"
#include "state/mix/saved_mixes_text.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kPanelGrey = QStringLiteral("color: #B0B0B0; font-size: 12px;");

/// A one-line label that cuts its text with an ellipsis to the width it gets.
class ElidedLabel : public QLabel
{
public:
    ElidedLabel(const QString &text, QWidget *parent)
        : QLabel(parent)
        , m_full(text)
    {
        // Names are shown literally, even when they contain something that looks like markup.
        setTextFormat(Qt::PlainText);
        // An ignored size hint lets a long name shrink instead of widening the row, and keeps the
        // shortened text from influencing the width it was cut for.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
        QLabel::setText(text);
    }
    [[nodiscard]] QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Cuts from the full text each time, not from what is displayed, so a label that grows
        // again gets its lost letters back. The base class setter leaves m_full alone.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString m_full;
};

QToolButton *iconButton(const QString &glyph, const QString &tooltip, const QString &key, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(tooltip);
    // The button shows a glyph or an icon at most, so the tooltip text also serves as its name for
    // screen readers.
    button->setAccessibleName(tooltip);
    button->setObjectName(key);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setFocusPolicy(Qt::TabFocus);
    // Enter in a prompt's field confirms through the field alone, never through a default button too.
    button->setAutoDefault(false);
    return button;
}

/// A dialog with a title, a body and a row of actions, deleted when it closes.
QDialog *promptDialog(const QString &title, const QString &key, QWidget *parent, QVBoxLayout *&body,
                      QHBoxLayout *&actions)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(key);
    // Closing deletes the dialog and its child widgets, so handlers must read any field before
    // they accept or reject.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: #2A2A2A; } QLabel { color: white; }"));
    body = new QVBoxLayout(dialog);
    QLabel *heading = makePlainLabel(title, dialog);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    body->addWidget(heading);
    // Not attached to the body yet: the caller adds its content first and then this row, so that
    // the buttons end up at the bottom. The leading stretch pushes them to the right.
    actions = new QHBoxLayout;
    actions->addStretch(1);
    return dialog;
}

} // namespace

MixLibraryPanel::MixLibraryPanel(MixLibraryPanelInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("mix-library-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);

    auto *headerRow = new QHBoxLayout;
    m_header = makePlainLabel(QString(), this);
    m_header->setObjectName(QStringLiteral("mix-library-current"));
    m_header->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    m_renameCurrent = iconButton(QStringLiteral("✎"), QStringLiteral("Rename mix"),
                                 QStringLiteral("rename-current-mix"), this);
    connect(m_renameCurrent, &QToolButton::clicked, this, [this] {
        // The button is hidden without a current mix, yet the name is checked again before it is
        // dereferenced.
        if (m_inputs.currentMixName)
            promptRename(*m_inputs.currentMixName);
    });
    headerRow->addWidget(m_header, 1);
    headerRow->addWidget(m_renameCurrent);
    column->addLayout(headerRow);

    auto *newRow = new QHBoxLayout;
    m_nameField = new QLineEdit(m_inputs.suggestedName, this);
    m_nameField->setObjectName(QStringLiteral("mix_name_field"));
    m_nameField->setPlaceholderText(QStringLiteral("Mix name"));
    m_nameField->setAccessibleName(QStringLiteral("Mix name"));
    m_nameField->setFixedWidth(160);
    // textEdited fires for the user's typing but not for setText, so filling in a suggestion does
    // not count as an edit.
    connect(m_nameField, &QLineEdit::textEdited, this, [this] { m_edited = true; });
    auto *newMix = textButton(QStringLiteral("New mix"), QStringLiteral("new-mix"), this);
    connect(newMix, &QPushButton::clicked, this, [this] {
        // The name is read and the flag cleared before the callback, which may replace the inputs
        // or close the sheet around this panel. An emptied field hands over an empty name. With
        // the flag cleared, the next changed suggestion may replace the text again.
        const QString name = m_nameField->text().trimmed();
        m_edited = false;
        if (m_inputs.onNewMix)
            m_inputs.onNewMix(name);
    });
    newRow->addWidget(m_nameField);
    newRow->addWidget(newMix);
    newRow->addStretch(1);
    column->addLayout(newRow);

    QLabel *note = makePlainLabel(QStringLiteral("Mixes save automatically. Open one to pick up where you left off."),
                                  this);
    note->setObjectName(QStringLiteral("mixes-autosave-note"));
    note->setWordWrap(true);
    note->setStyleSheet(kPanelGrey);
    column->addWidget(note);

    // The rows live in a container of their own, so rebuild can empty its layout without touching
    // the header or the name field.
    m_list = new QWidget(this);
    m_listColumn = new QVBoxLayout(m_list);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(2);
    column->addWidget(m_list);
    column->addStretch(1);
    rebuild();
}

void MixLibraryPanel::setInputs(MixLibraryPanelInputs inputs)
{
    // Compared before the move below overwrites the old suggestion.
    const bool newSuggestion = inputs.suggestedName != m_inputs.suggestedName;
    m_inputs = std::move(inputs);
    // If the suggestion goes from "Mix 3" to "Mix 4", an untouched field follows, while a typed
    // "Party" stays. An unchanged suggestion leaves the field alone, so a routine update does not
    // reset it or its cursor.
    if (newSuggestion && !m_edited)
        m_nameField->setText(m_inputs.suggestedName);
    rebuild();
}

void MixLibraryPanel::rebuild()
{
    setPlainText(m_header, m_inputs.currentMixName ? ProductCopy::mixLibraryPanelCurrentMix(*m_inputs.currentMixName)
                                                   : QStringLiteral("No mix loaded"));
    m_renameCurrent->setVisible(m_inputs.currentMixName.has_value());

    // takeAt returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_listColumn->takeAt(0)) {
        // Later: the row's own button may be what asked for the rebuild.
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now to keep it from
            // showing among the new ones.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over ownership of the item, and deleting an item does not delete its
        // widget.
        delete item;
    }
    // A load error brings up the heading even with no mixes, so the error row has a title. With
    // neither, the list stays empty.
    if (!m_inputs.mixes.empty() || m_inputs.loadError) {
        QLabel *heading = makePlainLabel(QStringLiteral("Saved mixes"), m_list);
        heading->setObjectName(QStringLiteral("saved-mixes-heading"));
        heading->setStyleSheet(QStringLiteral("font-weight: 600; margin-top: 8px;"));
        m_listColumn->addWidget(heading);
    }
    if (m_inputs.loadError)
        m_listColumn->addWidget(loadErrorRow(m_list));
    // Rows follow the order of the inputs; no sorting happens here. Mixes that are present are
    // listed even below a load error.
    for (const SavedMix &mix : m_inputs.mixes)
        m_listColumn->addWidget(savedRow(mix, m_list));
}

QWidget *MixLibraryPanel::loadErrorRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("mixes-load-error"));
    auto *r = new QHBoxLayout(row);
    r->setContentsMargins(0, 4, 0, 4);
    // Requires loadError to be set; rebuild checks that before it calls.
    QLabel *sentence = makePlainLabel(*m_inputs.loadError, row);
    sentence->setObjectName(QStringLiteral("mixes-load-error-text"));
    sentence->setWordWrap(true);
    sentence->setStyleSheet(QStringLiteral("color: orange;"));
    r->addWidget(sentence, 1);
    if (m_inputs.onRetry) {
        auto *retry = textButton(QStringLiteral("Try again"), QStringLiteral("mixes-load-retry"), row);
        retry->setEnabled(!m_inputs.busy);
        // The connection owns this copy and lasts until the button is really deleted. A retry that
        // calls setInputs, and so discards this row, therefore does not destroy the function that
        // is still running.
        const auto onRetry = m_inputs.onRetry;
        connect(retry, &QPushButton::clicked, this, [onRetry] { onRetry(); });
        r->addWidget(retry);
    }
    return row;
}

QWidget *MixLibraryPanel::savedRow(const SavedMix &mix, QWidget *parent)
{
    // A copy, because the mix belongs to the inputs, which the next setInputs replaces. The
    // handlers below capture this string; it identifies the mix in callbacks and object names,
    // while displayName is only shown.
    const QString name = mix.name;
    // Without a current mix the comparison is false for every row, so each one offers Open and
    // Delete.
    const bool current = m_inputs.currentMixName == name;
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("saved-") + name);
    auto *r = new QHBoxLayout(row);
    r->setContentsMargins(0, 4, 0, 4);
    auto *text = new QVBoxLayout;
    text->setSpacing(0);
    auto *titleRow = new QHBoxLayout;
    auto *title = new ElidedLabel(mix.displayName, row);
    title->setObjectName(QStringLiteral("saved-title-") + name);
    titleRow->addWidget(title, 1);
    if (current) {
        QLabel *tag = makePlainLabel(QStringLiteral("Current"), row);
        tag->setObjectName(QStringLiteral("open-chip-") + name);
        tag->setStyleSheet(QStringLiteral("font-size: 11px; padding: 1px 6px; border-radius: 8px; "
                                          "background: #671DE7; color: white;"));
        titleRow->addWidget(tag);
    }
    text->addLayout(titleRow);
    // A clock from the inputs takes precedence over the system time. It is read once per row, so
    // the subtitle does not change until the next rebuild.
    const QString subtitle = savedMixSubtitle(mix, m_inputs.now ? m_inputs.now() : QDateTime::currentDateTime());
    if (!subtitle.isEmpty()) {
        QLabel *line = makePlainLabel(subtitle, row);
        line->setObjectName(QStringLiteral("saved-subtitle-") + name);
        line->setStyleSheet(kPanelGrey);
        text->addWidget(line);
    }
    r->addLayout(text, 1);

    auto *rename = iconButton(QStringLiteral("✎"), QStringLiteral("Rename"), QStringLiteral("rename-") + name, row);
    connect(rename, &QToolButton::clicked, this, [this, name] { promptRename(name); });
    r->addWidget(rename);
    auto *duplicate = iconButton(QString(), QStringLiteral("Duplicate"), QStringLiteral("duplicate-") + name, row);
    duplicate->setIcon(style()->standardIcon(QStyle::SP_FileLinkIcon));
    connect(duplicate, &QToolButton::clicked, this, [this, name] {
        if (m_inputs.onDuplicate)
            m_inputs.onDuplicate(name);
    });
    r->addWidget(duplicate);
    // The current mix gets neither Delete nor Open, only Rename and Duplicate.
    if (!current) {
        auto *remove = iconButton(QString(), QStringLiteral("Delete"), QStringLiteral("delete-") + name, row);
        remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        connect(remove, &QToolButton::clicked, this, [this, name] { promptDelete(name); });
        r->addWidget(remove);
        auto *open = textButton(QStringLiteral("Open"), QStringLiteral("load-") + name, row);
        connect(open, &QPushButton::clicked, this, [this, name] {
            if (m_inputs.onOpen)
                m_inputs.onOpen(name);
        });
        r->addWidget(open);
    }
    return row;
}

void MixLibraryPanel::openPrompt(QDialog *dialog)
{
    // Rejecting the earlier prompt closes it without running its action, so two dialogs never
    // compete.
    if (m_prompt)
        m_prompt->reject();
    m_prompt = dialog;
    // open shows the dialog modally and returns at once, so the outcome arrives through the
    // connected signals and not as a return value.
    dialog->open();
}

void MixLibraryPanel::promptRename(const QString &name)
{
    QVBoxLayout *body = nullptr;
    QHBoxLayout *actions = nullptr;
    QDialog *dialog = promptDialog(QStringLiteral("Rename mix"), QStringLiteral("rename-mix-dialog"), this, body,
                                   actions);
    auto *field = new QLineEdit(name, dialog);
    field->setObjectName(QStringLiteral("rename-mix-field"));
    field->setPlaceholderText(QStringLiteral("New name"));
    field->setAccessibleName(QStringLiteral("New name"));
    body->addWidget(makePlainLabel(QStringLiteral("New name"), dialog));
    body->addWidget(field);
    auto *cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("rename-mix-cancel"), dialog);
    auto *confirm = textButton(QStringLiteral("Rename"), QStringLiteral("rename-mix-confirm"), dialog);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    body->addLayout(actions);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The handler below reaches the panel only through this guarded pointer, tested after the
    // dialog has closed, when slots reacting to that may already have run.
    QPointer<MixLibraryPanel> self(this);
    const auto submit = [self, dialog, field, name] {
        // Read before accept, which closes the dialog and so sets off the deletion of the field.
        const QString typed = field->text().trimmed();
        dialog->accept();
        // Only a real change is passed on. For a mix named "Friday", typing " Friday " trims to
        // the same name and just closes the dialog, as does a blank field; "Saturday" calls
        // onRename with "Friday" and "Saturday".
        if (self && !typed.isEmpty() && typed != name && self->m_inputs.onRename)
            self->m_inputs.onRename(name, typed);
    };
    // Button and Enter share one handler. With the dialog as context, both connections end when it
    // is deleted.
    connect(confirm, &QPushButton::clicked, dialog, submit);
    connect(field, &QLineEdit::returnPressed, dialog, submit);
    openPrompt(dialog);
    // Focus and selection come after opening, so typing replaces the old name straight away.
    field->setFocus();
    field->selectAll();
}

void MixLibraryPanel::promptDelete(const QString &name)
{
    QVBoxLayout *body = nullptr;
    QHBoxLayout *actions = nullptr;
    QDialog *dialog = promptDialog(QStringLiteral("Delete mix?"), QStringLiteral("delete-mix-dialog"), this, body,
                                   actions);
    QLabel *question = makePlainLabel(ProductCopy::mixLibraryPanelDeleteConfirmation(name), dialog);
    question->setWordWrap(true);
    body->addWidget(question);
    auto *cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("delete-mix-cancel"), dialog);
    auto *confirm = textButton(QStringLiteral("Delete"), QStringLiteral("delete-mix-confirm"), dialog);
    confirm->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::failureText.name()));
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    body->addLayout(actions);
    // Cancel, like Escape, rejects the dialog, and nothing listens to a rejection, so the mix is
    // left alone.
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<MixLibraryPanel> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, name] {
        // The dialog closes before the callback runs, so a rebuild or a new prompt set off by the
        // deletion does not meet this one still open. The name is the handler's own copy.
        dialog->accept();
        if (self && self->m_inputs.onDelete)
            self->m_inputs.onDelete(name);
    });
    openPrompt(dialog);
}

// ---------------------------------------------------------------- the sheet

MixSwitcherSheet::MixSwitcherSheet(MixLibraryPanelInputs inputs, std::function<void()> closeSheet, QWidget *parent)
    : QWidget(parent)
    , m_closeSheet(std::move(closeSheet))
{
    setObjectName(QStringLiteral("mix-switcher-body"));
    setStyleSheet(QStringLiteral("QLabel, QToolButton { color: white; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 4, 16, 0);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(20, 20));
    QLabel *title = makePlainLabel(QStringLiteral("Mixes"), this);
    title->setObjectName(QStringLiteral("mix-switcher-title"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    // The inputs are wrapped before the panel sees them, so even the first click closes the sheet.
    m_panel = new MixLibraryPanel(closingFirst(std::move(inputs)), this);
    column->addWidget(m_panel, 1);
}

MixLibraryPanelInputs MixSwitcherSheet::closingFirst(MixLibraryPanelInputs inputs)
{
    QPointer<MixSwitcherSheet> self(this);
    // Only these two actions leave the sheet. Rename, duplicate, delete and retry keep it open,
    // and the panel shows their result on the next setInputs.
    for (auto *action : {&inputs.onNewMix, &inputs.onOpen}) {
        // The original moves out first because the slot it came from is overwritten next; the new
        // function then owns it.
        auto then = std::move(*action);
        *action = [self, then](const QString &name) {
            // The wrapper is set even where the original callback is empty, so New mix and Open
            // still close the sheet then. Once the sheet body is gone, only the closing is
            // skipped; the action itself still runs.
            if (self && self->m_closeSheet)
                self->m_closeSheet();
            if (then)
                then(name);
        };
    }
    return inputs;
}

void MixSwitcherSheet::setInputs(MixLibraryPanelInputs inputs)
{
    // Each new set of inputs arrives with bare callbacks and has to be wrapped again, or New mix
    // and Open would stop closing the sheet.
    m_panel->setInputs(closingFirst(std::move(inputs)));
}

MixSwitcherSheet *showMixSwitcherSheet(QWidget *context, MixLibraryPanelInputs inputs)
{
    // The body needs a way to close the sheet, but the sheet can only be made around an existing
    // body. This shared slot breaks the circle: the callback holds it from the start, and it is
    // filled once the sheet exists.
    auto closer = std::make_shared<QPointer<BottomSheet>>();
    auto *body = new MixSwitcherSheet(std::move(inputs), [closer] {
        // Does nothing while the slot is empty or after the sheet has been destroyed, since the
        // guarded pointer is then null.
        if (*closer)
            (*closer)->finish(std::nullopt);
    });
    BottomSheet *sheet = presentInBottomSheet(context, body, QStringLiteral("mix-switcher"));
    // Without a sheet the slot stays empty and the caller gets null, so the result needs a check
    // before use.
    if (!sheet)
        return nullptr;
    *closer = sheet;
    // Returns the body rather than the sheet, as its setInputs is what refreshes the list while
    // the sheet is open.
    return body;
}
