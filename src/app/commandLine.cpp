#include "app/commandLine.h"

#include "app/headlessRunner.h"
#include "app/tlsOptions.h"
#include "net/socketAddress.h"
#include "project/projectBinding.h"
#include "project/projectFile.h"

#include <QCoreApplication>
#include <algorithm>

namespace {

// A decimal number without sign in [low, high].
bool ParseNumber(const QString& text, int low, int high, int& number) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt takes a leading sign, so +5 and -0 are refused by their first character. number stays
    // as it was on failure.
    if (!ok || value < low || value > high || text.startsWith('+') || text.startsWith('-'))
        return false;
    number = value;
    return true;
}

// Port 0 passes the parse; only the headless mode accepts it afterwards.
bool ParsePort(const QString& text, int& port) {
    return ParseNumber(text, 0, 65535, port);
}

// Seconds with an optional fraction, more than 0 and at most about 24 days (a timer's range).
bool ParseDuration(const QString& text, int& ms) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Written as !(seconds > 0) so that NaN fails too; infinity fails the upper bound. 2000000 s
    // are 2000000000 ms, which still fits an int.
    if (!ok || !(seconds > 0) || seconds > 2000000 || text.startsWith('+'))
        return false;
    // Rounds to the nearest millisecond, but 0 would mean no time limit, so 0.0001 s becomes 1 ms.
    ms = std::max(1, static_cast<int>(seconds * 1000 + 0.5));
    return true;
}

// "HOST:PORT", "[IPv6]:PORT", or (when bare is allowed) "PORT" alone. An IPv6 address needs its
// brackets: the last colon could not tell it from the port. Answers an error text, empty on success.
QString SplitHostPort(const QString& value, bool bare, QString& host, QString& portText) {
    if (value.startsWith('[')) {
        const int close = value.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return QCoreApplication::translate("CommandLine",
                                               "[IPv6アドレス]:PORT の形で指定してください: %1")
                .arg(value);
        host = value.mid(1, close - 1);
        portText = value.mid(close + 2);
        return QString();
    }
    const int colon = value.lastIndexOf(':');
    if (colon < 0 && bare) {
        portText = value;
        return QString();
    }
    host = colon > 0 ? value.left(colon).trimmed() : QString();
    if (colon <= 0 || host.isEmpty())
        return QCoreApplication::translate("CommandLine", "HOST:PORT の形で指定してください: %1").arg(value);
    if (host.contains(':'))
        return QCoreApplication::translate("CommandLine", "IPv6アドレスは [ ] で囲んでください: %1")
            .arg(value);
    portText = value.mid(colon + 1);
    return QString();
}

// The position in this array becomes sendPage, so sine gives 2; a reorder here would start another
// page.
const char* const kSendPages[] = {"data", "random", "sine", "linear", "trigger"}; // CustomSendPage order

// The checks that need the whole line: what goes with --headless and what does not.
QString CheckCombination(const CommandLine& cl, const QStringList& headlessOnly) {
    if (cl.headless) {
        if (cl.start == CommandLine::Start::None)
            return QCoreApplication::translate(
                "CommandLine", "--headless には --server PORT か --client HOST:PORT が必要です");
        if (cl.start == CommandLine::Start::Client && cl.port == 0)
            return QCoreApplication::translate("CommandLine", "ポート番号が正しくありません: 0 (1～65535)");
        if (cl.log == "-" && cl.pcap == "-")
            return QCoreApplication::translate(
                "CommandLine", "--log - と --pcap - は一緒に指定できません（どちらも標準出力です）");
        return QString();
    }
    if (!headlessOnly.isEmpty())
        return QCoreApplication::translate("CommandLine", "%1 は --headless と一緒に指定してください")
            .arg(headlessOnly.first());
    if (cl.start != CommandLine::Start::None && cl.port == 0)
        return QCoreApplication::translate("CommandLine", "ポート番号が正しくありません: 0 (1～65535)");
    return QString();
}

} // namespace

