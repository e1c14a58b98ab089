// Kept alone in its own file: the build recompiles it every time so that the about box
// shows when this executable was really built.
#include "about/versionInfo.h"

const char* BuildDate() {
    return __DATE__;
}
const char* BuildTime() {
    return __TIME__;
}
