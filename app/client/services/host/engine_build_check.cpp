/*
 * Decides whether the engine answering at an address belongs to the same build as this app.
 * check() first asks for the app's own identity and stops there for a development build; otherwise
 * probe() fetches /healthz, probeFromBody() sorts the answer into a probe kind, and
 * compareBuilds() turns it into a verdict that is logged and returned. Install folders are
 * compared first, then flavours, then versions. An engine that cannot be read ends as Unverified
 * and not as Mismatch, so a failed request is never taken for a foreign build.
 */
#include "services/host/engine_build_check.h"

#include "models/app_version.h"
#include "services/host/loopback_direct_io.h"
#include "kit/log/app_log.h"
#include "kit/json.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

namespace {

const QString kEngineBuildCheckTag = QStringLiteral("engine-build");
const QString kPath = QStringLiteral("/healthz");

// Not owned; null until setInstance() is called.
EngineBuildChecker *g_buildChecker = nullptr;

struct FlavorName
{
    BuildFlavor flavor;
    const char *wire;
};
// Serves both directions, toWire() and buildFlavorFromWire(), so a new flavour needs a single row
// here.
constexpr FlavorName kFlavors[] = {
    {BuildFlavor::Store, "store"},
    {BuildFlavor::Direct, "direct"},
    {BuildFlavor::Dev, "dev"},
    {BuildFlavor::Unknown, "unknown"},
};

EngineProbe unverifiable(QString explanation)
{
    return EngineProbe{EngineProbeKind::Unverifiable, std::nullopt, std::move(explanation)};
}

// Separates an answer that cannot be used from an engine that simply names no build.
// {"role":"appserver"} alone is Unidentified, which later counts as a mismatch, while a wrong role
// or broken JSON is Unverifiable, which does not.
EngineProbe probeFromBody(const QByteArray &body)
{
    const auto parsed = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!parsed)
        return unverifiable(QStringLiteral("GET /healthz did not answer JSON"));
    const json::object *obj = parsed->if_object();
    if (!obj || jsonString(*obj, "role") != std::optional<std::string_view>("appserver"))
        return unverifiable(QStringLiteral("GET /healthz did not answer as a Tavolune front door"));
    const json::value *build = jsonMember(*obj, "build");
    if (!build)
        return EngineProbe{EngineProbeKind::Unidentified, std::nullopt, {}};
    // A build field of the wrong type is Unverifiable, not Unidentified: the engine did report
    // something, but it cannot be read.
    if (!build->is_object())
        return unverifiable(QStringLiteral("the \"build\" field is not an object"));
    return EngineProbe{EngineProbeKind::Identified, BuildIdentity::tryFromWire(*build), {}};
}

bool storeOrDirect(BuildFlavor flavor)
{
    return flavor == BuildFlavor::Store || flavor == BuildFlavor::Direct;
}

EngineBuildVerdict mismatch(const BuildIdentity &app, std::optional<BuildIdentity> engine, bool blocking,
                            EngineBuildMismatch kind, QString explanation)
{
    return EngineBuildVerdict{EngineBuildStatus::Mismatch, kind,     app,
                              std::move(engine),           blocking, std::move(explanation)};
}

EngineBuildVerdict unverified(const BuildIdentity &app, std::optional<BuildIdentity> engine, QString explanation)
{
    return EngineBuildVerdict{EngineBuildStatus::Unverified, std::nullopt, app, std::move(engine), false,
                              std::move(explanation)};
}

void logVerdict(const EngineBuildVerdict &verdict, const QString &host, int port)
{
    const QString address = host + QLatin1Char(':') + QString::number(port);
    const QString at = QStringLiteral("engine at ") + address;
    switch (verdict.status) {
    case EngineBuildStatus::Match:
        AppLog::i(kEngineBuildCheckTag, at + QStringLiteral(" is the same build"), verdict.explanation);
        break;
    // Every mismatch is a warning; only the wording depends on whether the verdict holds the app
    // back.
    case EngineBuildStatus::Mismatch:
        AppLog::w(kEngineBuildCheckTag,
                  at
                      + (verdict.holds ? QStringLiteral(" is another build; not driving it")
                                       : QStringLiteral(" is another build; carrying on because this platform "
                                                        "does not stop the app for it")),
                  verdict.explanation);
        break;
    case EngineBuildStatus::Unverified:
        AppLog::w(kEngineBuildCheckTag, at + QStringLiteral(" was not verified"), verdict.explanation);
        break;
    // Nothing to report: check() logs the skipped case itself and returns before it would get
    // here.
    case EngineBuildStatus::NotApplicable:
        break;
    }
}

} // namespace

