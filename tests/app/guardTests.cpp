// No exception leaves an event handler: a child program throws from one and ends with its own
// status after a box, never with 0.
#include "app/guardedApplication.h"
#include "app/headlessChild.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Starts the child program once per table row, passing the kind of application object and the way
// to end, then compares its exit code and standard output with the row. The child prints its box
// as a line of text instead of showing it, so the box can be read through the pipe. The rows cover
// a throw from the outer event loop, one from a nested loop, and an ordinary quit.
TEST(UnexpectedException, IsReportedInABoxAndEndsTheProgramWithItsOwnStatus) {
    headlesstest::EnsureApp();
    struct Case {
        const char* app;
        const char* how;
        int status;
        const char* box; // the box's line; null: no box
    };
    const Case cases[] = {
        {"widgets", "bad_alloc", kExitUnexpected,
         "[Quarlen] 予期しないエラーが発生したため終了します\nstd::bad_alloc"},
        {"widgets", "int", kExitUnexpected, "[Quarlen] 予期しないエラーが発生したため終了します\n"},
        {"widgets", "nested", kExitUnexpected,
         "[Quarlen] 予期しないエラーが発生したため終了します\ninside a nested loop"},
        {"core", "bad_alloc", kExitUnexpected,
         "[Quarlen] 予期しないエラーが発生したため終了します\nstd::bad_alloc"},
        {"widgets", "none", 0, nullptr},
        {"core", "none", 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.app) + " " + c.how;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the QApplication rows open their window without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(GUARD_CHILD), {c.app, c.how});
        ASSERT_TRUE(child.waitForFinished(headlesstest::kWaitMs)) << what;
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // The exit code means something only after a normal exit; a child that aborted stops the
        // test here.
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << what << "\n" << out.toStdString();
        EXPECT_EQ(child.exitCode(), c.status) << what << "\n" << out.toStdString();
        // Only a prefix is compared, as the child goes on to print its "exec answered" line.
        if (c.box)
            EXPECT_TRUE(out.startsWith(QString::fromUtf8(c.box))) << what << "\n" << out.toStdString();
        else
            EXPECT_FALSE(out.contains("[Quarlen]")) << what << "\n" << out.toStdString();
        EXPECT_EQ(out.count("[Quarlen]"), c.box ? 1 : 0) << what; // one box, however many loops end
    }
}

} // namespace
