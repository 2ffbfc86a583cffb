#pragma once

#include "kit/json.h"
#include "models/account/account_neighbours.h"
#include "state/guest/device_pairing.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>

class Preferences;
class SecureStore;

/// This device's pairings with hosts. The records live in the preferences, each secret in the secure
/// store under its own entry. Every operation reads the preferences afresh and writes them back before
/// it completes. A secure store that fails to answer is not a missing secret: the entry is withheld from
/// that operation and kept.
class PreferencePairingCredentialStore final : public PairingCredentialStore
{
public:
    static constexpr int kMaxOfferedHosts = 16;
    static inline const QString kByHostKey = QStringLiteral("tavolune_pairings_by_host");
    static inline const QString kUnattributedIdKey = QStringLiteral("tavolune_pairing_id");
    static inline const QString kUnattributedAccountKey = QStringLiteral("tavolune_pairing_account");
    static inline const QString kLegacyUnattributedSecretKey = QStringLiteral("tavolune_pairing_secret");
    static inline const QString kOfferedHostsKey = QStringLiteral("tavolune_pairing_offered_hosts");
    /// The secure store's service for pairing secrets.
    static inline const QString kSecureService = QStringLiteral("com.tavolune.app.pairing");

    PreferencePairingCredentialStore(Preferences &preferences, SecureStore &secrets);

    /// The pairing to present to that host for that account, or none.
    QCoro::Task<std::optional<DevicePairing>> load(std::optional<QString> account, QString hostInstallId);
    /// Throws std::runtime_error when the secure store refuses the secret (nothing is recorded then).
    QCoro::Task<> save(DevicePairing pairing);
    /// The host answered "bad_pairing" to this pairing.
    QCoro::Task<> refuse(DevicePairing pairing, QString hostInstallId);
    /// The host accepted the unattributed pairing as "paired": tie it to that host.
    QCoro::Task<> attribute(DevicePairing pairing, QString hostInstallId);
    void markOffered(const QString &hostInstallId);
    void unmarkOffered(const QString &hostInstallId);
    /// Drops the unattributed pairing, every account-bound per-host one and the offered list.
    QCoro::Task<> clear() override;

    /// The secure store's entry name of a per-host pairing, and of the unattributed one.
    [[nodiscard]] static QString secretNameForHost(const QString &hostInstallId);
    static inline const QString kUnattributedSecretName = QStringLiteral("unattributed");

private:
    struct HostEntry
    {
        DevicePairing pairing;
        bool withheld = false;      ///< the secure store failed: kept as stored, not presented
        bool legacySecret = false;  ///< the secret was read from the preferences
        bool secretChanged = false; ///< the secret must be written before the record
        QString storedText;         ///< the record as stored, for a withheld entry
    };
    using HostMap = std::map<QString, HostEntry>;
    struct Unattributed
    {
        DevicePairing pairing;
        bool legacySecret = false;
    };

    QCoro::Task<HostMap> readHosts();
    QCoro::Task<> writeHosts(HostMap hosts);
    /// None when absent or withheld (a failing secure store is logged).
    QCoro::Task<std::optional<Unattributed>> readUnattributed();
    QCoro::Task<> removeUnattributed();
    [[nodiscard]] QStringList readOffered() const;
    void writeOffered(const QStringList &hosts);

    Preferences &m_preferences;
    SecureStore &m_secrets;
};

class PairingKeyPair;

/// Opens the pairing the host sealed to `keys` and stores it, bound to `account`; an empty host install
/// id makes it unattributed. None when there is no envelope. Throws PairingSealError when the envelope
/// cannot be opened or carries no id/secret pair, std::runtime_error when it cannot be stored.
QCoro::Task<std::optional<DevicePairing>> adoptSealedPairing(PreferencePairingCredentialStore &store, QString account,
                                                             QString hostInstallId, const PairingKeyPair &keys,
                                                             std::optional<json::object> envelope);
