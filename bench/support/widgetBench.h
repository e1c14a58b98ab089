#pragma once
// The main of a benchmark program that shows widgets.
#include "benchSupport.h"

#include <QApplication>

// Offscreen unless QT_QPA_PLATFORM names a platform (xcb shows the windows being measured).
inline int RunWidgetBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
