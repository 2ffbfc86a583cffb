// The run's terminal while a user goes through every tab and Settings: the toolkit has nothing to warn
// about (a warning printed each time a screen is built fills the terminal the user watches).
#include "product_rig.h"

#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

/// The toolkit's warnings while it lives; everything still reaches the handler before it.
class ToolkitWarnings
{
public:
    ToolkitWarnings()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&ToolkitWarnings::handle);
    }
    ~ToolkitWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    ToolkitWarnings(const ToolkitWarnings &) = delete;
    ToolkitWarnings &operator=(const ToolkitWarnings &) = delete;

    [[nodiscard]] QStringList lines() const
    {
        const QMutexLocker locker(&m_lock);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (ToolkitWarnings *self = s_current) {
            if (type == QtWarningMsg || type == QtCriticalMsg) {
                const QMutexLocker locker(&self->m_lock);
                self->m_lines << message;
            }
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }

    static inline ToolkitWarnings *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_lock;
    QStringList m_lines;
};

} // namespace

class ProductQuietConsole : public ProductTest
{};

TEST_F(ProductQuietConsole, EveryTabAndSettingsBuildWithoutAToolkitWarning)
{
    rig.asReturningGuest();
    rig.withNoCrashReports();
    const ToolkitWarnings warnings;
    ASSERT_TRUE(rig.launchIntoShell());
    for (const char *key : {"nav-tab-mix", "nav-tab-library", "nav-tab-requests", "nav-tab-home",
                            "shell-settings-gear"}) {
        SCOPED_TRACE(key);
        QWidget *control = rig.shown(QString::fromLatin1(key));
        ASSERT_TRUE(control);
        ProductRig::clickAt(control);
    }
    ASSERT_TRUE(rig.shown(QStringLiteral("shell-settings-close")));
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(u'\n').toStdString();
}
