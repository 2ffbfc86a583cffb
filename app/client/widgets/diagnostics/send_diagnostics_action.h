#pragma once

#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/kit/overlay_layer.h"

#include <QPointer>

/// "Send diagnostics" for a message bar: builds and sends a bundle and reports the outcome in
/// `messenger`'s bars.
[[nodiscard]] MessageBarAction sendDiagnosticsSnackBarAction(QPointer<OverlayLayer> messenger,
                                                             const DiagnosticsScreenContext &context = appDiagnosticsContext());

/// Makes the diagnostics action for a message bar host; the toasts take it so tests can fake it.
using DiagnosticsActionFactory = std::function<MessageBarAction(QPointer<OverlayLayer> messenger)>;
