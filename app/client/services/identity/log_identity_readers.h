#pragma once

#include "kit/log/app_log.h"

class HostIdentity;
class InstallIdentity;

/// The log's readers of the identities; each identity must outlive the log's use of the reader.
[[nodiscard]] AppLogHostIdReader hostIdReaderOf(const HostIdentity &hosts);
[[nodiscard]] AppLogInstallReader installReaderOf(const InstallIdentity &identity);
