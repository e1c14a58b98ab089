#pragma once
// The example projects of examples/ that run a device script: each is made from its script in
// examples/scripts and a few settings, by the program's own project writer, so that a project
// and its script never differ.
#include "project/projectData.h"

#include <QString>
#include <vector>

struct ExampleProject {
    const char* name; // examples/NAME.qrp from examples/scripts/NAME.lua
    const char* port;
    bool udp = false;
    bool textView = false; // a text protocol: the receive view shows text
    int channels = 32;     // clients at once (redis-benchmark opens 50)
};

const std::vector<ExampleProject>& ScriptedExamples();

// The project of example e around script (the .lua file's bytes).
ProjectData MakeExampleProject(const ExampleProject& e, const QByteArray& script);

// Writes every example's project into dir from the scripts in scriptsDir; false and a message
// on standard error for the first that cannot be read or written.
bool WriteExampleProjects(const QString& scriptsDir, const QString& dir);
