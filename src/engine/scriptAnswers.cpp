#include "engine/scriptAnswers.h"
#include "platform/codePage.h"

#include "engine/captureTap.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/passLoop.h"
#include "engine/ruleAnswers.h"
#include "engine/session.h"
#include "engine/udpConnection.h"
#include "log/logEvents.h"
#include "log/logModel.h"
#include "platform/clock.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include <QCoreApplication>

namespace {

int ClientIndex(const Session& s) {
    return std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1);
}

// The channel still has the client the script knows.
bool StillConnected(const Session& s, int ch) {
    const bool udp = s.Connection().udp;
    if (s.Connection().serverMode) {
        if (udp)
            return ch >= 0 && ch < udpServer::kSlotCount && s.mainUdpServer.IsSlotInUse(ch);
        return ch >= 0 && ch < qrServer::kSlotCount && s.mainServer.IsSlotInUse(ch) &&
               !s.mainServer.IsSlotClosing(ch);
    }
    return (udp ? s.mainUdpClient.IsConnected() : s.mainClient.IsConnected()) && ch == ClientIndex(s);
}

size_t ClientQueued(const Session& s) {
    return s.Connection().udp ? s.mainUdpClient.PendingBytes() : s.mainClient.PendingBytes();
}

std::string PeerText(const Session& s, int ch) {
    std::string address;
    int port = 0;
    if (s.Connection().serverMode && s.Connection().udp) {
        address = s.mainUdpServer.PeerAddress(ch);
        port = s.mainUdpServer.PeerPort(ch);
    } else if (s.Connection().serverMode) {
        address = s.mainServer.PeerAddress(ch);
        port = s.mainServer.PeerPort(ch);
    } else {
        address = s.Peer(ch).address.toStdString();
        port = s.Peer(ch).port;
    }
    if (address.find(':') != std::string::npos)
        address = "[" + address + "]";
    return address + ":" + std::to_string(port);
}

void Notice(Session& s, EngineUi& ui, const std::string& text) {
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.AddNotice(QString::fromUtf8(text.data(), qsizetype(text.size())));
    if (s.script.report)
        s.script.report(text);
}

void KeepError(Session& s, EngineUi& ui, const std::string& text) {
    ScriptState& st = s.script;
    ++st.errorCount;
    st.errors.push_back(text);
    if (st.errors.size() > ScriptState::kKeptErrors)
        st.errors.pop_front();
    Notice(s, ui, text);
}

class EngineHost final : public script::ScriptHost {
public:
    EngineHost(Session& s, EngineUi& ui) : s(s), ui(ui) {}

    std::string PeerText(std::string_view utf8) override {
        const auto encode = platform::EncoderOf(s.textCode);
        return encode ? encode(utf8) : std::string(utf8);
    }

    bool Send(int ch, std::string_view bytes) override {
        if (!StillConnected(s, ch))
            return false;
        if (bytes.empty())
            return true;
        // Counted against the connection's send bound with the rules' answers, sent, counted,
        // captured and logged as they are.
        return SendRuleAnswer(s, ui, ch, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    void Close(int ch) override {
        if (!StillConnected(s, ch))
            return;
        if (s.Connection().serverMode) {
            if (s.Connection().udp)
                FreeUdpChannel(s, ui, ch); // its next datagram takes a channel again
            else
                s.mainServer.CloseWhenSent(ch);
            return;
        }
        if (ClientQueued(s) > 0) {
            if (std::find(s.script.closing.begin(), s.script.closing.end(), ch) == s.script.closing.end())
                s.script.closing.push_back(ch); // ScriptTimers closes it once the queue is out
            return;
        }
        CloseClientNow(s, ui, ch);
    }

    void Reset(int ch) override {
        if (!StillConnected(s, ch))
            return;
        if (s.Connection().udp) {
            Close(ch); // a datagram has nothing to reset
            return;
        }
        if (s.Connection().serverMode) {
            s.mainServer.ResetSlot(ch);
            return;
        }
        s.mainClient.Reset();
        CloseClientNow(s, ui, ch);
    }

    void Log(std::string_view text) override { Notice(s, ui, std::string(text)); }
    void Error(std::string_view text) override { KeepError(s, ui, std::string(text)); }
    uint32_t NowMs() override { return platform::TickCount(); }

private:
    Session& s;
    EngineUi& ui;
};

// on_close for the connections that ended since the last call.
void TellDepartures(Session& s, EngineHost& host) {
    ScriptState& st = s.script;
    while (!st.left.empty()) {
        const int ch = st.left.front();
        st.left.erase(st.left.begin());
        st.device->Disconnect(host, ch);
    }
}

} // namespace

bool SetDeviceScript(Session& s, EngineUi& ui, const std::string& text, std::string* message) {
    ScriptState& st = s.script;
    RequestIdlePass(); // the timers the loop waits for change
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        const bool had = st.device != nullptr;
        st.device.reset();
        st.text.clear();
        st.left.clear();
        st.closing.clear();
        if (message)
            *message =
                had ? QCoreApplication::translate("Engine", "スクリプトを外しました").toStdString() : "";
        if (had)
            Notice(s, ui, QCoreApplication::translate("Engine", "スクリプトを外しました").toStdString());
        return true;
    }
    st.text = text; // kept (and saved) even when it does not run: the user goes on editing it
    const bool fresh = st.device == nullptr;
    if (fresh)
        st.device = std::make_unique<script::DeviceScript>();
    EngineHost host(s, ui);
    TellDepartures(s, host);
    std::string error;
    if (!st.device->Apply(host, text, &error)) {
        if (fresh)
            st.device.reset();
        KeepError(s, ui, error);
        if (message)
            *message = fresh ? error
                             : error + QCoreApplication::translate(
                                           "Engine", "\n適用していません（前のスクリプトが動いています）")
                                           .toStdString();
        return false;
    }
    // The clients already there are new to a fresh script.
    if (fresh)
        for (int ch = 0; ch < kChannelBufferCount; ++ch)
            if (s.Peer(ch).connected && StillConnected(s, ch))
                st.device->Connect(host, ch, PeerText(s, ch));
    const std::string said =
        fresh ? QCoreApplication::translate("Engine", "スクリプトを適用しました").toStdString()
              : QCoreApplication::translate(
                    "Engine", "スクリプトを適用しました（デバイスの表と接続ごとの状態は引き継ぎました）")
                    .toStdString();
    Notice(s, ui, said);
    if (message)
        *message = said;
    return true;
}

