#pragma once

#include <QString>

// The account store's preference keys; no other code writes them.
namespace account_keys {
inline const QString kGuid = QStringLiteral("tavolune_account_guid");
inline const QString kGuidAbsorbed = QStringLiteral("tavolune_account_guid_absorbed");
inline const QString kGuidAbsorbedOwner = QStringLiteral("tavolune_account_guid_absorbed_owner");
inline const QString kUserId = QStringLiteral("tavolune_account_user_id");
/// An earlier release's plain copy: read and moved into the vault, never written.
inline const QString kLegacyRefreshToken = QStringLiteral("tavolune_account_refresh_token");
inline const QString kHostBound = QStringLiteral("tavolune_account_host_bound");
inline const QString kHandoffPending = QStringLiteral("tavolune_account_handoff_pending");
inline const QString kProviderHint = QStringLiteral("tavolune_account_provider_hint");
} // namespace account_keys
