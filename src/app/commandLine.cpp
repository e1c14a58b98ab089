#include "app/commandLine.h"

#include "project/projectBinding.h"
#include "project/projectFile.h"

namespace {

bool ParsePort(const QString& text, int& port) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535 || text.startsWith('+') || text.startsWith('-'))
        return false;
    port = value;
    return true;
}

} // namespace

QString CommandLineUsage() {
    return QStringLiteral("使い方: quarlen [--project FILE] [--server PORT | --client HOST:PORT]\n"
                          "  --project FILE      プロジェクトファイルFILEを読み込んで起動します\n"
                          "  --server PORT       サーバモードでPORTを待ち受けて起動します\n"
                          "  --client HOST:PORT  クライアントモードでHOSTのPORTに接続して起動します\n"
                          "  --help              この説明を表示します\n"
                          "--project と --server/--client を両方指定すると、読み込んでから接続します\n");
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            continue;
        }
        if (arg == "--project") {
            if (!result.project.isEmpty()) {
                result.error = QStringLiteral("--project は一つだけ指定してください");
                return result;
            }
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                result.error = QStringLiteral("%1 の値がありません").arg(arg);
                return result;
            }
            result.project = arguments[++i];
            continue;
        }
        if (arg != "--server" && arg != "--client") {
            result.error = QStringLiteral("不明なオプションです: %1").arg(arg);
            return result;
        }
        if (result.start != CommandLine::Start::None) {
            result.error = QStringLiteral("--server と --client はどちらか一つだけ指定してください");
            return result;
        }
        if (i + 1 >= arguments.size()) {
            result.error = QStringLiteral("%1 の値がありません").arg(arg);
            return result;
        }
        const QString value = arguments[++i];
        if (arg == "--server") {
            if (!ParsePort(value, result.port)) {
                result.error = QStringLiteral("ポート番号が正しくありません: %1 (1～65535)").arg(value);
                return result;
            }
            result.start = CommandLine::Start::Server;
        } else {
            const int colon = value.lastIndexOf(':');
            const QString host = colon > 0 ? value.left(colon) : QString();
            if (colon <= 0 || host.trimmed().isEmpty()) {
                result.error = QStringLiteral("HOST:PORT の形で指定してください: %1").arg(value);
                return result;
            }
            if (!ParsePort(value.mid(colon + 1), result.port)) {
                result.error = QStringLiteral("ポート番号が正しくありません: %1 (1～65535)").arg(value.mid(colon + 1));
                return result;
            }
            result.host = host.trimmed();
            result.start = CommandLine::Start::Client;
        }
    }
    return result;
}

QString ProjectFileProblem(const QString& path) {
    ProjectData scratch;
    switch (LoadProjectFile(path, scratch)) {
    case ProjectLoad::CannotRead:
        return QStringLiteral("プロジェクトファイル'%1'を読み込めません").arg(path);
    case ProjectLoad::NotProject:
        return QStringLiteral("'%1'は正しいQuarlenのプロジェクトファイルではありません").arg(path);
    case ProjectLoad::Ok:
    case ProjectLoad::Stopped: // loads as far as it goes, as from the menu
        break;
    }
    if (scratch.triggerPages.size() > kMaxShownPages)
        return QStringLiteral("'%1': %2").arg(path, TooManyPagesText(scratch.triggerPages.size()));
    return QString();
}
