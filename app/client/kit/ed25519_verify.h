#pragma once

#include <QByteArrayView>

/// Strict Ed25519 verification (the pure variant, no context): a non-canonical key or R, a key or R
/// of small order, and S at or above the group order all answer false. Never throws; any malformed
/// input answers false. Verifies only: there is no signing in the product.
[[nodiscard]] bool ed25519Verify(QByteArrayView message, QByteArrayView publicKey, QByteArrayView signature);
