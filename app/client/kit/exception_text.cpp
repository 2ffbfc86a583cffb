/*
 * Rethrows the stored failure so that the catch clauses can sort it by type.
 */
#include "kit/exception_text.h"

QString exceptionText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