QString toWire(BuildFlavor flavor)
{
    for (const auto &entry : kFlavors)
        if (entry.flavor == flavor)
            return QLatin1String(entry.wire);
    return QStringLiteral("unknown");
}

BuildFlavor buildFlavorFromWire(const json::value *value)
{
    // The comparison is exact, so "Store" is not "store". A null pointer, a value that is not a
    // string and an unlisted name all give Unknown.
    if (value && value->is_string())
        for (const auto &entry : kFlavors)
            if (value->get_string() == entry.wire)
                return entry.flavor;
    return BuildFlavor::Unknown;
}

// Fails only when the value is not an object. Missing fields are kept as absent, and a missing
// flavour becomes Unknown, so a partial identity can still be compared by what it has.
std::optional<BuildIdentity> BuildIdentity::tryFromWire(const json::value &value)
{
    const json::object *obj = value.if_object();
    if (!obj)
        return std::nullopt;
    BuildIdentity identity;
    identity.version = jsonTrimmedText(*obj, "version");
    // The word "unknown" is treated as no version at all, so it is not mistaken for one in later
    // checks.
    if (identity.version == QStringLiteral("unknown"))
        identity.version.reset();
    identity.root = jsonTrimmedText(*obj, "root");
    identity.flavor = buildFlavorFromWire(jsonMember(*obj, "flavor"));
    return identity;
}

std::optional<AppVersion> BuildIdentity::comparableVersion() const
{
    return AppVersion::tryParse(version);
}

QString BuildIdentity::described() const
{
    return version.value_or(QStringLiteral("unknown")) + QStringLiteral(" (") + toWire(flavor) + QLatin1Char(')');
}

EngineBuildVerdict EngineBuildVerdict::developmentBuild()
{
    return EngineBuildVerdict{EngineBuildStatus::NotApplicable,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              false,
                              QStringLiteral("this app build has no release version")};
}

EngineBuildVerdict compareBuilds(const BuildIdentity &app, bool blocking, const EngineProbe &probe)
{
    // The second half covers a probe marked Identified that carries no identity, so the
    // dereference of probe.build further down always has a value.
    if (probe.kind == EngineProbeKind::Unverifiable || (probe.kind == EngineProbeKind::Identified && !probe.build))
        return unverified(app, std::nullopt, QStringLiteral("could not read the engine build: ") + probe.explanation);
    if (probe.kind == EngineProbeKind::Unidentified)
        return mismatch(app, std::nullopt, blocking, EngineBuildMismatch::Unidentified,
                        QStringLiteral("the engine reports no build, so it predates the build check and is not "
                                       "the one this app (")
                            + app.described() + QStringLiteral(") started with"));

    const BuildIdentity &engine = *probe.build;
    // The same folder settles the matter before flavour and version are looked at, so an engine
    // without a readable version still matches. sameInstallRoot() is true only when both roots are
    // present, which is why engine.root can be dereferenced.
    if (sameInstallRoot(app.root, engine.root))
        return EngineBuildVerdict{EngineBuildStatus::Match,
                                  std::nullopt,
                                  app,
                                  engine,
                                  false,
                                  QStringLiteral("the engine runs from this app's own install folder (") + *engine.root
                                      + QStringLiteral("); engine ") + engine.described() + QStringLiteral(", app ")
                                      + app.described()};
    // Only store against direct counts as another flavour, even at equal versions. A dev or
    // unknown flavour on either side proves nothing and goes on to the version test.
    if (storeOrDirect(app.flavor) && storeOrDirect(engine.flavor) && app.flavor != engine.flavor)
        return mismatch(app, engine, blocking, EngineBuildMismatch::OtherFlavor,
                        QStringLiteral("the engine is build ") + engine.described()
                            + QStringLiteral(" and this app is build ") + app.described());

    // Without a version on both sides there is no proof either way, so the result is Unverified.
    // The engine is tested first, so its version is the one named when both are unusable.
    const auto engineVersion = engine.comparableVersion();
    if (!engineVersion)
        return unverified(app, engine,
                          QStringLiteral("versions not compared: the engine did not give a version it could be "
                                         "compared by (")
                              + engine.version.value_or(QStringLiteral("unknown")) + QLatin1Char(')'));
    const auto appVersion = app.comparableVersion();
    if (!appVersion)
        return unverified(app, engine,
                          QStringLiteral("versions not compared: this app build has a version that is not x.y.z (")
                              + app.version.value_or(QStringLiteral("unknown")) + QLatin1Char(')'));
    // Flavours may still differ here: a direct app and a dev engine of the same version match, and
    // the explanation shows "direct/dev".
    if (*engineVersion == *appVersion)
        return EngineBuildVerdict{EngineBuildStatus::Match,
                                  std::nullopt,
                                  app,
                                  engine,
                                  false,
                                  QStringLiteral("same version ") + *app.version + QStringLiteral(", flavours ")
                                      + toWire(app.flavor) + QLatin1Char('/') + toWire(engine.flavor)};
    // An older engine and a newer one are treated alike; the order of the versions plays no part.
    return mismatch(app, engine, blocking, EngineBuildMismatch::DifferentVersion,
                    QStringLiteral("the engine is version ") + *engine.version
                        + QStringLiteral(" and this app is version ") + *app.version);
}

