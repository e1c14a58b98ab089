#pragma once
// The real binary started headless, with no display in its environment: one run with every
// wait bounded, and the helpers the headless suites share.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "project/projectFile.h"
#include "support/waitFor.h"

namespace headlesstest {

inline constexpr int kWaitMs = 15000; // every wait ends here at the latest

inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "headless_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// One run of `quarlen` with the given arguments; killed if the test leaves it running.
class Child {
public:
    // inChild runs in the child before the binary starts (a resource limit, say).
    explicit Child(const QStringList& args, const std::function<void()>& inChild = {}) {
        EnsureApp();
        if (inChild)
            process.setChildProcessModifier(inChild);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUARLEN_BINARY), args);
        started = process.waitForStarted(kWaitMs);
    }
    ~Child() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
    bool Started() const { return started; }

    // Standard error up to now.
    QString Err() {
        err += process.readAllStandardError();
        return QString::fromUtf8(err);
    }
    QByteArray Out() {
        out += process.readAllStandardOutput();
        return out;
    }
    // The first line of standard error that holds text; empty at the deadline.
    QString WaitLine(const QString& text) {
        QString found;
        WaitFor(
            [&] {
                for (const QString& line : Err().split('\n'))
                    if (line.contains(text)) {
                        found = line;
                        return true;
                    }
                return process.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(kWaitMs), [&] { process.waitForReadyRead(10); });
        return found;
    }
    // The port a `--server 0` run listens on; 0 when it did not say.
    int Port() {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("ポート(\\d+)で待ち受けています"))
                                              .match(WaitLine("で待ち受けています"));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    void Signal(int sig) {
        if (const qint64 pid = process.processId(); pid > 0) // 0 would be this test's process group
            ::kill(pid_t(pid), sig);
    }
    // The exit status; -1 when it did not end in time (it is killed) or died of a signal.
    int Exit() {
        if (!process.waitForFinished(kWaitMs)) {
            process.kill();
            process.waitForFinished(kWaitMs);
            return -1;
        }
        Out();
        Err();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    QProcess process;
    QByteArray err, out;
    bool started = false;
};

// A client program run to its end: the exit code (-1 when it did not end by itself) and its output.
struct ClientRun {
    int exit = -1;
    QByteArray out, err;
    std::string Text() const { return (out + err).toStdString(); }
};

// A client run to its end (killed at the deadline); env, when given, replaces the inherited one.
inline ClientRun RunClient(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env = {}) {
    EnsureApp();
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    ClientRun r;
    if (!p.waitForStarted(kWaitMs))
        return r;
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(kWaitMs);
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until p has a whole line to read, or has ended; false at the deadline.
inline bool WaitForLine(QProcess& p) {
    return WaitFor([&] { return p.canReadLine() || p.state() == QProcess::NotRunning; },
                   std::chrono::milliseconds(kWaitMs), [&] { p.waitForReadyRead(10); });
}

// Saves data as device.qrp in dir and answers its path.
inline QString WriteProject(const QTemporaryDir& dir, const ProjectData& data) {
    const QString path = dir.filePath("device.qrp");
    EXPECT_TRUE(SaveProjectFile(path, data));
    return path;
}

// A project whose linear custom send is the ramp 0, 1, ..., 200 without a pause.
inline ProjectData RampProject() {
    ProjectData project;
    project.custom.interval = "0";
    project.custom.linearBase = "0";
    project.custom.linearTarget = "200";
    project.custom.linearStep = "1";
    return project;
}

inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

} // namespace headlesstest
