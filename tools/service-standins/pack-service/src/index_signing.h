#pragma once

#include "kit/json.h"

#include <QByteArray>

class Ed25519Signer;

/// The index envelope of `bodyText` signed by `signer`: format, format_version, body, signature.
[[nodiscard]] json::object signedIndexEnvelope(const Ed25519Signer &signer, const QByteArray &bodyText);
