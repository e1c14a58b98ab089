#include "app/extcap.h"

#include "app/headlessRunner.h"
#include "capture/pcapngWriter.h"

#include <QCoreApplication>
#include <QMap>
#include <cstdio>

namespace {

// Wireshark's own options; the rest are the interface's, as its configuration lists them.
bool IsExtcapOption(const QString& name) {
    return name == "--extcap-interfaces" || name == "--extcap-dlts" || name == "--extcap-config" ||
           name == "--capture" || name == "--extcap-interface" || name == "--extcap-version" ||
           name == "--fifo" || name == "--extcap-capture-filter" || name == "--extcap-control-in" ||
           name == "--extcap-control-out" || name == "--debug" || name == "--debug-file" ||
           name == "--extcap-reload-option";
}

// The options that stand alone (Wireshark's booleans and its calls); every other takes a value.
bool IsFlag(const QString& name) {
    return name == "--extcap-interfaces" || name == "--extcap-dlts" || name == "--extcap-config" ||
           name == "--capture" || name == "--debug" || name == "--tls" || name == "--insecure";
}

// The interface's options and what each becomes on our command line ("" for those read apart).
struct Option {
    const char* call;
    const char* ours;
};
constexpr Option kOptions[] = {
    {"--mode", ""},       {"--listen", ""},
    {"--connect", ""},    {"--transport", ""},
    {"--tls", "--tls"},   {"--insecure", "--insecure"},
    {"--cert", "--cert"}, {"--key", "--key"},
    {"--ca", "--ca"},     {"--project", "--project"},
    {"--save", "--save"}, {"--channels", "--channels"},
    {"--messages", ""},
};

const Option* FindOption(const QString& name) {
    for (const Option& o : kOptions)
        if (name == QLatin1StringView(o.call))
            return &o;
    return nullptr;
}

void Write(FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

} // namespace

bool IsExtcapCall(const QStringList& arguments) {
    for (const QString& a : arguments) {
        const QString name = a.section('=', 0, 0);
        if (name == "--extcap-interfaces" || name == "--extcap-dlts" || name == "--extcap-config" ||
            name == "--extcap-interface")
            return true;
    }
    return false;
}

ExtcapCall ParseExtcapCall(const QStringList& arguments) {
    ExtcapCall call;
    QMap<QString, QString> values; // the last one given wins, as Wireshark gives each once
    bool interfaces = false, dlts = false, config = false, capture = false;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i], value;
        bool inlineValue = false;
        if (const int eq = name.indexOf('='); name.startsWith("--") && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inlineValue = true;
        }
        if (!IsExtcapOption(name) && !FindOption(name)) {
            call.error = QCoreApplication::translate("Extcap", "不明なオプションです: %1").arg(name);
            return call;
        }
        if (!IsFlag(name) && !inlineValue) {
            if (i + 1 >= arguments.size()) {
                call.error = QCoreApplication::translate("Extcap", "%1 の値がありません").arg(name);
                return call;
            }
            value = arguments[++i];
        }
        interfaces |= name == "--extcap-interfaces";
        dlts |= name == "--extcap-dlts";
        config |= name == "--extcap-config";
        capture |= name == "--capture";
        values.insert(name, IsFlag(name) ? QStringLiteral("1") : value);
    }
    if (interfaces) {
        call.kind = ExtcapCall::Kind::Interfaces;
        return call;
    }
    if (values.value("--extcap-interface") != QLatin1StringView(kExtcapInterface)) {
        call.error = QCoreApplication::translate("Extcap", "インタフェースが正しくありません: %1 (%2)")
                         .arg(values.value("--extcap-interface"), QLatin1StringView(kExtcapInterface));
        return call;
    }
    if (dlts || config) {
        call.kind = dlts ? ExtcapCall::Kind::Dlts : ExtcapCall::Kind::Config;
        return call;
    }
    if (!capture || values.value("--fifo").isEmpty()) {
        call.error = QCoreApplication::translate("Extcap", "--capture と --fifo を指定してください");
        return call;
    }
    if (!values.value("--extcap-capture-filter").isEmpty()) {
        call.error = QCoreApplication::translate("Extcap", "キャプチャフィルタには対応していません");
        return call;
    }
    call.kind = ExtcapCall::Kind::Capture;

    // The headless run, through the command line's own checks.
    QStringList run{QStringLiteral("--headless")};
    const QString mode = values.value("--mode", QStringLiteral("server"));
    if (mode == "server") {
        run << QStringLiteral("--server") << values.value("--listen", QStringLiteral("1024"));
    } else if (mode == "client") {
        if (values.value("--connect").isEmpty()) {
            call.error = QCoreApplication::translate(
                "Extcap", "クライアントモードの接続先 (HOST:PORT) を指定してください");
            return call;
        }
        run << QStringLiteral("--client") << values.value("--connect");
    } else {
        call.error =
            QCoreApplication::translate("Extcap", "--mode が正しくありません: %1 (server, client)").arg(mode);
        return call;
    }
    const QString transport = values.value("--transport", QStringLiteral("tcp"));
    if (transport == "udp") {
        run << QStringLiteral("--udp");
    } else if (transport != "tcp") {
        call.error = QCoreApplication::translate("Extcap", "--transport が正しくありません: %1 (tcp, udp)")
                         .arg(transport);
        return call;
    }
    for (const Option& o : kOptions) {
        const QString ours = QLatin1StringView(o.ours);
        if (ours.isEmpty() || !values.contains(o.call))
            continue;
        if (IsFlag(ours))
            run << ours;
        else if (!values.value(o.call).isEmpty()) // a field left empty in the dialog
            run << ours << values.value(o.call);
    }
    run << QStringLiteral("--pcap") << values.value("--fifo");
    call.run = ParseCommandLine(run);
    call.run.extcap = true;
    call.run.progressFile = values.value("--messages");
    call.error = call.run.error;
    return call;
}

