#pragma once

#include <QString>

#include <exception>
#include <functional>

/// Why a request to the host failed, as the user is told.
enum class FailureCause { Busy, NotConfirmed, Disconnected, Connecting, Unexplained };

/// The long sentence, with the action in the caller's words ("open the mix").
[[nodiscard]] QString messageForCause(FailureCause cause, const QString &action);

/// How a store learns the cause of a failed request without knowing the link's failure types: the
/// link's classifier with its connected flag at the moment of the call.
using FailureClassifier = std::function<FailureCause(const std::exception_ptr &failure)>;