// Brings different spellings of a Windows folder to one form for comparison; the lower-case result
// is not meant for display. For example, "C:/Apps//Tavolune/" becomes "c:\apps\tavolune".
std::optional<QString> normalizeInstallRoot(const std::optional<QString> &root)
{
    if (!root || root->trimmed().isEmpty())
        return std::nullopt;
    QString path = root->trimmed();
    // The long-path prefixes are removed first, the UNC form before the shorter one, which it also
    // begins with. "\\?\UNC\srv\share" loses its first 8 characters and gets two backslashes back,
    // giving "\\srv\share".
    if (path.startsWith(QStringLiteral("\\\\?\\UNC\\")))
        path = QStringLiteral("\\\\") + path.mid(8);
    else if (path.startsWith(QStringLiteral("\\\\?\\")))
        path.remove(0, 4);
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Remembered before runs of backslashes are collapsed, because that step also shortens the
    // leading pair of a network path; the missing one is put back afterwards.
    const bool unc = path.startsWith(QStringLiteral("\\\\"));
    static const QRegularExpression runs(QStringLiteral("\\\\{2,}"));
    path.replace(runs, QStringLiteral("\\"));
    if (unc)
        path.prepend(QLatin1Char('\\'));
    // Trailing separators go, but a drive root such as "C:\" keeps its own, since "C:" alone means
    // something else on Windows.
    while (path.size() > 3 && path.endsWith(QLatin1Char('\\')) && !path.endsWith(QStringLiteral(":\\")))
        path.chop(1);
    return path.toLower();
}

bool sameInstallRoot(const std::optional<QString> &a, const std::optional<QString> &b)
{
    const auto left = normalizeInstallRoot(a);
    const auto right = normalizeInstallRoot(b);
    // Two absent roots are not equal; otherwise any two builds without a folder would match.
    return left && right && *left == *right;
}

