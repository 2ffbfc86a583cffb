#pragma once

#include "kit/folder_picker.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;

/// The folder picker as a toolkit dialog, opened window-modal with `open()` so the event loop runs on
/// while it is up. The dialog is named "folder-picker-dialog".
class DialogFolderPicker : public FolderPicker
{
public:
    /// The dialog's parent window; may be null.
    explicit DialogFolderPicker(QWidget *parent = nullptr)
        : m_parent(parent)
    {}
    QCoro::Task<FolderPickOutcome> pickFolder(QString startFolder) override;

private:
    QPointer<QWidget> m_parent;
};
