#include "app/tlsOptions.h"

#include "app/commandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>

namespace {

QString TlsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/tls");
}

// Encodes the path as the file system expects; ProjectTlsOf decodes with the matching QFile call.
std::string Local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

bool ParseTlsOption(const QStringList& arguments, int& i, CommandLine& cl) {
    const QString& arg = arguments[i];
    if (arg == "--tls" || arg == "--insecure") {
        (arg == "--tls" ? cl.tls : cl.insecure) = true;
        return true;
    }
    QString* file = arg == "--cert" ? &cl.cert : arg == "--key" ? &cl.key : arg == "--ca" ? &cl.ca : nullptr;
    if (file == nullptr)
        return false;
    if (!file->isEmpty()) {
        cl.error = QCoreApplication::translate("Headless", "%1 は一つだけ指定してください").arg(arg);
        return true;
    }
    if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
        cl.error = QCoreApplication::translate("Headless", "%1 の値がありません").arg(arg);
        return true;
    }
    *file = arguments[++i];
    return true;
}

QString CheckTlsOptions(const CommandLine& cl) {
    if (cl.tls && cl.udp)
        return QCoreApplication::translate(
            "Headless", "--tls は --udp と一緒には指定できません（TLSはTCPだけで使えます）");
    if (cl.tls)
        return cl.cert.isEmpty() == cl.key.isEmpty()
                   ? QString()
                   : QCoreApplication::translate("Headless", "--cert と --key は両方指定してください");
    for (const auto& [given, name] : {std::pair{!cl.cert.isEmpty(), "--cert"},
                                      {!cl.key.isEmpty(), "--key"},
                                      {!cl.ca.isEmpty(), "--ca"},
                                      {cl.insecure, "--insecure"}})
        if (given)
            return QCoreApplication::translate("Headless", "%1 は --tls と一緒に指定してください")
                .arg(QLatin1StringView(name));
    return QString();
}

net::TlsSettings TlsSettingsFrom(const CommandLine& cl) {
    // A server given a trust file checks the certificates its clients send.
    return TlsSettingsOf(ProjectTls{cl.tls, cl.cert, cl.key, cl.ca, cl.insecure, !cl.ca.isEmpty()});
}

ProjectTls ProjectTlsOf(const net::TlsSettings& s) {
    auto shown = [](const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); };
    return ProjectTls{s.enabled,       shown(s.certFile), shown(s.keyFile),
                      shown(s.caFile), !s.verifyPeer,     s.requestClientCert};
}

net::TlsSettings TlsSettingsOf(const ProjectTls& p) {
    net::TlsSettings s;
    s.enabled = p.on;
    s.certFile = Local(p.certFile);
    s.keyFile = Local(p.keyFile);
    s.caFile = Local(p.caFile);
    s.verifyPeer = !p.insecure;
    s.requestClientCert = p.requestCert;
    return s;
}

QString FirstCertificateFile() {
    return TlsFolder() + QStringLiteral("/quarlen-cert.pem");
}

QString FirstKeyFile() {
    return TlsFolder() + QStringLiteral("/quarlen-key.pem");
}

bool MakeFirstCertificate(QString* reason) {
    if (!QDir().mkpath(TlsFolder())) {
        if (reason != nullptr)
            *reason =
                QCoreApplication::translate("Headless", "フォルダを作成できません: %1").arg(TlsFolder());
        return false;
    }
    std::vector<std::string> names;
    for (const QString& name : {QSysInfo::machineHostName(), QStringLiteral("localhost")}) {
        const std::string n = name.trimmed().toStdString();
        if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end())
            names.push_back(n);
    }
    std::string why;
    if (net::MakeSelfSignedCertificate(Local(FirstCertificateFile()), Local(FirstKeyFile()), names,
                                       {"127.0.0.1", "::1"}, &why))
        return true;
    if (reason != nullptr)
        *reason = QString::fromStdString(why);
    return false;
}

bool FillServerFiles(net::TlsSettings& s, QString* reason) {
    // A lone certificate or key does not count: both fields are then replaced below, because a key
    // fits only its own certificate.
    if (!s.enabled || (!s.certFile.empty() && !s.keyFile.empty()))
        return true;
    if ((!QFile::exists(FirstCertificateFile()) || !QFile::exists(FirstKeyFile())) &&
        !MakeFirstCertificate(reason))
        return false;
    s.certFile = Local(FirstCertificateFile());
    s.keyFile = Local(FirstKeyFile());
    return true;
}
