#pragma once

#include <QString>

#include <memory>

class Ed25519Signer;

/// The signing key kept in `path` (PKCS #8 PEM, readable and writable by its owner only); the first
/// call makes it, and its folder with owner-only access when that is missing too. Throws
/// std::runtime_error naming the path when the file cannot be made or is not an Ed25519 key.
[[nodiscard]] std::unique_ptr<Ed25519Signer> loadOrCreateSigningKey(const QString &path);
