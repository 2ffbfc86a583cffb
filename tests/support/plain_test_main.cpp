#include <QCoreApplication>

#include <gtest/gtest.h>

#include <exception>

namespace {

// Tests of code without the client's kit run under a plain core application. As under the client's
// test main, an exception that escapes an event handler fails the running test instead of ending it.
class TestApplication final : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QCoreApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "uncaught exception in an event handler: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "uncaught exception in an event handler";
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The programs the tests start inherit it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
