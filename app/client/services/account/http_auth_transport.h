#pragma once

#include "models/account/auth_api.h"

class Clock;

/// The account service's transport over Qt Network: 20 s for the answer's head and 20 s more for its
/// body, on `clock`; the body must be strict UTF-8; redirects are never followed (a bearer token must
/// not reach another origin). Every failure to get a usable answer is `AuthApiError` "network"; the
/// request is aborted on every path. `clock` must outlive the calls.
[[nodiscard]] AuthTransport httpAuthTransport(Clock &clock);
/// A plain GET without headers, with the same limits.
[[nodiscard]] AuthGet httpAuthGet(Clock &clock);
