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

/// The "Mixes" sheet: a drag handle, a title row and the panel in a scrollable area, over a scrim.
/// "New mix" and "Open" close it before they call back; rename, duplicate and delete leave it open.
/// A tap on the scrim or a downward drag of the handle closes it.
class MixSwitcherSheet : public QWidget
{
    Q_OBJECT
public:
    explicit MixSwitcherSheet(MixLibraryPanelInputs inputs, QWidget *parent = nullptr);

    /// The home screen rebuilds the panel on every change of the list or the open mix.
    void setInputs(MixLibraryPanelInputs inputs);
    [[nodiscard]] MixLibraryPanel *panel() const { return m_panel; }
    [[nodiscard]] QWidget *sheet() const { return m_sheet; }
    void close();

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] MixLibraryPanelInputs closingFirst(MixLibraryPanelInputs inputs);
    void placeSheet();

    QWidget *m_sheet = nullptr;
    QWidget *m_handle = nullptr;
    MixLibraryPanel *m_panel = nullptr;
    std::optional<int> m_dragFrom;
    bool m_closing = false;
};

/// Shows the sheet over the nearest message bar host of `context`; null when there is none.
MixSwitcherSheet *showMixSwitcherSheet(QWidget *context, MixLibraryPanelInputs inputs);
