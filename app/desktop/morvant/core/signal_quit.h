#pragma once

class QCoreApplication;

/// Makes SIGTERM, SIGINT and SIGHUP end the event loop of `app` in an orderly way, so the
/// supervisor can stop what it started before it exits.
void quitOnTerminationSignals(QCoreApplication &app);
