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
class TCustomSendForm;
class TChannelOverviewForm;
class TRulesForm;
class ScriptPage;
class TDeviceStateForm;
class CopyBlockAccess;
class LogModel;
class SendTickInstall;
class Session;

struct Application {
    // session: the run state the windows show and edit; it outlives them.
    explicit Application(Session& session);
    ~Application();
    Session& session;
    TMainForm* mainForm;
    TReceiveForm* receiveForm;
    TSendForm* sendForm;
    TVersionForm* versionForm;
    TLogForm* logForm;
    TSettingForm* settingForm;
    TCustomSendForm* customSendForm;
    TChannelOverviewForm* overviewForm;
    TRulesForm* rulesForm;
    ScriptPage* scriptPage;             // the rules window's page "スクリプト"
    TDeviceStateForm* deviceStateForm;  // "デバイスの状態"
    // What the engine is handed wherever it acts on the windows.
    EngineUi& Engine();
    // The log the engine reports to; the log window is its view.
    LogModel& Log() { return *log; }

private:
    std::unique_ptr<LogModel> log; // first in, last out: the windows observe it
    std::unique_ptr<TMainForm> owner;
    std::unique_ptr<EngineAdapter> adapter;
    std::unique_ptr<CopyBlockAccess> mainBlocks;
    std::unique_ptr<SendTickInstall> tick;
};
