/*
 * Gives this install a lasting id and class. load() combines the stored values with what the
 * launch asks for, then keeps the stored id, mints a first one or replaces it through remint();
 * adopt() comes last and makes the result readable. A newly minted id must reach the preference
 * store before it is adopted. InstallIdentityBoot::boot() wraps load() and turns any exception
 * into a temporary identity, so start-up can go on; reportFailure() passes the recorded error on
 * afterwards.
 */
#include "services/identity/install_identity.h"

#include "kit/fatal_handler.h"
#include "kit/log/dev_console.h"
#include "kit/method_channel.h"
#include "kit/preferences.h"

#include <QVariantMap>

#include <stdexcept>

namespace {

const QString kKeyId = QStringLiteral("tavolune_install_id");
const QString kKeyClass = QStringLiteral("tavolune_install_class");
const QString kKeyPreviousId = QStringLiteral("tavolune_install_previous_id");
const QString kKeyRemintCount = QStringLiteral("tavolune_install_remint_count");
const QString kEnvClass = QStringLiteral("TAVOLUNE_INSTALL_CLASS");

InstallIdentity *g_installIdentity = nullptr;

bool isInstallClass(const QString &cls)
{
    return cls == kInstallClassReal || cls == kInstallClassSynthetic;
}

} // namespace

QCoro::Task<std::optional<bool>> readLaunchSyntheticInstall()
{
    const MethodChannel channel(QStringLiteral("com.tavolune.app/launch"));
    const MethodResult result = co_await channel.invokeMethod(QStringLiteral("getLaunchFlags"));
    // A platform side without this method is a normal case and gives no flag silently; an error
    // reply gives the same result but is logged.
    switch (result.kind) {
    case MethodResult::Kind::NoHandler:
    case MethodResult::Kind::NotImplemented:
        co_return std::nullopt;
    case MethodResult::Kind::Error:
        DevConsole::print(
            QStringLiteral("InstallIdentity: getLaunchFlags failed (%1: %2) — treating the launch as unmarked")
                .arg(result.code, result.message));
        co_return std::nullopt;
    case MethodResult::Kind::Success:
        break;
    }
    const QVariantMap flags = result.value.toMap();
    const auto it = flags.constFind(QStringLiteral("synthetic_install"));
    if (it == flags.constEnd() || it->isNull())
        co_return std::nullopt;
    // Nothing is converted: a number 1 or the text "true" is logged and ignored, since a loose
    // conversion could change the install's class.
    if (it->typeId() != QMetaType::Bool) {
        DevConsole::print(
            QStringLiteral("InstallIdentity: getLaunchFlags returned a non-boolean `synthetic_install` (%1) — ignored")
                .arg(QString::fromLatin1(it->typeName())));
        co_return std::nullopt;
    }
    co_return it->toBool();
}

InstallIdentity::InstallIdentity(Preferences &preferences, EnvironmentReader environment)
    : m_preferences(preferences)
    , m_environment(std::move(environment))
{
    // An empty std::function would throw when called, so the process environment stands in for it.
    // Unset gives none, while a variable set to nothing gives an empty string.
    if (!m_environment) {
        m_environment = [](const QString &name) -> std::optional<QString> {
            const QByteArray key = name.toUtf8();
            if (!qEnvironmentVariableIsSet(key.constData()))
                return std::nullopt;
            return qEnvironmentVariable(key.constData());
        };
    }
}

InstallIdentity *InstallIdentity::instance()
{
    return g_installIdentity;
}

void InstallIdentity::setInstance(InstallIdentity *identity)
{
    g_installIdentity = identity;
}

// Throwing keeps an early reader from silently using the empty id that the member holds until
// adopt() runs.
QString InstallIdentity::installId() const
{
    if (!m_loaded)
        throw std::logic_error("InstallIdentity.installId was read before load() completed");
    return m_installId;
}

QString InstallIdentity::installClass() const
{
    if (!m_loaded)
        throw std::logic_error("InstallIdentity.installClass was read before load() completed");
    return m_installClass;
}

std::optional<QString> InstallIdentity::environmentClass() const
{
    std::optional<QString> raw;
    try {
        raw = m_environment(kEnvClass);
    } catch (...) {
        raw.reset(); // an unreadable environment counts as empty
    }
    // Case and outer spaces do not matter: " Synthetic " is accepted as "synthetic". Anything else
    // that is not empty is logged and ignored.
    const QString value = raw.value_or(QString()).trimmed().toLower();
    if (value.isEmpty())
        return std::nullopt;
    if (isInstallClass(value))
        return value;
    DevConsole::print(
        QStringLiteral("InstallIdentity: ignoring %1=\"%2\" — expected real or synthetic").arg(kEnvClass, *raw));
    return std::nullopt;
}

std::optional<QString> InstallIdentity::launchClassSignal(std::optional<bool> syntheticLaunch) const
{
    // A flag of false is a request for the real class, not the absence of one, so it overrides an
    // environment that says synthetic.
    if (syntheticLaunch)
        return *syntheticLaunch ? kInstallClassSynthetic : kInstallClassReal;
    return environmentClass();
}

