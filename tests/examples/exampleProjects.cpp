#include "exampleProjects.h"

#include "data/byteBuffer.h"
#include "project/projectFile.h"

#include <QFile>
#include <cstdio>

const std::vector<ExampleProject>& ScriptedExamples() {
    static const std::vector<ExampleProject> examples = {
        {.name = "modbusRegisters", .port = "1502", .channels = 100},
        {.name = "redisStore", .port = "6379", .textView = true, .channels = 100},
        {.name = "mqttBroker", .port = "1883", .channels = 100},
        {.name = "smtpSink", .port = "2525", .textView = true},
        {.name = "ntpServer", .port = "1123", .udp = true},
        {.name = "loginDevice", .port = "2323", .textView = true},
    };
    return examples;
}

ProjectData MakeExampleProject(const ExampleProject& e, const QByteArray& script) {
    ProjectData p;
    p.port = QString::fromLatin1(e.port);
    p.connection.udp = e.udp;
    p.connection.channels = e.channels;
    if (e.textView)
        p.receiveViewMode = QString::fromUtf8(kViewModeItems[2]);
    p.script = script.toStdString();
    return p;
}

bool WriteExampleProjects(const QString& scriptsDir, const QString& dir) {
    for (const ExampleProject& e : ScriptedExamples()) {
        QFile lua(scriptsDir + "/" + e.name + ".lua");
        if (!lua.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(lua.fileName()));
            return false;
        }
        const QString path = dir + "/" + e.name + ".qrp";
        if (!SaveProjectFile(path, MakeExampleProject(e, lua.readAll()))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}
