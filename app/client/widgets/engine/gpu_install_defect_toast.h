#pragma once

#include <QPointer>
#include <QWidget>

class HostScope;
class MixStore;
class OncePerHost;

/// Shows one message bar per GPU install defect and host, through the nearest message-bar host
/// (the overlay layer of an ancestor). It has no visible content of its own.
class GpuInstallDefectToast : public QWidget
{
    Q_OBJECT
public:
    /// `claims` must outlive the toast; the product passes `sharedClaims`.
    GpuInstallDefectToast(MixStore *mixStore, OncePerHost &claims, QWidget *parent = nullptr);

    /// The process's one set of claims, keyed by signature, made on first use for `scope`.
    [[nodiscard]] static OncePerHost &sharedClaims(const HostScope &scope);
    /// The sentence for the current defect of `store` (empty without one).
    [[nodiscard]] static QString sentenceFor(const MixStore &store);

private:
    void check();

    QPointer<MixStore> m_store;
    OncePerHost &m_claims;
};
