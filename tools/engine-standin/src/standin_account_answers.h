#pragma once

#include <QString>

class EngineStandin;

namespace standin {

/// The install id the stand-in engine names its computer by.
inline constexpr const char *kStandinHostInstallId = "0f8fad5b-d9cb-469f-a165-70867728950e";

/// The engine's account against an account service at `baseUrl` (the account stand-in): a handed-over
/// session is checked and kept in memory only, every access token is a refresh at the service (its
/// refresh token rotating), sign-out revokes there, and a device sign-in is started and polled there.
/// No token or code is written anywhere or printed. Scripts for these actions still come first.
void installAccountServiceAnswers(EngineStandin &engine, const QString &baseUrl);

} // namespace standin
