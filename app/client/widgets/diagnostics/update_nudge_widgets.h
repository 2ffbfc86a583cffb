#pragma once

#include "widgets/failures/failure_details.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class OverlayLayer;

class UpdateNudgeStore;

/// "Update available: v{current} to v{latest}", or the host template when the engine runs elsewhere.
[[nodiscard]] QString versionNudgeLine(const QString &currentDisplay, bool remote, const QString &latestDisplay);

/// Opens the release page; when no browser opens, copies the address and says so on `overlay`.
void openUpdateLink(OverlayLayer *overlay, const QString &address, SystemCopy copy = {});

/// The Home tab's update and notice banner. Hidden while the store has nothing to show.
class VersionNudgeBanner : public QFrame
{
    Q_OBJECT
public:
    /// `remote`: whether the engine runs on another machine; `overlay` takes the copied-link message.
    VersionNudgeBanner(UpdateNudgeStore &store, std::function<bool()> remote, OverlayLayer *overlay,
                       QWidget *parent = nullptr);

private:
    void rebuild();

    QPointer<UpdateNudgeStore> m_store;
    std::function<bool()> m_remote;
    QPointer<OverlayLayer> m_overlay;
    QWidget *m_body = nullptr;
};

/// The invisible member of the shell's overlays that opens the update dialog once per release.
class UpdateDialogPrompt : public QWidget
{
    Q_OBJECT
public:
    /// `overlay` takes the copied-link message; when null, the nearest layer above the prompt does.
    UpdateDialogPrompt(UpdateNudgeStore *store, std::function<bool()> remote, OverlayLayer *overlay,
                       QWidget *parent = nullptr);
    [[nodiscard]] QDialog *dialog() const { return m_dialog; }

private:
    void check();
    void open();

    QPointer<UpdateNudgeStore> m_store;
    std::function<bool()> m_remote;
    QPointer<OverlayLayer> m_overlay;
    bool m_scheduled = false;
    QPointer<QDialog> m_dialog;
};
