#include "app/headlessRunner.h"

#include "app/commandLine.h"
#include "app/customSendWiring.h"
#include "app/guardedApplication.h"
#include "app/headlessDrain.h"
#include "app/headlessUi.h"
#include "app/tlsOptions.h"
#include "capture/pcapngWriter.h"
#include "customsend/sendTick.h"
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/passLoop.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "log/logCsv.h"
#include "platform/clock.h"
#include "platform/messageBox.h"
#include "project/projectCustomSend.h"
#include "project/projectFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// How long the end of a run may read what the peers sent before it.
constexpr int kDrainMs = 5000;

const char* const kPageNames[] = {"data", "random", "sine", "linear", "trigger"};

void Say(const QString& text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// A box's message on one line: "[caption] text".
QString BoxLine(const platform::BoxRequest& request) {
    QString text = QString::fromUtf8(request.text);
    text.replace('\n', ' ');
    return QStringLiteral("[%1] %2").arg(QString::fromUtf8(request.caption), text);
}

// SIGINT and SIGTERM only write their number into a pipe; the event loop reads it.
int signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

class SignalWatch {
public:
    SignalWatch() {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &oldInt);
        ::sigaction(SIGTERM, &action, &oldTerm);
        notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    }
    ~SignalWatch() {
        notifier.reset();
        if (signalPipe[0] < 0)
            return;
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
    QSocketNotifier* Notifier() const { return notifier.get(); }
    // Empties the pipe; answers the last signal read, 0 for none.
    int Take() {
        int last = 0;
        char c;
        while (::read(signalPipe[0], &c, 1) == 1)
            last = c;
        return last;
    }

private:
    struct sigaction oldInt {
    }, oldTerm{};
    std::unique_ptr<QSocketNotifier> notifier;
};

// Writes every channel that received something; false after a message when a file failed.
bool SaveChannels(const Session& session, const QString& dir, bool serverMode, int channels) {
    bool ok = true;
    auto save = [&](int index, const QString& name) {
        const ByteBuffer& bytes = session.channelBuffers[size_t(index)];
        if (bytes.empty())
            return;
        QSaveFile file(QDir(dir).filePath(name));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
                qint64(bytes.size()) ||
            !file.commit()) {
            Say(QCoreApplication::translate("Headless", "受信データを'%1'に保存できません")
                    .arg(file.fileName()));
            ok = false;
        }
    };
    if (serverMode) {
        for (int c = 0; c < channels; ++c)
            save(c, SavedChannelName(c));
    } else {
        save(channels, QString::fromLatin1(kSavedClientName)); // the client's stream lives at index N
    }
    return ok;
}

} // namespace

QString ProjectReadProblem(const QString& path, ProjectData& data) {
    switch (LoadProjectFile(path, data)) {
    case ProjectLoad::CannotRead:
        return QCoreApplication::translate("Headless", "プロジェクトファイル'%1'を読み込めません").arg(path);
    case ProjectLoad::NotProject:
        return QCoreApplication::translate("Headless",
                                           "'%1'は正しいQuarlenのプロジェクトファイルではありません")
            .arg(path);
    case ProjectLoad::TooLarge:
        return QStringLiteral("'%1': %2").arg(path, TooLargeProjectText());
    case ProjectLoad::Ok:
    case ProjectLoad::Stopped: // loads as far as it goes, as from the menu
        break;
    }
    return QString();
}

QString SavedChannelName(int channel) {
    return QString::asprintf("ch%03d.bin", channel);
}

