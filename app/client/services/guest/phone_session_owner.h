#pragma once

#include <QObject>
#include <QString>

#include <functional>

/// Which flow owns the one engine session. This build always talks to a computer, so nothing is ever
/// refused; the callers still ask, so that they take the computer side of every decision.
class PhoneSessionOwner : public QObject
{
    Q_OBJECT
public:
    using DialHook = std::function<void(const QString &address)>;

    explicit PhoneSessionOwner(QObject *parent = nullptr);

    /// Always true here.
    [[nodiscard]] bool mayTakeTheSession() const { return true; }
    /// Runs `connect`, then the root gate's dial hook when one is set; true.
    bool dialComputer(const QString &address, const std::function<void()> &connect);

    /// The root gate's own hook, set from its start; `owner` names it so that a later owner's hook is not
    /// cleared by an earlier one's disposal.
    void setDialHook(const QObject *owner, DialHook hook);
    void clearDialHook(const QObject *owner);

    /// How many times a flow was refused the session; nothing raises it in this build.
    [[nodiscard]] int refusalCount() const { return m_refusals; }

signals:
    void refusalCountChanged(int count);

private:
    const QObject *m_hookOwner = nullptr;
    DialHook m_dialHook;
    int m_refusals = 0;
};

/// Whether this build offers the phone's own engine: no.
[[nodiscard]] bool phoneEnginePathOffered();
/// Whether the saved address names a saved computer to boot into: never, in this build.
[[nodiscard]] bool bootNamesASavedHost();
/// "local-engine" or "local-engine:<port>", any case, surrounding blanks ignored.
[[nodiscard]] bool addressIsThePhonesOwnEngine(const QString &address);
/// A non-empty address of another device: not the phone's own engine, not a loopback name or address.
[[nodiscard]] bool addressNamesAComputer(const QString &address);

/// What the root gate offers the home dashboard's computer card (see `RootGateWidget::phoneComputerActions`).
struct PhoneComputerActions
{
    std::function<void()> openHostPicker;
    std::function<void()> startGuestJoin; ///< empty without a guest session store
    QString savedComputer;                ///< empty when the gate's address is not a saved computer
    std::function<void(const QString &address)> dialPickedAddress;
};
