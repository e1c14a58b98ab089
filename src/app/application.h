#pragma once
// Creates the windows once, in their fixed order, and wires them together.
#include <memory>

class TMainForm;
class TReceiveForm;
class TSendForm;
class TVersionForm;
class TLogForm;

struct Application {
    Application();
    ~Application();
    TMainForm* mainForm;
    TReceiveForm* receiveForm;
    TSendForm* sendForm;
    TVersionForm* versionForm;
    TLogForm* logForm;

private:
    std::unique_ptr<TMainForm> owner;
};
