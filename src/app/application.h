#pragma once
// Creates the windows once, in their fixed order, and wires them together and to the engine.
#include <memory>

class EngineAdapter;
class EngineUi;
class TMainForm;
class TReceiveForm;
class TSendForm;
class TVersionForm;
class TLogForm;
class TSettingForm;

struct Application {
    Application();
    ~Application();
    TMainForm* mainForm;
    TReceiveForm* receiveForm;
    TSendForm* sendForm;
    TVersionForm* versionForm;
    TLogForm* logForm;
    TSettingForm* settingForm;
    // What the engine is handed wherever it acts on the windows.
    EngineUi& Engine();

private:
    std::unique_ptr<TMainForm> owner;
    std::unique_ptr<EngineAdapter> adapter;
};