QString CommandLineUsage() {
    // One text a line, so that a new option is one new text to translate.
    static const char* const lines[] = {
        QT_TRANSLATE_NOOP("CommandLine", "使い方: quarlen [--project FILE] [--script FILE] [--udp] [--server "
                                         "[ADDR:]PORT | --client HOST:PORT]"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --project FILE      プロジェクトファイルFILEを読み込んで起動します"),
        QT_TRANSLATE_NOOP("CommandLine", "  --script FILE       デバイススクリプト (.lua) "
                                         "FILEをプロジェクトのスクリプトの代わりに使います"),
        QT_TRANSLATE_NOOP("CommandLine", "  --server [ADDR:]PORT サーバモードでPORTを待ち受けて起動します"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "                      (ADDR: 待受アドレス、既定はすべてのアドレス)"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --client HOST:PORT  クライアントモードでHOSTのPORTに接続して起動します"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "                      (IPv6アドレスは [::1]:PORT のように [ ] で囲みます)"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --udp               TCPの代わりにUDPで通信します（--headless でも使えます）"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --tls               TLSで通信します（どちらのモードでも、--headless でも。--udp "
                          "とは一緒に使えません）"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "  --cert FILE         自分の証明書 (PEM)。サーバモードで省略すると自己署名の証明書を使います"),
        QT_TRANSLATE_NOOP("CommandLine", "  --key FILE          秘密鍵 (PEM)。--cert と一緒に指定します"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "  --ca FILE           信頼する証明書 (PEM)。クライアントモードはシステムの代わりに、"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "                      サーバモードはクライアント証明書を求めて検証します"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --insecure          クライアントモードでサーバの証明書を検証しません"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "  --buffer-limit MIB  受信データを保持する上限 (全チャンネル合計 1～65536 MiB、既定値 1024、"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "                      "
                          "超えると最も大きいチャンネルの古いデータから削除。--headless でも使えます)"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "  --lang LANG         表示の言語: ja 日本語、en 英語 (既定は環境設定の選択、なければ ja)"),
        QT_TRANSLATE_NOOP("CommandLine", "  --help              この説明を表示します"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "--project と --server/--client を両方指定すると、読み込んでから接続します"),
        QT_TRANSLATE_NOOP("CommandLine", ""),
        QT_TRANSLATE_NOOP("CommandLine", "使い方: quarlen --headless [--project FILE] [--script FILE] "
                                         "(--server [ADDR:]PORT | --client HOST:PORT) [OPTION...]"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --headless          ウインドウを開かずに動作します（ディスプレイ不要）"),
        QT_TRANSLATE_NOOP("CommandLine", "  --send PAGE         接続したらPAGEのカスタム送信を開始します"),
        QT_TRANSLATE_NOOP("CommandLine", "                      (data, random, sine, linear, trigger)"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "  --channels N        チャンネル数 (1～1000、既定値はプロジェクトの値、なければ 32)"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --duration SECONDS  SECONDS秒後に終了します（既定: SIGINT/SIGTERMまで）"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  --log FILE          通信ログをCSVでFILEに書きます (- は標準出力)"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "  --pcap FILE         送受信をpcapng形式でFILEに書きます (パスごとに書き出し、- は標準出力)"),
        QT_TRANSLATE_NOOP("CommandLine", "  --capture-limit MIB 保持するキャプチャの上限 (1～65536 "
                                         "MiB、既定値 64、超えると古い記録から削除)"),
        QT_TRANSLATE_NOOP("CommandLine", "  --save DIR          終了時に受信データをDIRに書きます"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "                      (サーバモード chNNN.bin、クライアントモード client.bin)"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "--headless の --server 0 は空いているポートで待ち受けます（標準エラーに表示）"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "終了時は届いているデータを読み取ってから (最大5秒) 接続を閉じ、--save を書きます"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "終了コード: 0 正常 (SIGINT/SIGTERM/--duration), 1 --save の書き込み失敗, 2 引数の誤り,"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  3 待ち受け・接続の失敗 (クライアントモードのTLSハンドシェイク失敗を含む), 4 "
                          "プロジェクトファイルの誤り (読めない、形式違い、256MiB超)"),
        QT_TRANSLATE_NOOP("CommandLine",
                          "  またはスクリプトの誤り (読めない、コンパイルできない、最初の実行の失敗),"),
        QT_TRANSLATE_NOOP(
            "CommandLine",
            "  5 サーバからの切断, 6 --log・--pcap の書き込み失敗 (0・1・5より優先), 7 予期しないエラー"),
    };
    QString text;
    for (const char* line : lines)
        text += QCoreApplication::translate("CommandLine", line) + '\n';
    return text;
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    QStringList headlessOnly; // given, in order
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            continue;
        }
        if (arg == "--headless") {
            result.headless = true;
            continue;
        }
        if (arg == "--lang" || arg.startsWith("--lang=")) {
            QString value = arg.mid(7);
            if (arg == "--lang") {
                if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                    result.error = QCoreApplication::translate("CommandLine", "%1 の値がありません").arg(arg);
                    return result;
                }
                value = arguments[++i];
            }
            if (value != "ja" && value != "en") {
                result.error =
                    QCoreApplication::translate("CommandLine", "言語が正しくありません: %1 (ja, en)")
                        .arg(value);
                return result;
            }
            result.language = value;
            continue;
        }
        if (arg == "--udp") {
            result.udp = true;
            continue;
        }
        if (arg == "--send" || arg == "--channels" || arg == "--duration" || arg == "--log" ||
            arg == "--save" || arg == "--pcap" || arg == "--capture-limit") {
            if (headlessOnly.contains(arg)) {
                result.error =
                    QCoreApplication::translate("CommandLine", "%1 は一つだけ指定してください").arg(arg);
                return result;
            }
            headlessOnly << arg;
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                result.error = QCoreApplication::translate("CommandLine", "%1 の値がありません").arg(arg);
                return result;
            }
            const QString value = arguments[++i];
            if (arg == "--send") {
                const auto page =
                    std::find(std::begin(kSendPages), std::end(kSendPages), value.toStdString());
                if (page == std::end(kSendPages)) {
                    result.error =
                        QCoreApplication::translate(
                            "CommandLine",
                            "--send のページが正しくありません: %1 (data, random, sine, linear, trigger)")
                            .arg(value);
                    return result;
                }
                result.sendPage = int(page - std::begin(kSendPages));
            } else if (arg == "--channels") {
                if (!ParseNumber(value, 1, 1000, result.channels)) {
                    result.error = QCoreApplication::translate("CommandLine",
                                                               "チャンネル数が正しくありません: %1 (1～1000)")
                                       .arg(value);
                    return result;
                }
                result.channelsGiven = true;
            } else if (arg == "--duration") {
                if (!ParseDuration(value, result.durationMs)) {
                    result.error =
                        QCoreApplication::translate("CommandLine", "--duration の秒数が正しくありません: %1")
                            .arg(value);
                    return result;
                }
            } else if (arg == "--log") {
                result.log = value;
            } else if (arg == "--pcap") {
                result.pcap = value;
            } else if (arg == "--capture-limit") {
                if (!ParseNumber(value, 1, 65536, result.captureLimitMiB)) {
                    result.error = QCoreApplication::translate(
                                       "CommandLine", "キャプチャの上限が正しくありません: %1 (1～65536)")
                                       .arg(value);
                    return result;
                }
                result.captureLimitGiven = true;
            } else {
                result.save = value;
            }
            continue;
        }
        if (arg == "--buffer-limit") {
            if (result.bufferLimitGiven) {
                result.error =
                    QCoreApplication::translate("CommandLine", "%1 は一つだけ指定してください").arg(arg);
                return result;
            }
            if (i + 1 >= arguments.size() ||
                !ParseNumber(arguments[i + 1], 1, 65536, result.bufferLimitMiB)) {
                result.error = QCoreApplication::translate(
                                   "CommandLine", "受信バッファの上限が正しくありません: %1 (1～65536)")
                                   .arg(i + 1 < arguments.size() ? arguments[i + 1] : QString());
                return result;
            }
            ++i;
            result.bufferLimitGiven = true;
            continue;
        }
        if (ParseTlsOption(arguments, i, result)) {
            if (!result.error.isEmpty())
                return result;
            continue;
        }
        if (arg == "--project" || arg == "--script") {
            QString& target = arg == "--project" ? result.project : result.script;
            if (!target.isEmpty()) {
                result.error =
                    QCoreApplication::translate("CommandLine", "%1 は一つだけ指定してください").arg(arg);
                return result;
            }
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                result.error = QCoreApplication::translate("CommandLine", "%1 の値がありません").arg(arg);
                return result;
            }
            target = arguments[++i];
            continue;
        }
        if (arg != "--server" && arg != "--client") {
            result.error = QCoreApplication::translate("CommandLine", "不明なオプションです: %1").arg(arg);
            return result;
        }
        if (result.start != CommandLine::Start::None) {
            result.error = QCoreApplication::translate(
                "CommandLine", "--server と --client はどちらか一つだけ指定してください");
            return result;
        }
        if (i + 1 >= arguments.size()) {
            result.error = QCoreApplication::translate("CommandLine", "%1 の値がありません").arg(arg);
            return result;
        }
        const QString value = arguments[++i];
        const bool server = arg == "--server";
        QString host, portText;
        result.error = SplitHostPort(value, server, host, portText);
        if (!result.error.isEmpty())
            return result;
        if (!ParsePort(portText, result.port)) {
            result.error =
                QCoreApplication::translate("CommandLine", "ポート番号が正しくありません: %1 (1～65535)")
                    .arg(portText);
            return result;
        }
        if (server) {
            net::SocketAddress local;
            if (!host.isEmpty() && !net::ParseNumericAddress(host.toStdString(), 0, local)) {
                result.error =
                    QCoreApplication::translate("CommandLine", "待受アドレスが正しくありません: %1")
                        .arg(host);
                return result;
            }
            result.listenAddress = host;
            result.start = CommandLine::Start::Server;
        } else {
            result.host = host;
            result.start = CommandLine::Start::Client;
        }
    }
    if (!result.help)
        result.error = CheckCombination(result, headlessOnly);
    if (!result.help && result.error.isEmpty())
        result.error = CheckTlsOptions(result);
    return result;
}

QString ProjectFileProblem(const QString& path) {
    // Read only to learn whether it works; the data is discarded on return.
    ProjectData scratch;
    const QString problem = ProjectReadProblem(path, scratch);
    if (!problem.isEmpty())
        return problem;
    // A file may be readable and still hold more trigger pages than kMaxShownPages, so the count
    // has a test of its own.
    if (scratch.triggerPages.size() > kMaxShownPages)
        return QStringLiteral("'%1': %2").arg(path, TooManyPagesText(scratch.triggerPages.size()));
    return QString();
}
