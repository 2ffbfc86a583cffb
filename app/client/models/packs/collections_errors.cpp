/*
 * Gives pack failures the text that log details and messages show. CollectionsError builds its
 * what() text on first use, InsufficientSpaceError in its constructor. failureTypeName and
 * failureText rethrow a stored exception to learn its type, so the pointer they get must not be
 * null, and their handlers run from the specific classes to std::exception.
 */
#include "models/packs/collections_errors.h"

#include <cmath>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

// Built late because className() is virtual and would name the base class if called from the base
// constructor. The cached member keeps the returned pointer valid, and the literal covers a failed
// allocation.
const char *CollectionsError::what() const noexcept
{
    try {
        if (m_what.empty())
            m_what = toString().toStdString();
        return m_what.c_str();
    } catch (...) {
        return className();
    }
}

// The base is initialised before m_code, so the code is read for the message before it is moved.
HostCollectionsRefusal::HostCollectionsRefusal(QString code)
    : CollectionsError(QStringLiteral("the host refused (") + code + QStringLiteral(")"))
    , m_code(std::move(code))
{}

InsufficientSpaceError::InsufficientSpaceError(std::int64_t needed, std::int64_t free, std::int64_t download)
    : m_needed(needed)
    , m_free(free)
    , m_download(download)
    , m_what(toString().toStdString())
{}

std::int64_t InsufficientSpaceError::mb(std::int64_t bytes)
{
    // Halves round away from zero, so 1572864 bytes, or 1.5 MiB, gives 2.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) / 1048576.0));
}

QString InsufficientSpaceError::message() const
{
    return QStringLiteral("The download needs %1 MB (plus %2 MB headroom) and this device has %3 MB free.")
        .arg(mb(m_download))
        .arg(mb(m_needed - m_download))
        .arg(mb(m_free));
}

namespace {

QString demangled(const std::type_info &type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

} // namespace

QString failureTypeName(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CollectionsError &e) {
        return QString::fromLatin1(e.className());
    } catch (const InsufficientSpaceError &) {
        return QStringLiteral("InsufficientSpaceError");
    } catch (const CollectionsStateError &) {
        return QStringLiteral("StateError");
    } catch (const std::exception &e) {
        return demangled(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CollectionsError &e) {
        return e.toString();
    } catch (const InsufficientSpaceError &e) {
        return e.toString();
    } catch (const std::exception &e) {
        // CollectionsStateError also ends here, so its text has no class name in front.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}
