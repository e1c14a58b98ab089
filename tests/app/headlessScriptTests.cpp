// Device scripts headless: --script FILE and the project's script answer a real client, their
// answers are "応答" rows of --log, their log lines go to standard error; a script that cannot
// be read, does not compile or fails its first run ends the run with status 4 and its line.
#include "headlessChild.h"
#include "project/projectData.h"
#include "project/projectFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace headlesstest;

namespace {

QString WriteText(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

// A python client: sends each request, reads one line back for each; prints the lines.
QByteArray AskLines(int port, const QStringList& requests) {
    QProcess p;
    QString script = QStringLiteral("import socket,sys\n"
                                    "s=socket.create_connection(('127.0.0.1',%1),timeout=10)\n"
                                    "f=s.makefile('rb')\n"
                                    "for r in sys.argv[1:]:\n"
                                    "  s.sendall(r.encode()+b'\\n')\n"
                                    "  sys.stdout.write(f.readline().decode())\n")
                         .arg(port);
    p.start("python3", QStringList{"-c", script} + requests);
    if (!p.waitForFinished(kWaitMs))
        p.kill();
    return p.readAllStandardOutput();
}

constexpr char kRegisters[] = R"lua(
device.regs = device.regs or {}
quarlen.log("registers ready")
function on_data(conn, bytes)
  local used = 0
  for line, stop in bytes:gmatch("([^\n]*)\n()") do
    local k, v = line:match("^set (%d+) (%d+)$")
    if k then device.regs[tonumber(k)] = tonumber(v) conn:send("ok\n")
    else conn:send(tostring(device.regs[tonumber(line)]) .. "\n") end
    used = stop - 1
  end
  return used
end
)lua";

TEST(HeadlessScript, AScriptFileAnswersARealClientAndItsAnswersAreLogged) {
    QTemporaryDir dir;
    const QString script = WriteText(dir, "device.lua", kRegisters);
    const QString log = dir.filePath("log.csv");
    Child quarlen({"--headless", "--server", "0", "--script", script, "--log", log});
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    EXPECT_TRUE(quarlen.Err().contains("registers ready"));
    EXPECT_EQ(AskLines(port, {"set 5 1234", "5", "6"}), "ok\n1234\nnil\n");
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0);
    const QString csv = QString::fromUtf8(ReadAll(log));
    EXPECT_EQ(csv.count(QStringLiteral("応答")), 3) << csv.toStdString();
    EXPECT_TRUE(csv.contains("registers ready"));
}

TEST(HeadlessScript, TheProjectsScriptRunsAndScriptFileReplacesIt) {
    QTemporaryDir dir;
    ProjectData data;
    data.script = "function on_data(c, b) c:send('project\\n') end";
    const QString project = WriteProject(dir, data);
    {
        Child quarlen({"--headless", "--server", "0", "--project", project});
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        EXPECT_EQ(AskLines(port, {"x"}), "project\n");
    }
    const QString script = WriteText(dir, "over.lua", "function on_data(c, b) c:send('file\\n') end");
    Child quarlen({"--headless", "--server", "0", "--project", project, "--script", script});
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    EXPECT_EQ(AskLines(port, {"x"}), "file\n");
}

TEST(HeadlessScript, AScriptThatCannotRunEndsTheRunWithStatus4AndItsLine) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray text; // empty: the file is not there
        const char* said;
    } cases[] = {
        {"syntax.lua", "x = 1\nfunction on_data(c, b)\n  c:send('x'\nend\n", "script:4:"},
        {"firstrun.lua", "local t = nil\n\nt.x = 1\n", "script:3:"},
        {"loop.lua", "while true do end\n", "script:1: 時間の上限"},
        {"missing.lua", {}, "読み込めません"},
        {"binary.lua", QByteArray("\x1bLua\x54\x00", 6), "binary chunk"},
    };
    for (const Case& c : cases) {
        const QString path = c.text.isEmpty() ? dir.filePath(c.name) : WriteText(dir, c.name, c.text);
        Child quarlen({"--headless", "--server", "0", "--script", path});
        EXPECT_EQ(quarlen.Exit(), 4) << c.name;
        EXPECT_TRUE(quarlen.Err().contains(QString::fromUtf8(c.said)))
            << c.name << ": " << quarlen.Err().toStdString();
        EXPECT_FALSE(quarlen.Err().contains("待ち受けています")) << c.name; // nothing listened
    }
    // The project's own script is held to it too.
    ProjectData data;
    data.script = "x = = 1";
    Child quarlen({"--headless", "--server", "0", "--project", WriteProject(dir, data)});
    EXPECT_EQ(quarlen.Exit(), 4);
    EXPECT_TRUE(quarlen.Err().contains("script:1:")) << quarlen.Err().toStdString();
}

} // namespace