QString ExtcapInterfacesText() {
    return QStringLiteral("extcap {version=%1}{display=Quarlen}\n"
                          "interface {value=%2}{display=Quarlen}\n")
        .arg(QStringLiteral(QUARLEN_VERSION), QLatin1StringView(kExtcapInterface));
}

QString ExtcapDltsText() {
    return QStringLiteral("dlt {number=%1}{name=RAW}{display=Raw IP (IPv4/IPv6)}\n").arg(kLinkTypeRaw);
}

QString ExtcapConfigText() {
    // One line an argument or value, each translated whole (its display texts are shown in Wireshark).
    static const char* const lines[] = {
        QT_TRANSLATE_NOOP("Extcap",
                          "arg {number=0}{call=--mode}{display=動作モード}{type=radio}{group=接続}"),
        QT_TRANSLATE_NOOP("Extcap", "value {arg=0}{value=server}{display=サーバモード}{default=true}"),
        QT_TRANSLATE_NOOP("Extcap", "value {arg=0}{value=client}{display=クライアントモード}"),
        QT_TRANSLATE_NOOP("Extcap",
                          "arg "
                          "{number=1}{call=--listen}{display=待受ポート}{type=string}{default=1024}{tooltip="
                          "サーバモード: PORT または ADDR:PORT (0 は空いているポート)}{group=接続}"),
        QT_TRANSLATE_NOOP(
            "Extcap",
            "arg {number=2}{call=--connect}{display=接続先}{type=string}{tooltip=クライアントモード: "
            "HOST:PORT (IPv6アドレスは [::1]:PORT)}{group=接続}"),
        QT_TRANSLATE_NOOP(
            "Extcap", "arg {number=3}{call=--transport}{display=トランスポート}{type=selector}{group=接続}"),
        QT_TRANSLATE_NOOP("Extcap", "value {arg=3}{value=tcp}{display=TCP}{default=true}"),
        QT_TRANSLATE_NOOP("Extcap", "value {arg=3}{value=udp}{display=UDP}"),
        QT_TRANSLATE_NOOP("Extcap",
                          "arg "
                          "{number=4}{call=--channels}{display=チャンネル数}{type=unsigned}{range=1,1000}{"
                          "tooltip=1～1000 (空欄: プロジェクトファイルの値、なければ32)}{group=接続}"),
        QT_TRANSLATE_NOOP("Extcap",
                          "arg "
                          "{number=5}{call=--project}{display=プロジェクトファイル}{type=fileselect}{"
                          "mustexist=true}{fileext=プロジェクトファイル (*.qrp *.qtp)}{group=接続}"),
        QT_TRANSLATE_NOOP("Extcap", "arg "
                                    "{number=6}{call=--save}{display=受信データの保存先フォルダ}{type=string}"
                                    "{tooltip=終了時に受信データを書きます (サーバモード "
                                    "chNNN.bin、クライアントモード client.bin)}{group=接続}"),
        QT_TRANSLATE_NOOP(
            "Extcap", "arg "
                      "{number=7}{call=--messages}{display=経過の出力先ファイル}{type=fileselect}{mustexist="
                      "false}{tooltip=待ち受けたポートやカスタム送信の開始・停止などを書きます}{group=接続}"),
        QT_TRANSLATE_NOOP(
            "Extcap",
            "arg {number=8}{call=--tls}{display=TLSで通信する}{type=boolflag}{default=false}{group=TLS}"),
        QT_TRANSLATE_NOOP("Extcap", "arg {number=9}{call=--cert}{display=自分の証明書 "
                                    "(PEM)}{type=fileselect}{mustexist=true}{tooltip="
                                    "サーバモードで省略すると自己署名の証明書を使います}{group=TLS}"),
        QT_TRANSLATE_NOOP(
            "Extcap",
            "arg {number=10}{call=--key}{display=秘密鍵 (PEM)}{type=fileselect}{mustexist=true}{group=TLS}"),
        QT_TRANSLATE_NOOP("Extcap", "arg {number=11}{call=--ca}{display=信頼する証明書 "
                                    "(PEM)}{type=fileselect}{mustexist=true}{group=TLS}"),
        QT_TRANSLATE_NOOP("Extcap", "arg "
                                    "{number=12}{call=--insecure}{display=サーバの証明書を検証しない}{type="
                                    "boolflag}{default=false}{group=TLS}"),
    };
    QString text;
    for (const char* line : lines)
        text += QCoreApplication::translate("Extcap", line) + '\n';
    return text;
}

int RunExtcap(const QStringList& arguments) {
    const ExtcapCall call = ParseExtcapCall(arguments);
    if (!call.error.isEmpty()) {
        Write(stderr, call.error + '\n'); // Wireshark shows it
        return kExitArguments;
    }
    switch (call.kind) {
    case ExtcapCall::Kind::Interfaces:
        Write(stdout, ExtcapInterfacesText());
        return kExitOk;
    case ExtcapCall::Kind::Dlts:
        Write(stdout, ExtcapDltsText());
        return kExitOk;
    case ExtcapCall::Kind::Config:
        Write(stdout, ExtcapConfigText());
        return kExitOk;
    case ExtcapCall::Kind::Capture:
        break;
    }
    return RunHeadless(call.run);
}
