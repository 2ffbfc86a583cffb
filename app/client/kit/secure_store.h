#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

/// The user's secret store for one service (the Secret Service on Linux): one text per entry name.
/// Secrets never leave it in the clear: no log, no preference, no plain file fallback.
class SecureStore
{
public:
    enum class Status { Ok, NotFound, Failed };
    struct Answer
    {
        Status status = Status::Ok;
        QString value; ///< the secret when Ok (reads only)
        QString error; ///< the store's own text when Failed; never holds a secret
    };

    virtual ~SecureStore() = default;
    virtual QCoro::Task<Answer> read(QString name) = 0;
    /// Adds the entry or replaces its value.
    virtual QCoro::Task<Answer> write(QString name, QString value) = 0;
    /// NotFound when there was nothing to remove.
    virtual QCoro::Task<Answer> remove(QString name) = 0;
};
