#pragma once

#include <QString>

/// The address of one of the maker's services for this run: the environment variable `variable` when
/// it holds an http or https address with a host (a run on this machine points the product at
/// stand-ins with it), else the build's `builtIn`.
[[nodiscard]] QString serviceAddress(const char *variable, const char *builtIn);