int RunHeadless(const CommandLine& cl) {
    const bool server = cl.start == CommandLine::Start::Server;

    // The paths first: nothing is opened on the network for a run that could not keep its data.
    int logFd = -1;
    if (cl.log == "-") {
        logFd = STDOUT_FILENO;
    } else if (!cl.log.isEmpty()) {
        logFd = ::open(QFile::encodeName(cl.log).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (logFd < 0) {
            Say(QCoreApplication::translate("Headless", "ログファイル'%1'を作成できません").arg(cl.log));
            return kExitArguments;
        }
    }
    struct CloseLog {
        int fd;
        ~CloseLog() {
            if (fd > STDERR_FILENO)
                ::close(fd);
        }
    } closeLog{logFd};
    PcapngFile pcap;
    std::string pcapError;
    if (cl.pcap == "-") {
        pcap.Open(STDOUT_FILENO, -1, pcapError); // fails only as its first write, told then
    } else if (!cl.pcap.isEmpty() && !pcap.Open(QFile::encodeName(cl.pcap).toStdString(), -1, pcapError)) {
        Say(QCoreApplication::translate("Headless", "キャプチャファイル'%1'を作成できません").arg(cl.pcap));
        return kExitArguments;
    }
    if (!cl.save.isEmpty() && !QDir().mkpath(cl.save)) {
        Say(QCoreApplication::translate("Headless", "保存先のフォルダ'%1'を作成できません").arg(cl.save));
        return kExitArguments;
    }

    int progressFd = cl.extcap ? -1 : STDERR_FILENO;
    if (cl.extcap && !cl.progressFile.isEmpty()) {
        progressFd = ::open(QFile::encodeName(cl.progressFile).constData(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (progressFd < 0) {
            Say(QCoreApplication::translate("Headless", "ファイル'%1'を作成できません").arg(cl.progressFile));
            return kExitArguments;
        }
    }
    struct CloseProgress {
        int fd;
        ~CloseProgress() {
            if (fd > STDERR_FILENO)
                ::close(fd);
        }
    } closeProgress{progressFd};
    // What the run tells as it goes, not a failure.
    auto tell = [progressFd](const QString& text) {
        if (progressFd < 0)
            return;
        const QByteArray line = text.toUtf8() + '\n';
        [[maybe_unused]] const ssize_t n = ::write(progressFd, line.constData(), size_t(line.size()));
    };

    // The run's own state, on the heap (the endpoints are large).
    const auto own = std::make_unique<Session>();
    Session& session = *own;
    // Every record as it is made, whatever the capture keeps in memory; stopped before the
    // session goes.
    struct StreamPcap {
        PcapngFile& file;
        StreamPcap(PcapngFile& file, CaptureStore& store) : file(file) {
            if (file.IsOpen())
                file.Stream(store);
        }
        ~StreamPcap() { file.Close(); }
    } streamPcap{pcap, session.capture.store};
    bool pcapFailed = false;
    std::function<void()> readerStopped; // Wireshark closed its FIFO: the capture was stopped
    // After every pass: a run killed later leaves a file readable to its last pass.
    auto writePcap = [&] {
        if (!pcap.IsOpen() || pcapFailed || pcap.Append(session.capture.store, pcapError))
            return;
        pcapFailed = true;
        if (cl.extcap) {
            if (readerStopped)
                readerStopped();
            return;
        }
        Say(QCoreApplication::translate("Headless", "キャプチャファイル'%1'に書き込めません: %2")
                .arg(cl.pcap, QString::fromLocal8Bit(pcapError.c_str())));
    };
    SetCaptureLimit(session, cl.captureLimitMiB);
    SetBufferLimit(session, cl.bufferLimitMiB);
    int channels = cl.channels; // the project's, unless given
    ConnectionSettings connection{server, cl.host, QString::number(cl.port), channels, cl.listenAddress};
    connection.udp = cl.udp;
    session.SetConnection(connection);
    session.tls = TlsSettingsFrom(cl);
    session.fillServerFiles = FillServerFiles;

    CustomSendSettings settings;
    std::string script; // the project's, or --script's over it
    QString scriptSource = cl.project;
    if (!cl.project.isEmpty()) {
        ProjectData data;
        const QString problem = ProjectReadProblem(cl.project, data);
        if (!problem.isEmpty()) {
            Say(problem);
            return kExitProject;
        }
        ApplyProjectCustomSend(data, settings, session.custom);
        // The project's response rules run when they are switched on in it; a mistake ends the
        // run before anything listens.
        session.textCode = data.textCode; // the rules below are compiled in it
        if (!data.rules.Empty() && !SetResponseRules(session, data.rules) && data.rules.on) {
            for (const rules::RuleError& e : session.rules.errors)
                Say(QStringLiteral("'%1': %2").arg(cl.project, QString::fromStdString(RuleErrorText(e))));
            return kExitProject;
        }
        if (!cl.captureLimitGiven)
            SetCaptureLimit(session, data.captureLimitMiB);
        if (!cl.bufferLimitGiven)
            SetBufferLimit(session, data.bufferLimitMiB);
        if (!cl.channelsGiven)
            channels = connection.channelCount =
                std::clamp(data.connection.channels, 1, qrServer::kSlotCount);
        // The project's transport, as the window takes it; --udp forces UDP, --tls speaks TCP.
        if (!cl.tls && data.connection.udp) {
            connection.udp = true;
            connection.broadcast = data.connection.broadcast;
            connection.multicastGroup = data.connection.multicastGroup;
        }
        session.SetConnection(connection);
        script = data.script;
    }
    if (!cl.script.isEmpty()) {
        std::string problem;
        if (!ReadScriptFile(QFile::encodeName(cl.script).toStdString(), script, &problem)) {
            Say(QString::fromStdString(problem));
            return kExitProject;
        }
        scriptSource = cl.script;
    }
    // A script that does not compile ends the run before anything listens.
    if (std::string error; !script.empty() && !script::DeviceScript::Compiles(script, &error)) {
        Say(QStringLiteral("'%1': %2").arg(scriptSource, QString::fromStdString(error)));
        return kExitProject;
    }
    if (cl.sendPage >= 0)
        settings.page = cl.sendPage;

    LogModel logModel;
    logModel.SetTextCode(session.textCode);
    HeadlessLog log(logModel, logFd);
    std::signal(SIGPIPE, SIG_IGN); // a closed log pipe is a failed write, not the end
    std::signal(SIGXFSZ, SIG_IGN); // so is a log past the file size limit
    if (!log.WriteHeader()) {
        Say(QCoreApplication::translate("Headless", "ログファイル'%1'に書き込めません").arg(cl.log));
        return kExitLogFailed;
    }
    HeadlessUi ui(session, logModel);
    session.script.report = [](const std::string& line) { Say(QString::fromStdString(line)); };
    if (std::string said; !script.empty() && !SetDeviceScript(session, ui, script, &said)) {
        log.Flush(); // its first run failed: said on standard error and in the log
        return kExitProject;
    }

    // Every box goes to standard error and into the log, and answers as OK would.
    auto report = [&](const platform::BoxRequest& request) {
        const QString line = BoxLine(request);
        tell(line);
        if (log.IsOn())
            logModel.AddNotice(line);
    };
    const platform::BoxPresenter oldPresenter =
        platform::SetBoxPresenter([report](const platform::BoxRequest& r) {
            report(r);
            return r.defaultAnswer;
        });
    const platform::CommEventSink oldSink =
        platform::SetCommEventSink([report](const platform::BoxRequest& r) {
            report(r);
            return true;
        });
    struct Restore {
        platform::BoxPresenter presenter;
        platform::CommEventSink sink;
        ~Restore() {
            platform::SetCommEventSink(std::move(sink));
            platform::SetBoxPresenter(std::move(presenter));
        }
    } restore{oldPresenter, oldSink};

    SignalWatch watch;

    const QString cannotOpen =
        server ? QCoreApplication::translate("Headless", "ポート%1で待ち受けできません").arg(cl.port)
               : QCoreApplication::translate("Headless", "%1:%2に接続できません").arg(cl.host).arg(cl.port);
    if (!ToggleConnection(session, ui)) {
        log.Flush();
        Say(cannotOpen);
        return kExitConnection;
    }
    // A client connect is told once the passes have finished it.
    bool told = false;
    auto tellOpen = [&] {
        told = true;
        if (server)
            tell(QCoreApplication::translate("Headless", "サーバモード: ポート%1で待ち受けています%2")
                     .arg(connection.udp ? session.mainUdpServer.LocalPort() : session.mainServer.LocalPort())
                     .arg(connection.udp ? QCoreApplication::translate("Headless", "（UDP）") : QString()));
        else
            tell(connection.udp
                     ? QCoreApplication::translate("Headless", "クライアントモード: %1:%2にUDPで送信します")
                           .arg(cl.host)
                           .arg(cl.port)
                     : QCoreApplication::translate("Headless", "クライアントモード: %1:%2に接続しました")
                           .arg(cl.host)
                           .arg(cl.port));
    };
    if (!IsConnecting(session))
        tellOpen();

    CustomSendTicker ticker(session.custom);
    CustomSendPorts ports = CustomSendEnginePorts(session, ui);
    ports.sendingChanged = [page = cl.sendPage, &tell](bool on) {
        tell(on ? QCoreApplication::translate("Headless", "カスタム送信を開始しました: %1")
                      .arg(QLatin1StringView(kPageNames[page]))
                : QCoreApplication::translate("Headless", "カスタム送信を停止しました"));
    };
    ticker.SetPorts(std::move(ports));
    SendTickInstall tick(
        session, [&] { ticker.SendTick(platform::TickCount(), settings); },
        [&](uint32_t now) { return ticker.DueIn(now, settings); }); // the loop sleeps until then

    QEventLoop events;
    int status = kExitOk;
    bool started = false, finished = false;
    // The trigger page's marks are set as listening starts: a client that sends as it connects
    // (before the pass that takes it) keeps its first request.
    if (server && cl.sendPage == kPageTrigger) {
        started = true;
        ticker.StartStop(platform::TickCount(), cl.sendPage, session.channelBuffers);
    }
    std::unique_ptr<PassLoop> loop;
    auto finish = [&](int code) {
        if (finished)
            return;
        finished = true;
        status = code;
        loop->Stop();
        events.exit(code);
    };
    loop = std::make_unique<PassLoop>([&]() -> PassWait {
        if (finished)
            return {};
        const PassWait wait = IdlePass(session, ui);
        if (IsConnecting(session)) {
            log.Flush();
            writePcap();
            return wait;
        }
        if (!told) {
            if (!IsConnectionOpen(session)) {
                log.Flush();
                writePcap();
                Say(cannotOpen);
                finish(kExitConnection);
                return wait;
            }
            tellOpen();
        }
        if (!IsConnectionOpen(session)) {
            log.Flush();
            writePcap();
            // Only the client's connection closes by itself; one that never got through TLS
            // failed to connect.
            finish(session.mainClient.HandshakeFailed() ? kExitConnection : kExitServerClosed);
            return wait;
        }
        // As the start button: at once in client mode, with the first client in server mode.
        if (cl.sendPage >= 0 && !started && (!server || ui.AnyClient())) {
            started = true;
            ticker.StartStop(platform::TickCount(), cl.sendPage, session.channelBuffers);
            RequestIdlePass(); // this pass planned its wait before sending was on
        }
        log.Flush();
        writePcap();
        return wait;
    });
    readerStopped = [&] { finish(kExitOk); };
    if (QSocketNotifier* n = watch.Notifier())
        QObject::connect(n, &QSocketNotifier::activated, &events, [&] {
            if (watch.Take() != 0)
                finish(kExitOk);
        });
    if (cl.durationMs > 0)
        QTimer::singleShot(cl.durationMs, &events, [&] { finish(kExitOk); });

    loop->Start();
    events.exec();
    loop->Stop();

    if (ticker.IsSending())
        ticker.SetSending(false, platform::TickCount()); // the stop line, however the run ends
    tick.Remove();
    // A signal or the time's end: what the peers sent until then belongs to the run.
    if (status == kExitOk && UnexpectedExitStatus() == 0)
        DrainReceived(session, ui, kDrainMs, [&] {
            log.Flush();
            writePcap();
        });
    if (IsConnectionOpen(session) || IsConnecting(session))
        ToggleConnection(session, ui); // records the stop and closes every client
    session.CloseEndpoints();
    log.Flush();
    writePcap();
    if (!cl.save.isEmpty() && !SaveChannels(session, cl.save, server, channels) && status == kExitOk)
        status = kExitSaveFailed;
    if (session.bufferBound.droppedTotal > 0)
        Say(QCoreApplication::translate(
                "Headless", "受信データが上限(%1MiB)を超えたため、古いデータ%2バイトを削除しました")
                .arg(session.bufferBound.limitMiB)
                .arg(qulonglong(session.bufferBound.droppedTotal)));
    // The record of the run is gone whatever else happened.
    if (pcap.Missed() > 0)
        tell(QCoreApplication::translate(
                 "Headless",
                 "キャプチャの上限を超えたため、古い記録%1件はキャプチャファイルに書かれていません")
                 .arg(qulonglong(pcap.Missed())));
    if (log.Failed() || (pcapFailed && !cl.extcap))
        status = kExitLogFailed;
    if (cl.extcap) // Wireshark does not show it
        tell(QCoreApplication::translate("Headless", "終了しました (終了コード %1)").arg(status));
    return status;
}