QCoro::Task<> InstallIdentity::load()
{
    const std::optional<QString> storedId = m_preferences.getString(kKeyId);
    std::optional<QString> storedClass = m_preferences.getString(kKeyClass);
    // The watch is taken before the suspension, because this object may be destroyed while the
    // channel answers. The stored values are locals and survive that; members must not be touched
    // again until the check below has passed.
    const LifeWatch self = m_life.watch();
    const std::optional<bool> syntheticLaunch = co_await readLaunchSyntheticInstall();
    if (!self) // the awaiter must not take the identity as loaded
        throw std::runtime_error("the install identity was destroyed while the launch channel answered");
    const std::optional<QString> signal = launchClassSignal(syntheticLaunch);
    m_remintCount = m_preferences.getInt(kKeyRemintCount).value_or(0);
    if (storedClass && !isInstallClass(*storedClass)) {
        DevConsole::print(
            QStringLiteral("InstallIdentity: ignoring %1=\"%2\" — not an install class").arg(kKeyClass, *storedClass));
        storedClass.reset();
    }

    if (!storedId || !isMintableInstallId(*storedId)) {
        // The launch's request comes first, then a valid stored class, then real.
        const QString cls = signal ? *signal : storedClass.value_or(kInstallClassReal);
        if (!storedId) {
            // A first mint has no old id to keep and does not raise the remint count. If persist()
            // throws, adopt() is not reached and the identity stays unloaded.
            const QString id = mintTypedInstallId(cls);
            m_preferences.setString(kKeyId, id);
            m_preferences.setString(kKeyClass, cls);
            persist();
            adopt(id, cls);
            co_return;
        }
        DevConsole::print(
            QStringLiteral("InstallIdentity: the stored id %1 is not typed under the 2026-09-11 grammar — "
                           "re-minting it as %2, the old id kept under %3")
                .arg(*storedId, cls, kKeyPreviousId));
        remint(cls, *storedId);
        co_return;
    }

    // The id passed isMintableInstallId above, and the dereference relies on such an id having a
    // class.
    const QString idClass = *installIdClass(*storedId);
    if (!signal || *signal == idClass) {
        // The class typed into the id outranks the separately stored one: a real id stored beside
        // "synthetic" has its class key rewritten to real. No sync is forced here, since the next
        // load would make the same correction if the write were lost.
        if (storedClass != idClass)
            m_preferences.setString(kKeyClass, idClass);
        adopt(*storedId, idClass);
        co_return;
    }
    // The launch asks for another class than the id carries, so the id cannot be kept: a real id
    // started with a synthetic flag gets a new synthetic id.
    remint(*signal, *storedId);
}

// Replaces the id and keeps only the first one ever replaced. If A becomes B and B later becomes
// C, the previous id stays A, B survives only in the log line, and the count is 2.
void InstallIdentity::remint(const QString &installClass, const QString &oldId)
{
    const QString id = mintTypedInstallId(installClass);
    if (const auto previous = m_preferences.getString(kKeyPreviousId)) {
        DevConsole::print(
            QStringLiteral("InstallIdentity: keeping the first previous id %1; %2 is replaced without a trace")
                .arg(*previous, oldId));
    } else {
        m_preferences.setString(kKeyPreviousId, oldId);
    }
    m_remintCount = m_preferences.getInt(kKeyRemintCount).value_or(0) + 1;
    m_preferences.setInt(kKeyRemintCount, m_remintCount);
    m_preferences.setString(kKeyId, id);
    m_preferences.setString(kKeyClass, installClass);
    persist();
    adopt(id, installClass);
}

// m_loaded opens the getters, so callers run this only once the id is known to be stored.
void InstallIdentity::adopt(const QString &id, const QString &installClass)
{
    m_installId = id;
    m_installClass = installClass;
    m_loaded = true;
}

void InstallIdentity::persist()
{
    // An id that is not kept would change at the next launch and split the install in two; such a
    // launch runs unpersisted instead.
    if (!m_preferences.sync())
        throw std::runtime_error("the preference store could not be written (" + m_preferences.fileName().toStdString()
                                 + ")");
}

QCoro::Task<InstallIdentityBoot> InstallIdentityBoot::boot(InstallIdentity &identity)
{
    QString error;
    try {
        co_await identity.load(); // returns only to a live identity: a destroyed one makes it throw
        co_return InstallIdentityBoot{identity.installId(), identity.installClass(), std::nullopt, {}};
    } catch (...) {
        // The text is taken inside the handler, where std::current_exception still refers to the
        // failure.
        error = FatalHandler::describe(std::current_exception());
    }
    // Only this result carries the temporary id. After a failed first load the InstallIdentity
    // object stays unloaded and its getters still throw, so start-up must use the values returned
    // here.
    InstallIdentityBoot result{mintUnpersistedInstallId(), kInstallClassUnpersisted, error, {}};
    DevConsole::print(
        QStringLiteral("InstallIdentity.load() failed (%1) — booting with an UNPERSISTED process-local identity; "
                       "this session is not attributable to an install")
            .arg(error));
    co_return result;
}

void InstallIdentityBoot::reportFailure(bool presentToDebugTools) const
{
    if (!error)
        return;
    FatalHandler::report({QStringLiteral("zone_error"), *error, stack});
    // The extra console line is optional; the fatal handler gets the failure either way.
    if (presentToDebugTools)
        DevConsole::print(QStringLiteral("while loading the install identity: %1").arg(*error));
}
