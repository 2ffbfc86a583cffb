#pragma once

/// Why a request to the host failed, as the screens word it; the link classifies failures, the
/// stores keep the cause.
enum class FailureCause { Busy, NotConfirmed, Disconnected, Connecting, Unexplained };
