#pragma once

#include <QPointer>
#include <QWidget>

class GuestSessionStore;
struct AppStores;
class QToolButton;

/// Leaves another computer's mix after a confirmation; shows only while this device is joined.
/// Key "guest-leave-party" in both forms.
class GuestLeaveButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLabelledWidth = 72;

    GuestLeaveButton(GuestSessionStore *store, bool compact, QWidget *parent = nullptr);

    /// A guest journey exists and is joined: the shell keeps room for the button.
    [[nodiscard]] static bool isShownIn(const AppStores &stores);
    [[nodiscard]] static bool isShownFor(const GuestSessionStore *store);

private:
    void sync();
    void confirm();

    QPointer<GuestSessionStore> m_store;
    QToolButton *m_button;
};

/// How this joined device is connected to the host; nothing when not joined.
class HostProvenanceBadge : public QWidget
{
    Q_OBJECT
public:
    explicit HostProvenanceBadge(GuestSessionStore *store, QWidget *parent = nullptr);

private:
    void sync();

    QPointer<GuestSessionStore> m_store;
    class QLabel *m_label;
    class QLabel *m_byChoice;
};
