#pragma once

#include "kit/method_channel.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

inline const QString kOpenFileChannel = QStringLiteral("com.tavolune.app/open_file");

/// Takes the mix documents (".tavolune-mix") the program is asked to open and hands their paths to
/// the client: queued (at most 8, no two equal) until the client first asks with `takePending`, sent
/// with `open` at once after that. UI thread only.
class MixFileOpen : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPending = 8;

    /// `bringForward` activates the program and fronts its window.
    explicit MixFileOpen(std::function<void()> bringForward = {}, QObject *parent = nullptr);

    /// Installs the host end's handler of the open-file channel.
    void registerChannel();
    /// True when any URL was a mix document; the others are left alone.
    bool handleOpen(const QList<QUrl> &urls);

    [[nodiscard]] const QStringList &pending() const { return m_pending; }
    [[nodiscard]] bool clientReady() const { return m_clientReady; }

    /// The path under which a document is kept: cleaned and with links resolved (as given when it
    /// does not exist).
    [[nodiscard]] static QString documentPath(const QUrl &url);
    [[nodiscard]] static bool isMixDocument(const QUrl &url);

private:
    QVariant takePending();

    std::function<void()> m_bringForward;
    bool m_registered = false;
    QStringList m_pending;
    bool m_clientReady = false;
};
