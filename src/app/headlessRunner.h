#pragma once
// `quarlen --headless`: the engine's idle pass and custom send tick without any window, for
// playing a device in automated tests of client software.
#include "project/projectData.h"

#include <QString>

struct CommandLine;

// Exit statuses of a headless run.
enum HeadlessExit : int {
    kExitOk = 0,          // a signal or the end of --duration
    kExitSaveFailed = 1,  // --save could not write a file
    kExitArguments = 2,   // bad arguments, or a --log or --save path that cannot be used
    kExitConnection = 3,  // the port cannot be opened or the connect fails
    kExitProject = 4,     // the project file cannot be read or is not one; a script cannot be read, does not compile or fails its first run
    kExitServerClosed = 5, // client mode: the server closed the connection
    kExitLogFailed = 6     // the --log output could not be written (wins over 0, 1 and 5)
};

// Why the file at path cannot be loaded as a project (empty when it can); data then holds
// what it set, as far as the reading went.
QString ProjectReadProblem(const QString& path, ProjectData& data);

// The name --save gives the bytes of a server channel ("ch000.bin") and of the client's stream.
QString SavedChannelName(int channel);
inline constexpr const char* kSavedClientName = "client.bin";

// Runs until a signal, --duration or, in client mode, the server's close; answers the exit
// status. A QCoreApplication must exist; the run makes a session of its own.
int RunHeadless(const CommandLine& cl);
