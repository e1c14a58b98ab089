#pragma once
// Command-line options: load a project, then start listening or connecting, as soon as the
// window is shown.
#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Start { None, Server, Client };
    Start start = Start::None;
    QString host;
    int port = 0;
    QString project; // empty: none
    bool help = false;
    QString error; // non-empty: print it and exit with a failure status
};

CommandLine ParseCommandLine(const QStringList& arguments); // arguments without the program name
QString CommandLineUsage();
// Why the project file at path cannot be loaded at start (it cannot be read or is no
// project); empty when it can.
QString ProjectFileProblem(const QString& path);
