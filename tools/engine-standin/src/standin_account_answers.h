#pragma once

#include <QString>

#include <functional>

class EngineStandin;

namespace standin {

/// The install id the stand-in engine names its computer by.
inline constexpr const char *kStandinHostInstallId = "0f8fad5b-d9cb-469f-a165-70867728950e";

/// The engine's account against an account service at `baseUrl` (the account stand-in): a handed-over
/// session is checked and kept in the engine's state store (so a restarted engine still holds it),
/// every access token is a refresh at the service (its refresh token rotating), sign-out revokes
/// there, and a device sign-in is started and polled there, its time left as the service counts it.
/// No token or code is printed. Scripts for these actions still come first. Reads the kept session
/// at once: set the engine's state store before.
void installAccountServiceAnswers(EngineStandin &engine, const QString &baseUrl);

/// Runs `then` once no request to the account service waits for its answer: at once, or when the last
/// is answered. A refresh rotates the session, so an engine that stops must first keep what such an
/// answer brings.
void whenAccountRequestsAnswered(std::function<void()> then);

} // namespace standin