bool DeviceScriptActive(const Session& s) {
    return s.script.device != nullptr && s.script.device->Applied();
}

bool ReadScriptFile(const std::string& path, std::string& text, std::string* problem) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (problem)
            *problem = QCoreApplication::translate("Engine", "スクリプトファイル'%1'を読み込めません")
                           .arg(QString::fromStdString(path))
                           .toStdString();
        return false;
    }
    text.clear();
    char block[65536];
    size_t n = 0;
    bool tooLarge = false;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        if (text.size() + n > kMaxScriptBytes) {
            tooLarge = true;
            break;
        }
        text.append(block, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || tooLarge) {
        if (problem)
            *problem =
                (tooLarge ? QCoreApplication::translate("Engine",
                                                        "スクリプトファイル'%1'が大きすぎます（最大%2 MiB）")
                                .arg(QString::fromStdString(path))
                                .arg(qulonglong(kMaxScriptBytes >> 20))
                          : QCoreApplication::translate("Engine", "スクリプトファイル'%1'を読み込めません")
                                .arg(QString::fromStdString(path)))
                    .toStdString();
        return false;
    }
    return true;
}

void ScriptClientArrived(Session& s, EngineUi& ui, int ch) {
    if (!s.script.device)
        return;
    EngineHost host(s, ui);
    TellDepartures(s, host);
    s.script.device->Connect(host, ch, PeerText(s, ch));
}

void ScriptClientLeft(Session& s, int ch) {
    ScriptState& st = s.script;
    if (!st.device || !st.device->IsOpen(ch) ||
        std::find(st.left.begin(), st.left.end(), ch) != st.left.end())
        return;
    st.left.push_back(ch);
    std::erase(st.closing, ch);
    RequestIdlePass(); // told in the next pass when none runs now
}

void ScriptReceived(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, int32_t count) {
    if (!s.script.device || count <= 0)
        return;
    EngineHost host(s, ui);
    if (!s.script.left.empty())
        TellDepartures(s, host);
    s.script.device->Receive(host, ch, bytes, size_t(count));
}

void ScriptReceivedWhole(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, int32_t count) {
    if (!s.script.device || count < 0)
        return;
    EngineHost host(s, ui);
    if (!s.script.left.empty())
        TellDepartures(s, host);
    // A sender freed by a closing answer: the rest of its poll's datagrams are not its own.
    if (s.Connection().udp && !StillConnected(s, ch))
        return;
    s.script.device->ReceiveDatagram(host, ch, bytes, size_t(count));
}

int ScriptTimers(Session& s, EngineUi& ui) {
    ScriptState& st = s.script;
    if (!st.device)
        return -1;
    // A client connection dropped without passing the calls that tell it (a send bound's drop).
    if (const int ch = ClientIndex(s);
        !s.Connection().serverMode && st.device->IsOpen(ch) && !StillConnected(s, ch))
        ScriptClientLeft(s, ch);
    EngineHost host(s, ui);
    TellDepartures(s, host);
    int due = -1;
    const std::vector<int> closing = st.closing;
    for (const int ch : closing) {
        if (!StillConnected(s, ch)) {
            std::erase(st.closing, ch);
        } else if (ClientQueued(s) == 0) {
            std::erase(st.closing, ch);
            CloseClientNow(s, ui, ch);
        } else {
            due = 1;
        }
    }
    TellDepartures(s, host);
    const int timers = st.device->RunTimers(host);
    return due < 0 ? timers : timers < 0 ? due : std::min(due, timers);
}
