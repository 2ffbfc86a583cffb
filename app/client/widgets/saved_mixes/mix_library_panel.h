#pragma once

#include "models/mix/saved_mix.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

/// What the home screen hands the saved-mixes panel; the panel does no engine work of its own.
struct MixLibraryPanelInputs
{
    std::optional<QString> currentMixName;
    /// Newest first.
    std::vector<SavedMix> mixes;
    /// The next default mix name: the name field's first text.
    QString suggestedName;
    std::function<void(const QString &name)> onNewMix;
    std::function<void(const QString &name)> onOpen;
    std::function<void(const QString &oldName, const QString &newName)> onRename;
    std::function<void(const QString &name)> onDelete;
    std::function<void(const QString &name)> onDuplicate;
    /// Local time, for the rows' ages.
    std::function<QDateTime()> now;
    /// A failed read of the list, or a note about skipped entries.
    std::optional<QString> loadError;
    /// Given only when `loadError` is a failure.
    std::function<void()> onRetry;
    /// The list is being read again.
    bool busy = false;
};

/// The open mix with its rename button, a name field with "New mix", and the saved mixes with open,
/// rename, duplicate and delete. Rename and delete ask first, in a dialog of their own.
class MixLibraryPanel : public QWidget
{
    Q_OBJECT
public:
    explicit MixLibraryPanel(MixLibraryPanelInputs inputs, QWidget *parent = nullptr);

    /// Shows new inputs. The name field keeps what the user typed; an untouched one takes a new
    /// suggestion.
    void setInputs(MixLibraryPanelInputs inputs);
    [[nodiscard]] QLineEdit *nameField() const { return m_nameField; }
    /// The rename or delete dialog while one is open.
    [[nodiscard]] QDialog *prompt() const { return m_prompt; }

private:
    void rebuild();
    void promptRename(const QString &name);
    void promptDelete(const QString &name);
    [[nodiscard]] QWidget *savedRow(const SavedMix &mix, QWidget *parent);
    [[nodiscard]] QWidget *loadErrorRow(QWidget *parent);
    void openPrompt(QDialog *dialog);

    MixLibraryPanelInputs m_inputs;
    QLabel *m_header = nullptr;
    QToolButton *m_renameCurrent = nullptr;
    QLineEdit *m_nameField = nullptr;
    bool m_edited = false;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    QPointer<QDialog> m_prompt;
};

/// The body of the "Mixes" sheet: a title row and the panel. "New mix" and "Open" close the sheet
/// before they call back; rename, duplicate and delete leave it open.
class MixSwitcherSheet : public QWidget
{
    Q_OBJECT
public:
    /// `closeSheet` closes the sheet that holds the body.
    MixSwitcherSheet(MixLibraryPanelInputs inputs, std::function<void()> closeSheet, QWidget *parent = nullptr);

    /// The home screen rebuilds the panel on every change of the list or the open mix.
    void setInputs(MixLibraryPanelInputs inputs);
    [[nodiscard]] MixLibraryPanel *panel() const { return m_panel; }

private:
    [[nodiscard]] MixLibraryPanelInputs closingFirst(MixLibraryPanelInputs inputs);

    std::function<void()> m_closeSheet;
    MixLibraryPanel *m_panel = nullptr;
};

/// Shows the sheet, as tall as it needs, over the overlay nearest above `context`; its body, or null
/// when there is no overlay. A tap outside the sheet closes it.
MixSwitcherSheet *showMixSwitcherSheet(QWidget *context, MixLibraryPanelInputs inputs);