// Finds the backend folder beside the app folder: "C:\Tavolune\app\tavolune.exe" gives
// "C:\Tavolune\backend".
std::optional<QString> ownBackendRoot(const QString &executablePath)
{
    const QString path = executablePath.trimmed().replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList parts = path.split(QLatin1Char('\\'));
    // The executable has to sit directly in a folder called app, in any case, with something above
    // it. Another layout gives no root, and the comparison then rests on flavour and version.
    if (parts.size() < 3 || parts[parts.size() - 2].compare(QStringLiteral("app"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return parts.mid(0, parts.size() - 2).join(QLatin1Char('\\')) + QStringLiteral("\\backend");
}

std::optional<BuildIdentity> thisAppBuild(const QString &executablePath, const QString &releaseVersion)
{
    const QString version = releaseVersion.trimmed();
    // No release version marks a development build, for which check() skips the probe.
    if (version.isEmpty() || version == QStringLiteral("unknown"))
        return std::nullopt;
    return BuildIdentity{version, BuildFlavor::Direct, ownBackendRoot(executablePath)};
}

EngineBuildChecker::EngineBuildChecker(Clock &clock, AppBuild appBuild, BlockingRule blocking,
                                       std::chrono::milliseconds probeTimeout)
    : m_clock(clock)
    , m_appBuild(std::move(appBuild))
    , m_blocking(std::move(blocking))
    , m_timeout(probeTimeout)
{}

std::unique_ptr<EngineBuildChecker> EngineBuildChecker::forThisExecutable(Clock &clock)
{
    // The blocking rule is always false here, so a mismatch found by this checker is logged but
    // does not hold the app back.
    return std::make_unique<EngineBuildChecker>(
        clock, [] { return thisAppBuild(QCoreApplication::applicationFilePath()); }, [] { return false; });
}

EngineBuildChecker *EngineBuildChecker::instance()
{
    return g_buildChecker;
}

void EngineBuildChecker::setInstance(EngineBuildChecker *checker)
{
    g_buildChecker = checker;
}

bool EngineBuildChecker::checksThisApp() const
{
    return m_appBuild && m_appBuild().has_value();
}

QCoro::Task<EngineBuildVerdict> EngineBuildChecker::check(QString host, int port)
{
    // Asked on each check and copied into the coroutine, so it stays valid if the checker is
    // destroyed during the wait.
    const std::optional<BuildIdentity> app = m_appBuild ? m_appBuild() : std::nullopt;
    if (!app) {
        AppLog::i(kEngineBuildCheckTag, QStringLiteral("engine build check skipped: this app build has no release version (a "
                                       "development build)"));
        co_return EngineBuildVerdict::developmentBuild();
    }
    const LifeWatch self = m_life.watch();
    const EngineProbe probed = co_await probe(host, port);
    // From here on members are used again, so a destroyed checker ends the check with an
    // Unverified verdict and no log line.
    if (!self)
        co_return unverified(*app, std::nullopt,
                             QStringLiteral("the check was dropped: its checker was destroyed while the engine was "
                                            "asked"));
    // The blocking rule is read after the probe, so the verdict follows its value at that moment.
    EngineBuildVerdict verdict = compareBuilds(*app, m_blocking && m_blocking(), probed);
    logVerdict(verdict, host, port);
    co_return verdict;
}

QCoro::Task<EngineProbe> EngineBuildChecker::probe(QString host, int port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(kPath);

    const auto client = loopbackDirectHttpClient(); // closed (destroyed) after every outcome
    QNetworkReply *reply = client->get(QNetworkRequest(url));
    bool timedOut = false;
    // Copied because the text after the wait needs it, when the checker may no longer exist.
    const std::chrono::milliseconds timeout = m_timeout;
    const auto timer = m_clock.singleShot(timeout);
    // The flag is set before abort(), which makes the reply emit finished and can resume the wait
    // below. With the reply as context, the connection ends when the reply does.
    QObject::connect(timer.get(), &Timer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    // A reply that is already finished will not signal it again, so only a pending one is awaited.
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();

    // Tested first because an aborted reply also carries an error, which would hide the real
    // reason.
    if (timedOut)
        co_return unverifiable(QStringLiteral("GET /healthz did not answer within %1 ms").arg(timeout.count()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before error(), since Qt reports a status such as 404 as an error too; this way the
    // message names the status. A refused connection has no status and falls through to the error
    // text.
    if (status.isValid() && status.toInt() != 200)
        co_return unverifiable(QStringLiteral("GET ") + kPath + QStringLiteral(" answered HTTP ")
                               + QString::number(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        co_return unverifiable(QStringLiteral("GET ") + kPath + QStringLiteral(" failed: ") + reply->errorString());
    co_return probeFromBody(reply->readAll());
}
