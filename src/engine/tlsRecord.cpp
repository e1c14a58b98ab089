#include "engine/tlsRecord.h"

#include "engine/engineUi.h"
#include "engine/session.h"
#include "log/logModel.h"

#include <algorithm>

#include <QCoreApplication>

// The network layer words a failed handshake in Japanese; this shows it in the chosen language. A
// reason that carries a number is matched against its pattern, a verify failure keeps OpenSSL's
// own words in brackets.
QString ShownTlsReason(const std::string& reason) {
    static const char* const patterns[] = {
        QT_TRANSLATE_NOOP("Tls", "ハンドシェイクが%1秒以内に終わらないため切断しました"),
        QT_TRANSLATE_NOOP("Tls", "ハンドシェイクが%1ミリ秒以内に終わらないため切断しました"),
        QT_TRANSLATE_NOOP("Tls", "ハンドシェイク中の接続が上限(%1)に達したため、最も古い接続を切断しました"),
    };
    const QString text = QString::fromUtf8(reason.data(), qsizetype(reason.size()));
    for (const char* pattern : patterns) {
        const QStringList sides = QString::fromUtf8(pattern).split(QStringLiteral("%1"));
        const QString& head = sides[0];
        const QString& tail = sides[1];
        if (text.size() > head.size() + tail.size() && text.startsWith(head) && text.endsWith(tail)) {
            const QString value = text.mid(head.size(), text.size() - head.size() - tail.size());
            bool number = false;
            value.toULongLong(&number);
            if (number)
                return QCoreApplication::translate("Tls", pattern).arg(value);
        }
    }
    if (const qsizetype open = text.indexOf(QStringLiteral(" (")); open > 0)
        return QCoreApplication::translate("Tls", text.left(open).toUtf8().constData()) + text.mid(open);
    return QCoreApplication::translate("Tls", reason.c_str());
}

QString HandshakeRecordText(const net::TlsHandshake& h, bool clientSide, bool verifying) {
    // A server's client that never got through has no channel: its address tells which it was.
    QString text = clientSide        ? QStringLiteral("TLS: ")
                   : h.slot >= 0     ? QStringLiteral("TLS ch%1: ").arg(h.slot)
                   : !h.peer.empty() ? QStringLiteral("TLS %1: ").arg(QString::fromStdString(h.peer))
                                     : QStringLiteral("TLS: ");
    auto utf8 = [](const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    if (!h.ok)
        return text + QCoreApplication::translate("Engine", "ハンドシェイク失敗: ") +
               ShownTlsReason(h.reason);
    text += QCoreApplication::translate("Engine", "ハンドシェイク完了 %1 %2")
                .arg(utf8(h.version), utf8(h.cipher));
    // Whether the certificate was checked comes before its details, which run long.
    if (clientSide && !verifying)
        text += QCoreApplication::translate("Engine", " / 証明書は検証していません");
    else if (h.verified)
        text += QCoreApplication::translate("Engine", " / 検証済み");
    if (h.hasPeerCertificate) {
        text +=
            QCoreApplication::translate("Engine", " / 証明書 %1 / 発行者 %2 / 有効期間 %3～%4 / SHA-256 %5")
                .arg(utf8(h.subject), utf8(h.issuer), utf8(h.notBefore), utf8(h.notAfter),
                     utf8(h.fingerprint));
    } else {
        text += QCoreApplication::translate("Engine", " / 相手の証明書なし");
    }
    return text;
}

bool ApplyTlsSettings(Session& s, QString* reason) {
    std::string why;
    const bool server = s.Connection().serverMode;
    // A copy, so files filled in by fillServerFiles serve this opening and s.tls keeps what the
    // user set.
    net::TlsSettings settings = s.tls;
    if (server && settings.enabled && (settings.certFile.empty() || settings.keyFile.empty()) &&
        s.fillServerFiles && !s.fillServerFiles(settings, reason))
        return false;
    const bool ok = server ? s.mainServer.SetTls(settings, &why) : s.mainClient.SetTls(settings, &why);
    // The other mode's endpoint speaks plain TCP until it is chosen.
    if (server)
        s.mainClient.SetTls({});
    else
        s.mainServer.SetTls({});
    if (!ok && reason != nullptr)
        *reason = QString::fromUtf8(why.data(), qsizetype(why.size()));
    return ok;
}

void TellHandshakes(Session& s, EngineUi& ui) {
    if (s.handshakes.empty())
        return;
    const int clientIndex = std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1);
    for (const net::TlsHandshake& h : s.handshakes)
        if (h.ok)
            s.PeerToChange(s.Connection().serverMode ? h.slot : clientIndex).tls =
                QString::fromStdString(h.version);
    if (LogModel& log = ui.Log(); log.IsRecording()) {
        const bool client = !s.Connection().serverMode;
        const bool verifying = client ? s.tls.verifyPeer : s.tls.requestClientCert;
        for (const net::TlsHandshake& h : s.handshakes)
            log.AddNotice(HandshakeRecordText(h, client, verifying));
    }
    s.handshakes.clear();
}
